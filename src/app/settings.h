#pragma once
// The launch settings read once at start: start address, developer mode, data folder, the
// browser's arguments and the command-line switches.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ground/identity.h"

namespace qm {

// The full user agent: the base agent followed directly by the tag.
std::string appUA();
// The value of WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS; graphics safe mode adds
// --disable-gpu --disable-gpu-compositing at the end and changes nothing else.
std::string browserArgs(bool safeGraphics = false);

// True when an argument after the program's own name (args[0]) equals name, ignoring case.
bool hasArg(const std::vector<std::string>& args, std::string_view name);
// The argument after the first one that equals name (ignoring case); nothing when there is none.
std::optional<std::string> argAfter(const std::vector<std::string>& args, std::string_view name);

// The start address: an override that is an absolute http, https or file address, else the
// built-in one.
std::string appURL(const std::optional<std::string>& override);
// Developer mode is on exactly when the value is "1".
bool devMode(const std::optional<std::string>& value);
// A LOCALAPPDATA the program can use: an absolute path (a drive and its root, or a network
// path). Anything else is replaced by the known folder.
bool usableLocalAppData(const std::optional<std::string>& value);
// LOCALAPPDATA\PelmarGames\Quillmarsh, empty parts skipped, normalised.
std::string dataDir(const std::optional<std::string>& localAppData);

}  // namespace qm
