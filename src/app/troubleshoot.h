#pragma once
// The portable rules of the Troubleshooting submenu: what the browser keeps where in the data
// folder, the work a start finishes for an earlier run, and when the GPU question is asked.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The browser's profile folder inside the data folder (the runtime's own EBWebView); window.json
// and the logs lie beside it and stay.
std::string profileFolderIn(std::string_view dataDir);
// The runtime's cache folders in its profile folder: the HTTP, code, GPU and shader caches and
// the service workers' caches. Cookies, local storage and IndexedDB are elsewhere and stay.
std::vector<std::string> cacheFoldersIn(std::string_view dataDir);

// Marker files for work a run could not finish and the next start does, before the browser.
inline constexpr std::string_view clearCachePendingName = "clear-cache.pending";
inline constexpr std::string_view resetPendingName = "reset.pending";

// How long a cache clearing may take before the next start is asked to do it.
inline constexpr unsigned clearCacheTimeoutMs = 15 * 1000;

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
