#pragma once
// The portable rules of the Troubleshooting submenu: what the browser keeps where in its user
// data folder, the work a start finishes for an earlier run, and when the GPU question is asked.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The browser's profile folder in the user data folder (the runtime's own EBWebView); window.json
// and the logs lie beside it and stay.
std::string profileFolderIn(std::string_view userDataFolder);
// The runtime's cache folders in its profile folder: the HTTP, code, GPU and shader caches and
// the service workers with their caches. Cookies, local storage and IndexedDB are elsewhere and stay.
std::vector<std::string> cacheFoldersIn(std::string_view profileFolder);
// The GPU and shader caches alone: a driver's stale shaders go with a change of graphics mode.
std::vector<std::string> gpuCacheFoldersIn(std::string_view profileFolder);

// Marker files for work a run could not finish and the next start does, before the browser. Each
// names the profile folder it is about; nothing else is ever removed for it.
inline constexpr std::string_view clearCachePendingName = "clear-cache.pending";
inline constexpr std::string_view resetPendingName = "reset.pending";
// The profile folder a marker names: a full local path whose last part is the runtime's
// EBWebView. Nothing for anything else (a marker of an older version, which named none).
std::optional<std::string> markedProfileFolder(std::string_view markerText);

// How long a cache clearing may take before the next start is asked to do it.
inline constexpr unsigned clearCacheTimeoutMs = 15 * 1000;
// How long the closed browser is waited for: before a reset removes anything (past it, nothing
// is removed and the next start does it), and before a change of graphics mode (past it, the
// change waits for the next start).
inline constexpr unsigned resetBrowserWaitMs = 10 * 1000;
inline constexpr unsigned graphicsBrowserWaitMs = 30 * 1000;
// How long a removal tries again while another program (a virus scanner, the crash reporter)
// holds one of the files.
inline constexpr unsigned removalRetryMs = 5 * 1000;

// The GPU process's failures: the question is due at the third within two minutes, and only
// once per run, whatever the answer. A graphics device lost over sleep is normal: failures
// within 30 seconds after the computer woke do not count.
class gpuFailures {
public:
  static constexpr std::uint64_t windowMs = 2 * 60 * 1000;
  static constexpr std::size_t count = 3;
  static constexpr std::uint64_t afterResumeMs = 30 * 1000;
  // Counts one failure at nowMs (a steady clock); true when the question is due now.
  bool failed(std::uint64_t nowMs);
  // The computer woke at nowMs.
  void resumed(std::uint64_t nowMs) { resumedAt_ = nowMs; }

private:
  std::deque<std::uint64_t> times_;
  bool asked_ = false;
  std::optional<std::uint64_t> resumedAt_;
};

}  // namespace qm
