// The window follows the DPI of its monitor: the manifest declares per-monitor awareness, so
// the system leaves the scaling to the program.
#include "ground/dpi_win.h"
#include "ground/geometry.h"
#include "webview/host_win.h"

namespace qm {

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
