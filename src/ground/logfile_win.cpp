#include "ground/logfile_win.h"

#include <dbghelp.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "ground/fs.h"
#include "ground/system_win.h"
#include "text/utf.h"

namespace qm {
namespace {

logFile* currentLog = nullptr;
std::wstring dumpFolder;

}  // namespace

std::string logsFolder(const std::string& dataFolder) { return joinPath(dataFolder, "logs"); }

profileFolders userProfileFolders(const std::string& localAppDataInUse) {
  profileFolders folders;
  const auto add = [&](const std::optional<std::string>& path, std::string_view variable) {
    if (!path || path->empty()) return;
    for (const std::string& spelling : {*path, shortPathOf(*path), longPathOf(*path)}) {
      const bool known = std::any_of(folders.begin(), folders.end(),
                                     [&](const profileFolder& f) { return equalFold(f.path, spelling); });
      if (!spelling.empty() && !known) folders.push_back({spelling, variable});
    }
  };
  add(localAppDataInUse, localAppDataVariable);
  add(environmentText(L"LOCALAPPDATA"), localAppDataVariable);
  add(knownFolder(FOLDERID_LocalAppData), localAppDataVariable);
  add(environmentText(L"USERPROFILE"), userProfileVariable);
  add(knownFolder(FOLDERID_Profile), userProfileVariable);
  return folders;
}

utcTime utcNow() {
  SYSTEMTIME s;
  GetSystemTime(&s);
  return {s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond, s.wMilliseconds};
}

logFile::logFile(const std::string& folder, profileFolders profile)
    : path_(toWide(joinPath(folder, "quillmarsh.log"))),
      oldPath_(toWide(joinPath(folder, "quillmarsh.1.log"))),
      profile_(std::move(profile)) {
  createFolders(toWide(folder));
  open();
  currentLog = this;
  setDiagSink(this);
}

logFile::~logFile() {
  setDiagSink(nullptr);
  currentLog = nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

void logFile::open() {
  // Appends only; others may read, rename or delete it meanwhile (the diagnostics zip, a
  // second copy of the program that starts and ends at once).
  file_ = CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void logFile::record(std::string_view event, std::initializer_list<logField> fields) noexcept {
  try {
    std::vector<std::string> values;
    values.reserve(fields.size());
    for (const logField& f : fields) values.push_back(redact(f.value, profile_));
    std::vector<logField> redacted;
    std::size_t i = 0;
    for (const logField& f : fields) redacted.push_back({f.key, values[i++]});
    std::string line = logLine(utcNow(), event, redacted);
    line.insert(line.size() - 1, "\r");  // Notepad before Windows 10 1809 wants CR LF
    std::lock_guard<std::mutex> hold(lock_);
    if (file_ == INVALID_HANDLE_VALUE) open();
    if (file_ == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file_, &size) && rotateBefore(std::uint64_t(size.QuadPart), line.size())) {
      CloseHandle(file_);
      // Another process may hold either file so that it cannot move (a reader without delete
      // sharing, a scanner): the log then starts over in place, and when even that fails, this
      // line is left out. The log never grows past its bound.
      if (!MoveFileExW(path_.c_str(), oldPath_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        HANDLE emptied = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (emptied == INVALID_HANDLE_VALUE) {
          file_ = INVALID_HANDLE_VALUE;
          return;
        }
        CloseHandle(emptied);
      }
      open();
      if (file_ == INVALID_HANDLE_VALUE) return;
    }
    DWORD written = 0;
    WriteFile(file_, line.data(), DWORD(line.size()), &written, nullptr);
  } catch (...) {
    // Out of memory: the line is lost, the program goes on.
  }
}

std::string writeCrashDump(EXCEPTION_POINTERS* exception) noexcept {
  using writeDump = decltype(MiniDumpWriteDump);
  static writeDump* write = systemFunction<writeDump>(L"dbghelp.dll", "MiniDumpWriteDump");
  if (!write || dumpFolder.empty()) return {};
  const std::wstring path = dumpFolder + L"\\" + toWide(dumpFileName(utcNow()));
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), exception, FALSE};
  const BOOL ok = write(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                        exception ? &info : nullptr, nullptr, nullptr);
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(path.c_str());
    return {};
  }
  return toUtf8(path.c_str());
}

namespace {

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* exception) {
  const std::string dump = writeCrashDump(exception);
  const DWORD code = exception && exception->ExceptionRecord ? exception->ExceptionRecord->ExceptionCode : 0;
  logEvent("crash", {{"code", hexCode(code)}, {"dump", dump}});
  // Then on as without us: the system's own report, and the end.
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void installCrashDumps(const std::string& folder) {
  dumpFolder = toWide(folder);
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dumpFolder + L"\\crash-*.dmp").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do names.push_back(toUtf8(found.cFileName));
    while (FindNextFileW(search, &found));
    FindClose(search);
  }
  // Room for this run's own: never more than three at once.
  for (const std::string& old : dumpsBeyond(names, dumpsKept - 1)) DeleteFileW(toWide(joinPath(folder, old)).c_str());
  SetUnhandledExceptionFilter(onUnhandledException);
}

}  // namespace qm
