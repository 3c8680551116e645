#pragma once
// The log on disk and the crash dumps beside it, in <data folder>\logs.
#include <windows.h>

#include <mutex>
#include <string>

#include "ground/diag.h"
#include "ground/logline.h"

namespace qm {

// <data folder>\logs
std::string logsFolder(const std::string& dataFolder);

// The folders the log and the diagnostics never name: the local application data folder the
// program uses, the one the environment names and the one the system keeps
// (FOLDERID_LocalAppData), and the profile as the environment names it and as the system keeps it
// (FOLDERID_Profile); each also in its short (8.3) and long spellings.
profileFolders userProfileFolders(const std::string& localAppDataInUse);

// The diagnostics sink while it lives: each event is one append of one redacted line to
// quillmarsh.log, which moves aside to quillmarsh.1.log at its bound (or, held by another
// process so that it cannot move, starts over in place). A log that cannot be written is passed
// over; it never grows past its bound.
class logFile final : public diagSink {
public:
  logFile(const std::string& folder, profileFolders profile);
  ~logFile() override;
  logFile(const logFile&) = delete;
  logFile& operator=(const logFile&) = delete;
  void record(std::string_view event, std::initializer_list<logField> fields) noexcept override;
  const profileFolders& profile() const { return profile_; }

private:
  void open();
  std::mutex lock_;
  std::wstring path_, oldPath_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  profileFolders profile_;
};

// The current UTC time.
utcTime utcNow();

// From here an unhandled exception writes logs\crash-<UTC time>.dmp (thread and module lists,
// no full memory) and notes it in the log before the program ends as it would have. The oldest
// dumps beyond three are removed now.
void installCrashDumps(const std::string& logsFolder);
// The same dump for a failure no exception stands for (the C++ terminate handler); its path,
// or empty when none was written.
std::string writeCrashDump(EXCEPTION_POINTERS* exception) noexcept;

}  // namespace qm
