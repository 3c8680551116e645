#pragma once
// Identity constants and the launch settings read once at start.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"

namespace qm {

inline constexpr std::string_view productName = "Quillmarsh";
inline constexpr std::string_view makerFolder = "PelmarGames";
inline constexpr std::string_view uaTag = "PelmarApp/1.0 Quillmarsh Windows";
inline constexpr std::string_view baseUA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/142.0.0.0 Safari/537.36 Edg/142.0.0.0 ";
inline constexpr std::string_view appVersion = QM_VERSION;
inline constexpr std::string_view appEdition = "web";
inline constexpr std::string_view gameHost = QM_GAME_HOST;
inline constexpr std::string_view defaultStartURL = "https://" QM_GAME_HOST "/play/";
inline constexpr std::string_view webview2DownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/#download";
inline constexpr std::string_view browserBackground = "FF1D2A3A";
// Its colour as 0xRRGGBB, for the window itself while the browser starts.
inline constexpr std::uint32_t browserBackgroundRGB = [] {
  std::uint32_t rgb = 0;
  for (char c : browserBackground.substr(2)) rgb = rgb << 4 | std::uint32_t(c <= '9' ? c - '0' : c - 'A' + 10);
  return rgb;
}();
static_assert(browserBackgroundRGB == 0x1D2A3A);
inline constexpr int initialWidth = 1280, initialHeight = 720;
inline constexpr int minWidth = 960, minHeight = 540;

// The full user agent: the base agent followed directly by the tag.
std::string appUA();
// The value of WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS.
std::string browserArgs();

// True when an argument after the program's own name (args[0]) equals name, ignoring case.
bool hasArg(const std::vector<std::string>& args, std::string_view name);

// The start address: a non-empty override, else the built-in one.
std::string appURL(const std::optional<std::string>& override);
// Developer mode is on exactly when the value is "1".
bool devMode(const std::optional<std::string>& value);
// LOCALAPPDATA\PelmarGames\Quillmarsh, empty parts skipped, normalised.
std::string dataDir(const std::optional<std::string>& localAppData);

}  // namespace qm
