#pragma once
// The Troubleshooting submenu's commands, run for the shell's tray menu, and the work an
// earlier run left for this start.
#include <windows.h>

#include <functional>
#include <string>

#include "app/troubleshoot.h"
#include "shell/shell.h"
#include "webview/host.h"

namespace qm {

// Before the browser starts: removes what an earlier run could not (the profile of a reset,
// the caches of a clearing that never finished). A marker stays until its removal succeeds.
void finishPendingRemovals(const std::string& dataDir);

class troubleshooting final : public commandSink {
public:
  // safeGraphics: the mode this run started in (the preference, or --safe-graphics for this
  // run alone). The view gets the remembered sound setting at once. saveDiagnostics runs
  // "Save diagnostics…".
  troubleshooting(view& v, appShell& shell, std::string dataDir, bool safeGraphics,
                  std::function<void()> saveDiagnostics);
  void run(UINT command) override;
  bool checked(UINT command) const override;
  // The computer woke: a GPU exit in the moments after it is expected, not a failure.
  void resumed();

private:
  void clearCache();
  void resetData();
  void setSafeGraphics(bool on);
  void toggleMute();
  void gpuFailed();

  view& view_;
  appShell& shell_;
  std::string dataDir_;
  bool safeGraphics_;
  gpuFailures gpu_;
  std::function<void()> saveDiagnostics_;
};

}  // namespace qm
