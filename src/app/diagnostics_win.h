#pragma once
// The program's own record for support: the log from start to exit and the crash dumps.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ground/logfile_win.h"

namespace qm {

class diagnostics {
public:
  // Opens the log in the data folder's logs folder, notes the start (with the browser arguments
  // the runtime is given) and arms the crash dumps.
  diagnostics(const std::string& dataFolder, const std::vector<std::string>& args, const std::string& browserArgs,
              profileFolders profile);
  // Notes the exit with its status and passes the status on.
  int exit(int status) const;
  // Milliseconds since the start was noted.
  unsigned long long elapsedMs() const { return GetTickCount64() - started_; }

private:
  ULONGLONG started_;
  std::unique_ptr<logFile> log_;
};

// "10.0", "19045": Windows' own version, which the manifest-bound GetVersionEx may hide.
struct windowsVersion {
  std::string version, build;
};
windowsVersion currentWindowsVersion();

}  // namespace qm
