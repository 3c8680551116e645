#include <windows.h>

#include <string>

#include "ground/child.h"
#include "ground/diag.h"
#include "ground/open_external.h"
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
  std::string rundll32 = toUtf8(dir, n) + "\\rundll32.exe";
  if (!startChild(rundll32, openerCommandLine(rundll32, address), true)) note("openExternal", GetLastError());
}

}  // namespace qm
