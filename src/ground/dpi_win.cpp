#include "ground/dpi_win.h"

namespace qm {

unsigned windowDpi(HWND hwnd) {
  using getDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Absent before Windows 10 1607, so looked up rather than imported.
  static const auto fn = reinterpret_cast<getDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = fn ? fn(hwnd) : 0;
  return dpi ? dpi : 96;
}

}  // namespace qm
