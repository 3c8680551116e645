/*
 * Starts processes with a chosen command line and environment, finds their windows, and reads the
 * files they leave. start returns a Child that owns the process handle and ends a process still
 * running when it is destroyed. The window functions take the pid and look windows up from
 * outside; the waiting ones poll, because a window appears some time after start has returned.
 * Failures mostly show as empty results, such as a null window or an empty string, so callers have
 * to check for them.
 */
#include "winproc.h"

#include <shellapi.h>

#include "text/cmdline.h"
#include "text/utf.h"

namespace qmtest {

std::wstring devDir() { return QM_DEV_DIR; }
std::wstring devExe() { return devDir() + L"\\Quillmarsh.exe"; }

// The returned length leaves out the terminator, so the string holds just the path, and is empty
// when the call fails.
std::wstring selfExe() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return std::wstring(buf, n);
}

TempDir::TempDir() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  static unsigned counter = 0;
  for (;;) {
    // The pid keeps test processes running side by side apart, the counter the folders of one
    // process: qmtest-1234-1, then qmtest-1234-2. Creation fails on a name left by an earlier run,
    // and the next number is tried.
    path = std::wstring(base) + L"qmtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    if (CreateDirectoryW(path.c_str(), nullptr)) break;
  }
  if (!path.empty() && path.back() == L'\\') path.pop_back();
}

// Declare a TempDir before the Child that uses it: locals are destroyed in reverse order, so the
// process is ended before its folder is deleted.
TempDir::~TempDir() {
  // pFrom is a list ended by two nulls; c_str() supplies one and this adds the other. Without it
  // the shell would read past the string.
  std::wstring from = path + L'\0';
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NO_UI;
  SHFileOperationW(&op);
}

// The process held before moves into o and lives until o is destroyed.
Child& Child::operator=(Child&& o) noexcept {
  std::swap(process, o.process);
  std::swap(pid, o.pid);
  return *this;
}

Child::~Child() {
  if (process) {
    // Does not wait for the end, as kill does. Call kill first when the next step needs the
    // process gone.
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 99);
    CloseHandle(process);
  }
}

// STILL_ACTIVE stands for no process and for a timeout alike. After kill the handle stays open, so
// the exit code can still be read here.
DWORD Child::wait(DWORD ms) {
  if (!process) return STILL_ACTIVE;
  if (WaitForSingleObject(process, ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process, &code);
  return code;
}

void Child::kill() {
  if (process) {
    TerminateProcess(process, 99);
    WaitForSingleObject(process, 5000);
  }
}

Child start(const std::wstring& exe, const std::vector<std::wstring>& args, const EnvChanges& env, WORD showCmd) {
  std::vector<std::string> argv{qm::toUtf8(std::u16string(exe.begin(), exe.end()))};
  for (auto& a : args) argv.push_back(qm::toUtf8(std::u16string(a.begin(), a.end())));
  std::u16string cmd16 = qm::toUtf16(qm::joinCommandLine(argv));
  std::wstring cmd(cmd16.begin(), cmd16.end());

  // The current environment with the changes applied, sorted as Windows wants it.
  std::map<std::wstring, std::wstring, decltype([](const std::wstring& a, const std::wstring& b) {
             // Names compare without case, so a change to "PATH" replaces an inherited "Path"
             // instead of adding a second entry.
             return _wcsicmp(a.c_str(), b.c_str()) < 0;
           })> vars;
  wchar_t* block = GetEnvironmentStringsW();
  for (wchar_t* p = block; *p; p += wcslen(p) + 1) {
    std::wstring kv = p;
    // The search skips the first character because Windows keeps entries whose name begins with
    // "=": "=C:=C:\dir" splits into "=C:" and "C:\dir".
    auto eq = kv.find(L'=', 1);
    if (eq != std::wstring::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  for (auto& [k, v] : env) {
    if (v == kUnset) vars.erase(k);
    else vars[k] = v;
  }
  std::wstring envBlock;
  // A=1 and B=2 become "A=1\0B=2\0"; the null added after the loop ends the block.
  for (auto& [k, v] : vars) envBlock += k + L"=" + v + L'\0';
  envBlock += L'\0';

  STARTUPINFOW si{sizeof si};
  // Without this flag wShowWindow is ignored.
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = showCmd;
  PROCESS_INFORMATION pi{};
  Child c;
  // Under Wine a start right after other processes were killed now and then fails outright;
  // no test here is about that, so a refused start is tried again.
  bool started = false;
  for (int attempt = 0; attempt < 10 && !started; ++attempt) {
    if (attempt) Sleep(200);
    // CreateProcessW may write into the command line, so it gets a mutable buffer. The Unicode
    // flag is needed because envBlock is wide text.
    started = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                             envBlock.data(), nullptr, &si, &pi);
  }
  if (started) {
    // The thread handle is not needed and would leak; the process handle passes to the Child.
    CloseHandle(pi.hThread);
    c.process = pi.hProcess;
    c.pid = pi.dwProcessId;
  }
  return c;
}

// Hidden windows are included, and a null cls accepts any class. The callback returns TRUE even
// for windows it skips, since FALSE would end the enumeration.
std::vector<HWND> windowsOf(DWORD pid, const wchar_t* cls) {
  struct Ctx { DWORD pid; const wchar_t* cls; std::vector<HWND> found; } ctx{pid, cls, {}};
  EnumWindows(
      [](HWND w, LPARAM lp) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(lp);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner != c->pid) return TRUE;
        if (c->cls) {
          wchar_t name[256];
          GetClassNameW(w, name, 256);
          if (wcscmp(name, c->cls) != 0) return TRUE;
        }
        c->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

HWND waitForWindow(DWORD pid, const wchar_t* cls, DWORD ms) {
  HWND found = nullptr;
  waitFor([&] {
    auto all = windowsOf(pid, cls);
    for (HWND w : all)
      if (IsWindowVisible(w)) { found = w; return true; }
    return false;
  }, ms);
  return found;
}

OtherWindow::OtherWindow()
    : hwnd(CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100, nullptr,
                           nullptr, nullptr, nullptr)) {}
OtherWindow::~OtherWindow() { DestroyWindow(hwnd); }
// Windows may refuse the foreground change, so the result comes from watching the actual
// foreground window.
bool OtherWindow::front() {
  SetForegroundWindow(hwnd);
  return waitFor([&] { return GetForegroundWindow() == hwnd; }, 2000);
}

// Text beyond 1023 characters is cut.
std::wstring windowText(HWND w) {
  wchar_t buf[1024] = {};
  GetWindowTextW(w, buf, 1024);
  return buf;
}

std::string readFileBytes(const std::wstring& path) {
  // Sharing everything lets a log be read while its writer has it open, and does not block the
  // writer from deleting or renaming it.
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
  CloseHandle(f);
  return out;
}

std::wstring readFileW(const std::wstring& path) {
  std::u16string s = qm::toUtf16(readFileBytes(path));
  return std::wstring(s.begin(), s.end());
}

// Gives Windows' own splitting of a command line. An empty line yields the running executable's
// path, not an empty list.
std::vector<std::string> systemSplit(const std::string& line) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(qm::u16(line), &n);
  std::vector<std::string> out;
  if (!argv) return out;
  for (int i = 0; i < n; ++i) out.push_back(qm::toUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  // The array and its strings are one block, so one call frees both.
  LocalFree(argv);
  return out;
}

// Folders count as well.
bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace qmtest
