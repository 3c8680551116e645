/*
 * Packs logs, preferences, crash dumps and a description of the system into one zip, and asks the
 * player where to put it. On the UI thread save gets the path, claims busy_ and hands a
 * heap-allocated saveJob to a worker thread. The worker writes the zip, clears busy_ and posts the
 * result back to the UI thread, which shows the file or a message box. system.txt goes in last
 * because it also names the files that were too large to pack.
 */
#include "app/diag_zip_win.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <memory>
#include <vector>

#include "app/diagnostics_win.h"
#include "ground/fs.h"
#include "ground/identity.h"
#include "ground/logfile_win.h"
#include "ground/msgbox.h"
#include "ground/runtime_crashes.h"
#include "ground/sha256_win.h"
#include "ground/system_win.h"
#include "ground/ui_task.h"
#include "ground/zip_win.h"
#include "i18n/messages.h"
#include "shell/prefs.h"
#include "text/utf.h"
#include "webview/diag_win.h"
#include "webview/loader.h"

namespace qm {
namespace {

// printf onto the end of out; one line of system.txt at a time.
void addf(std::string& out, const char* format, ...) {
  char line[600];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needed, not what it stored: 700 characters give n
  // = 700, of which the 599 in the buffer are appended. A negative n is a format error and adds
  // nothing.
  if (n > 0) out.append(line, std::min<std::size_t>(std::size_t(n), sizeof line - 1));
}

struct fileFound {
  std::string name;
  unsigned long long size = 0;
  FILETIME written{};
};

// The newest few plain files matching pattern in folder, newest first; folders and links are
// passed over.
std::vector<fileFound> newestFiles(const std::string& folder, const std::string& pattern, std::size_t most) {
  std::vector<fileFound> files;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(toWide(joinPath(folder, pattern)).c_str(), &found);
  // No match and a missing folder both end here with an empty list and no handle to close.
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    // The list is kept newest first, and files of equal time keep the order they were found in.
    // With most = 3 and times 9, 7, 5, a file of time 8 goes in second and 5 drops off the end.
    auto at = files.begin();
    while (at != files.end() && CompareFileTime(&at->written, &found.ftLastWriteTime) >= 0) ++at;
    files.insert(at, {toUtf8(found.cFileName), (unsigned long long)found.nFileSizeHigh << 32 | found.nFileSizeLow,
                      found.ftLastWriteTime});
    if (files.size() > most) files.pop_back();
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return files;
}

BOOL CALLBACK addMonitor(HMONITOR monitor, HDC, RECT*, LPARAM out) {
  using dpiForMonitor = HRESULT WINAPI(HMONITOR, int, UINT*, UINT*);
  // Looked up at run time, so a system without the function still gets its Monitor line, with
  // dpi=0.
  static dpiForMonitor* dpiOf = systemFunction<dpiForMonitor>(L"shcore.dll", "GetDpiForMonitor");
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  UINT dpi = 0, unused = 0;
  if (!dpiOf || FAILED(dpiOf(monitor, 0 /* MDT_EFFECTIVE_DPI */, &dpi, &unused))) dpi = 0;
  if (GetMonitorInfoW(monitor, &info)) {
    const RECT &m = info.rcMonitor, &w = info.rcWork;
    addf(*reinterpret_cast<std::string*>(out), "Monitor: %s%s rect=%ld,%ld,%ld,%ld work=%ld,%ld,%ld,%ld dpi=%u\r\n",
         toUtf8(info.szDevice).c_str(), (info.dwFlags & MONITORINFOF_PRIMARY) ? " primary" : "", m.left, m.top,
         m.right, m.bottom, w.left, w.top, w.right, w.bottom, dpi);
  }
  // TRUE keeps the enumeration going, even past a monitor whose details could not be read.
  return TRUE;
}

std::string programPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n == 0) return {};
    // A path that does not fit is cut and n is then the full buffer size, so only a smaller n
    // proves it whole. Otherwise the buffer doubles: 260, 520 and so on.
    if (n < path.size()) return toUtf8(path.c_str(), n);
    path.resize(path.size() * 2);
  }
}

// The runtime's crash reports that the log kept, the older file first.
std::string runtimeCrashes(const std::string& logs) {
  std::string log;
  for (const char* name : {"quillmarsh.1.log", "quillmarsh.log"})
    if (const auto bytes = readFileBounded(joinPath(logs, name), diagFileLimit)) log += *bytes;
  return runtimeCrashLines(log);
}

