#pragma once
// The Troubleshooting submenu's commands, run for the shell's tray menu, and the work an
// earlier run left for this start.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "app/troubleshoot.h"
#include "ground/fs.h"
#include "ground/handle_win.h"
#include "shell/shell.h"
#include "webview/host.h"

namespace qm {

// Before the browser starts: removes what an earlier run could not (the profile of a confirmed
// reset, the caches of a clearing that never finished). A reset that still cannot finish is said
// once and given up, so that nothing the player keeps from now on is removed by a later start.
void finishPendingRemovals(const std::string& dataDir);

class troubleshooting final : public commandSink {
public:
  // safeGraphics: the mode this run started in (the preference, or --safe-graphics for this
  // run alone). The view gets the remembered sound setting at once. saveDiagnostics runs
  // "Save diagnostics…".
  troubleshooting(view& v, appShell& shell, std::string dataDir, bool safeGraphics,
                  std::function<void()> saveDiagnostics);
  // Waits for a removal still under way.
  ~troubleshooting();
  void run(UINT command) override;
  bool checked(UINT command) const override;
  // The computer woke: a GPU exit in the moments after it is expected, not a failure.
  void resumed();

private:
  void clearCache();
  void resetData();
  void resetLater();
  void setSafeGraphics(bool on);
  void toggleMute();
  void gpuFailed();
  std::string profileFolder() const;
  // Removes the folders on a worker thread, so that the window keeps answering; done runs on the
  // UI thread.
  void removeOnWorker(std::vector<std::string> folders, std::function<void(removal)> done);

  view& view_;
  appShell& shell_;
  std::string dataDir_;
  bool safeGraphics_;
  gpuFailures gpu_;
  std::function<void()> saveDiagnostics_;
  uniqueHandle worker_;
};

}  // namespace qm
