#include <windows.h>

#include <string>

#include "page/open_external.h"
#include "text/utf.h"

namespace qm {

// rundll32 comes from the system folder by full path: the search path would try the
// program's own folder first, and a planted rundll32.exe there (a Downloads folder, say)
// must never run.
void openExternal(std::string_view address) {
  if (!isWebAddress(address)) return;
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::string rundll32 = toUtf8(std::u16string(reinterpret_cast<const char16_t*>(dir), n)) + "\\rundll32.exe";
  u16 exe(rundll32);
  u16 cmd(openerCommandLine(rundll32, address));
  if (!exe.get() || !cmd.get()) return;
  std::wstring line(static_cast<const wchar_t*>(cmd));  // CreateProcessW may write into it
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(exe, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

}  // namespace qm
