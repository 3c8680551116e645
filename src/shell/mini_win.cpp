// The mini window: small, topmost, in a corner of the work area or where the user last put it.
#include "ground/diag.h"
#include "ground/dpi_win.h"
#include "ground/identity.h"
#include "i18n/messages.h"
#include "shell/shell.h"
#include "text/utf.h"

namespace qm {
namespace {

// Rectangles smaller than this are not worth remembering (a window dragged to nothing).
constexpr std::int32_t smallestRemembered = 50;

}  // namespace

double appShell::scale() { return scaleFromDpi(windowDpi(hwnd)); }

rect appShell::miniRect() {
  if (prefs.Mini && MonitorFromRect(reinterpret_cast<const RECT*>(&*prefs.Mini), MONITOR_DEFAULTTONULL))
    return *prefs.Mini;
  HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
  monitorInfo info;
  info.Size = sizeof info;
  GetMonitorInfoW(monitor, reinterpret_cast<MONITORINFO*>(&info));
  return miniCorner(info.Work, scale());
}

void appShell::rememberMini() {
  rect r;
  GetWindowRect(hwnd, reinterpret_cast<RECT*>(&r));
  if (r.R - r.L > smallestRemembered && r.B - r.T > smallestRemembered) {
    prefs.Mini = r;
    savePrefs();
  }
}

// The order matters: the placement is saved before the window leaves maximised, the minimum
// size drops before the window shrinks and rises again before the old placement returns.
void appShell::toggleMini() {
  logEvent("mini", {{"on", mini ? "no" : "yes"}});
  if (fullscreenOn()) {
    toggleFullscreen(hwnd);
    rememberFull(false);
  }
  if (mini) {
    rememberMini();
    mini = false;
    SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    setMin(minWidth, minHeight);
    if (normal.Length != 0) SetWindowPlacement(hwnd, reinterpret_cast<const WINDOWPLACEMENT*>(&normal));
    SetWindowTextW(hwnd, u16(productName));
  } else {
    normal = windowPlacement{};
    normal.Length = sizeof normal;
    GetWindowPlacement(hwnd, reinterpret_cast<WINDOWPLACEMENT*>(&normal));
    ShowWindow(hwnd, SW_RESTORE);
    setMin(320, 200);  // logical pixels: the host scales the minimum by the window's DPI
    const rect r = miniRect();
    SetWindowPos(hwnd, HWND_TOPMOST, r.L, r.T, r.R - r.L, r.B - r.T, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    SetWindowTextW(hwnd, u16(tr("miniTitle")));
    mini = true;
  }
}

}  // namespace qm