std::string systemText(const diagnosticsSources& from, const std::string& leftOut) {
  using getDpiForSystem = UINT WINAPI();
  static getDpiForSystem* systemDpi = systemFunction<getDpiForSystem>(L"user32.dll", "GetDpiForSystem");
  const std::string program = programPath();
  // Shared for renaming: an update's installer moves the program aside meanwhile.
  const auto digest = fileSha256(program);
  const windowsVersion windows = currentWindowsVersion();
  const std::string runtime = installedRuntimeVersion();
  std::string text;
  addf(text, "%s %s (%s)\r\nProgram: %s\r\nSHA-256: ", std::string(productName).c_str(), std::string(appVersion).c_str(),
       std::string(appEdition).c_str(), program.c_str());
  if (digest)
    for (std::uint8_t b : *digest) addf(text, "%02x", b);
  else
    text += "unknown";
  addf(text, "\r\nWindows: %s build %s\r\nLanguage: %s\r\nRuntime: %s\r\nRuntime failure reports: %s\r\n",
       windows.version.c_str(), windows.build.c_str(), std::string(uiLang()).c_str(),
       runtime.empty() ? "not found" : runtime.c_str(), from.runtimeReports.c_str());
  text += "Browser arguments: " + from.browserArgs + "\r\n";  // longer than a line of addf may be
  addf(text, "System DPI: %u\r\n", systemDpi ? systemDpi() : 0);
  EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&text));
  // One line per adapter, however many outputs it drives.
  DISPLAY_DEVICEW device{};
  device.cb = sizeof device;
  std::string last;
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i) {
    std::string name = toUtf8(device.DeviceString);
    // Only the name just before is compared: A, A, B gives two lines.
    if (!name.empty() && name != last) addf(text, "Display adapter: %s\r\n", name.c_str());
    last = std::move(name);
  }
  text += runtimeCrashes(logsFolder(from.dataFolder));
  text += leftOut;
  addf(text, "Written: %s\r\n", isoTime(utcNow()).c_str());
  // Redacting the finished text covers the program path, the browser arguments and the left-out
  // names in one pass.
  return redact(text, from.profile);
}

}  // namespace

bool writeDiagnosticsZip(const std::wstring& path, const diagnosticsSources& from) {
  const std::wstring partial = path + L".partial";
  bool ok = false;
  {
    // The block ends the writer's life before its file is moved or deleted below.
    zipWriter zip(partial);
    ok = bool(zip);
    std::string leftOut;
    // The newest few of each kind; one larger than the bound is only named in system.txt. A file
    // gone or grown past the bound since it was listed is passed over.
    auto take = [&](const std::string& folder, const char* pattern, const char* into, std::size_t most) {
      for (const fileFound& f : newestFiles(folder, pattern, most)) {
        // A file of exactly 8,388,608 bytes is still read; one byte more and it only gets a line
        // in leftOut.
        if (f.size > diagFileLimit)
          addf(leftOut, "Left out (over 8 MiB): %s%s %llu bytes\r\n", into, f.name.c_str(), f.size);
        else if (const auto bytes = readFileBounded(joinPath(folder, f.name), diagFileLimit); bytes && ok)
          ok = zip.add(into + f.name, *bytes, f.written);
      }
    };
    const std::string logs = logsFolder(from.dataFolder);
    take(logs, "quillmarsh.log", "", 1);
    take(logs, "quillmarsh.1.log", "", 1);
    take(from.dataFolder, std::string(prefsFileName).c_str(), "", 1);
    take(logs, "crash-*.dmp", "dumps/", 3);
    if (!from.runtimeReports.empty()) take(from.runtimeReports, "*.dmp", "runtime-reports/", 3);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // systemText needs the leftOut that the calls above filled. The chain stops at the first
    // failure, so the zip is closed only when each add succeeded.
    ok = ok && zip.add("system.txt", systemText(from, leftOut), now) && zip.close();
  }
  if (ok) ok = MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  // Runs after a failed move as well as after a failed write.
  if (!ok) DeleteFileW(partial.c_str());
  return ok;
}

namespace {

// Quillmarsh-diagnostics-2026-12-17.zip, by the player's own calendar.
std::wstring suggestedName() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  // Narrow printf: the wide one would bring a second whole printf into the program.
  char name[64];
  std::snprintf(name, sizeof name, "%.*s-diagnostics-%04u-%02u-%02u.zip", int(productName.size()), productName.data(),
                t.wYear, t.wMonth, t.wDay);
  return toWide(name);
}

// The id of the dialog's line about what the zip holds.
constexpr DWORD zipNoteId = 1;

