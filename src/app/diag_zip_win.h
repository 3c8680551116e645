#pragma once
// The zip a player hands to support: the log, window.json, a description of the system, and the
// newest crash dumps of the program and of the runtime. Nothing else from the profile.
#include <string>

#include "ground/logline.h"

namespace qm {

struct diagnosticsSources {
  std::string dataFolder;
  std::string runtimeReports;  // the runtime's own failure-report folder
  profileFolders profile;      // for the same redaction as the log
  std::string browserArgs;     // what the runtime is given
};

// A dump larger than this is named in system.txt with its size, never packed.
inline constexpr unsigned long long diagFileLimit = 8ull * 1024 * 1024;

// Writes the zip to path through a file beside it that replaces path only when complete; false
// when it could not be written.
bool writeDiagnosticsZip(const std::wstring& path, const diagnosticsSources& from);

}  // namespace qm

#include <windows.h>

#include <atomic>

#include "ground/handle_win.h"

namespace qm {

// "Save diagnostics…": the system's Save dialog, the zip written on a worker thread (the window
// keeps answering), then Explorer showing the file, or one box saying it could not be saved.
class diagnosticsSaver {
public:
  diagnosticsSaver() = default;
  diagnosticsSaver(const diagnosticsSaver&) = delete;
  diagnosticsSaver& operator=(const diagnosticsSaver&) = delete;
  // Waits for a zip still being written: the program never ends with half a file.
  ~diagnosticsSaver();
  // On the UI thread. A click while a zip is still being written does nothing.
  void save(HWND owner, const diagnosticsSources& from);

private:
  uniqueHandle worker_;
  std::atomic<bool> busy_{false};
};

}  // namespace qm
