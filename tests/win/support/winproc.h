#pragma once
// Starting and watching Windows programs from a test, with ordinary Win32 calls.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace qmtest {

// The program under test beside the stand-in runtime.
std::wstring devDir();
std::wstring devExe();

// A fresh, empty folder under the temporary folder; removed with its contents on destruction.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  std::wstring path;
  std::wstring file(const std::wstring& name) const { return path + L"\\" + name; }
};

// Environment changes for a child: a value, or an empty optional to remove the variable.
using EnvChanges = std::map<std::wstring, std::wstring>;
inline constexpr const wchar_t* kUnset = L"\x01unset";

struct Child {
  Child() = default;
  Child(Child&& o) noexcept : process(o.process), pid(o.pid) { o.process = nullptr; }
  Child& operator=(Child&& o) noexcept;
  ~Child();
  HANDLE process = nullptr;
  DWORD pid = 0;
  // Exit code, or STILL_ACTIVE when it has not ended within ms.
  DWORD wait(DWORD ms = 20000);
  void kill();
};

// Starts exe with args (quoted by the Windows rule) and the given environment changes.
Child start(const std::wstring& exe, const std::vector<std::wstring>& args = {}, const EnvChanges& env = {},
            WORD showCmd = SW_SHOWNORMAL);

// The visible or hidden top-level windows of a process with the given class (any when null).
std::vector<HWND> windowsOf(DWORD pid, const wchar_t* cls = nullptr);
// Polls until pred() holds or ms pass; returns pred()'s last value.
template <class F> bool waitFor(F pred, DWORD ms = 10000) {
  for (DWORD t = 0;; t += 20) {
    if (pred()) return true;
    if (t >= ms) return false;
    Sleep(20);
  }
}
HWND waitForWindow(DWORD pid, const wchar_t* cls = nullptr, DWORD ms = 10000);

// A window of this process, to take the foreground away from the program's window.
struct OtherWindow {
  OtherWindow();
  ~OtherWindow();
  OtherWindow(const OtherWindow&) = delete;
  bool front();  // takes the foreground; true when it has it
  HWND hwnd;
};

std::wstring windowText(HWND w);
std::wstring readFileW(const std::wstring& path);  // empty when missing
std::string readFileBytes(const std::wstring& path);
bool fileExists(const std::wstring& path);

// A command line split by the system (CommandLineToArgvW), as UTF-8.
std::vector<std::string> systemSplit(const std::string& line);

// This test program's own path, to start itself in a helper role.
std::wstring selfExe();

}  // namespace qmtest
