#pragma once
// Programs this one starts: the opener of web addresses and the runtime installer. They get the
// program's environment without any WEBVIEW2_* variable, as those are meant for our browser
// process: a browser that the opener starts would otherwise keep our user agent and switches for
// its whole session and hand them to every other application that embeds it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The names of the browser's variables begin with this.
inline constexpr std::u16string_view browserVariablePrefix = u"WEBVIEW2_";

// An environment block ("name=value" texts, each ending in a NUL, and one more NUL after the
// last) without the browser variables, names compared without regard to letter case.
std::u16string childEnvironment(std::u16string_view block);

#ifdef _WIN32
// Each starts exe with the command line and the child environment.
// Starts it without waiting, its window hidden when asked: false when it could not be started.
bool startChild(const std::string& exe, const std::string& commandLine, bool hidden);
// Starts it and waits without limit: its exit status, or nothing when it could not be started.
std::optional<std::uint32_t> runChild(const std::string& exe, const std::string& commandLine);

// A program started but held before its first instruction: whatever could keep it from starting
// has been met already, and it runs only when resumed. Ended unrun when this goes first.
class heldChild {
public:
  virtual ~heldChild() = default;
  // Lets it run: false when it could not be resumed (it is then ended).
  virtual bool resume() = 0;
};
std::unique_ptr<heldChild> startHeldChild(const std::string& exe, const std::string& commandLine);
#endif

}  // namespace qm
