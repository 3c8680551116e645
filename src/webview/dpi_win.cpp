// The window follows the DPI of its monitor: the manifest declares per-monitor awareness, so
// the system leaves the scaling to the program.
#include "webview/dpi.h"

#include "shell/geometry.h"
#include "webview/host_win.h"

namespace qm {

unsigned windowDpi(HWND hwnd) {
  using getDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Absent before Windows 10 1607, so looked up rather than imported.
  static const auto fn = reinterpret_cast<getDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = fn ? fn(hwnd) : 0;
  return dpi ? dpi : 96;
}

// The system suggests the rectangle that keeps the window's logical size on the new monitor.
void webviewHost::followDpiChange(const RECT& suggested) {
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The minimum is kept in logical pixels and scaled at each query, so it follows the window from
// one monitor to another.
POINT webviewHost::minTrackSize() const {
  const double s = scaleFromDpi(windowDpi(hwnd_));
  return {scaled(minSize_.x, s), scaled(minSize_.y, s)};
}

}  // namespace qm