// The path the player chose, on the Desktop unless they went elsewhere; empty when cancelled.
std::wstring askZipPath(HWND owner) {
  using Microsoft::WRL::ComPtr;
  ComPtr<IFileSaveDialog> dialog;
  if (FAILED(QM_NOTE_HR(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))))
    return {};
  const std::wstring type = toWide(tr(msg::diagZipType));
  const COMDLG_FILTERSPEC types[] = {{type.c_str(), L"*.zip"}};
  dialog->SetFileTypes(1, types);
  dialog->SetDefaultExtension(L"zip");
  dialog->SetFileName(suggestedName().c_str());
  ComPtr<IShellItem> desktop;
  if (SUCCEEDED(SHGetKnownFolderItem(FOLDERID_Desktop, KF_FLAG_DEFAULT, nullptr, IID_PPV_ARGS(&desktop))))
    dialog->SetFolder(desktop.Get());
  // What the zip carries, said where the player decides whether to make it: beside the name.
  ComPtr<IFileDialogCustomize> customize;
  if (SUCCEEDED(dialog->QueryInterface(IID_PPV_ARGS(&customize)))) {
    QM_NOTE_HR(customize->AddText(zipNoteId, toWide(tr(msg::diagZipNote)).c_str()));
  }
  FILEOPENDIALOGOPTIONS options = 0;
  // The dialog's own defaults are read first and kept. FOS_FORCEFILESYSTEM limits the choice to
  // items with a real path, which SIGDN_FILESYSPATH below depends on.
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOREADONLYRETURN);
  ComPtr<IShellItem> chosen;
  PWSTR path = nullptr;
  // Each step needs the one before it: a cancelled Show returns a failure code, and then there is
  // no result to ask for.
  if (dialog->Show(owner) != S_OK || FAILED(dialog->GetResult(&chosen)) ||
      FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)))
    return {};
  std::wstring result = path;
  CoTaskMemFree(path);
  return result;
}

void showInExplorer(const std::wstring& path) {
  PIDLIST_ABSOLUTE item = nullptr;
  if (SUCCEEDED(QM_NOTE_HR(SHParseDisplayName(path.c_str(), nullptr, &item, 0, nullptr)))) {
    // With a count of 0 the shell opens the item's parent folder and selects the item itself. The
    // call needs COM on its thread, one reason it is posted to the UI thread and not made on the
    // worker.
    QM_NOTE_HR(SHOpenFolderAndSelectItems(item, 0, nullptr, 0));
    CoTaskMemFree(item);
  }
}

// Holds its own copies of the path and sources, as save returns while the worker still reads them.
// busy points into the diagnosticsSaver, which therefore has to outlive the worker.
struct saveJob {
  HWND owner;
  std::wstring path;
  diagnosticsSources from;
  std::atomic<bool>* busy;
};

DWORD WINAPI writeOnWorker(void* parameter) {
  std::unique_ptr<saveJob> job(static_cast<saveJob*>(parameter));
  const bool ok = writeDiagnosticsZip(job->path, job->from);
  // From here a new save may begin while this thread still logs and posts, so save waits for the
  // old thread before it replaces the handle.
  job->busy->store(false);
  logEvent("diagnostics", {{"saved", ok ? "yes" : "no"}});
  // owner, path and ok are captured by value because job is freed when this function returns,
  // perhaps before the step runs.
  uiTask::post([ok, owner = job->owner, path = job->path] {
    if (ok)
      showInExplorer(path);
    else
      messageBox(tr(msg::diagSaveFailed), productName, MB_OK | MB_ICONERROR, owner);
  });
  return 0;
}

}  // namespace

// The wait also keeps busy_ alive until the worker has made its last write to it.
diagnosticsSaver::~diagnosticsSaver() {
  if (worker_) WaitForSingleObject(worker_.get(), INFINITE);
}

void diagnosticsSaver::save(HWND owner, const diagnosticsSources& from) {
  if (busy_) return;
  const std::wstring path = askZipPath(owner);
  // The dialog runs its own message loop, so a second call can pass the check above while the
  // first is still asking. The exchange lets one of them through; testing the path first means a
  // cancel never sets busy_.
  if (path.empty() || busy_.exchange(true)) return;
  if (worker_) WaitForSingleObject(worker_.get(), INFINITE);  // already done: busy_ was false
  // The worker owns job once the thread exists. If CreateThread fails, it is freed here and busy_
  // is cleared so that a later save can try again.
  auto* job = new saveJob{owner, path, from, &busy_};
  worker_.reset(CreateThread(nullptr, 0, writeOnWorker, job, 0, nullptr));
  if (!worker_) {
    delete job;
    busy_ = false;
    messageBox(tr(msg::diagSaveFailed), productName, MB_OK | MB_ICONERROR, owner);
  }
}

}  // namespace qm
