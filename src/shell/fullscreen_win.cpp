// Borderless fullscreen over the whole monitor (taskbar included), and back.
#include "shell/shell.h"

#include "ground/diag.h"

namespace qm {
namespace {

bool isOn = false;
LONG_PTR savedStyle = 0;
rect savedRect;

// WS_OVERLAPPEDWINDOW: caption, system menu, sizing frame, minimise and maximise boxes.
constexpr LONG_PTR frameBits = 0xCF0000;

}  // namespace

bool fullscreenOn() { return isOn; }

// The maximised and visible bits are kept: a maximised window comes back maximised, and a
// window hidden in the tray stays hidden in both directions.
void toggleFullscreen(HWND hwnd) {
  if (!isOn) {
    savedStyle = GetWindowLongPtrW(hwnd, GWL_STYLE);
    GetWindowRect(hwnd, reinterpret_cast<RECT*>(&savedRect));
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    monitorInfo info;
    info.Size = sizeof info;
    GetMonitorInfoW(monitor, reinterpret_cast<MONITORINFO*>(&info));
    SetWindowLongPtrW(hwnd, GWL_STYLE, savedStyle & ~frameBits);
    const rect& m = info.Monitor;
    SetWindowPos(hwnd, HWND_TOP, m.L, m.T, m.R - m.L, m.B - m.T, SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    isOn = true;
  } else {
    SetWindowLongPtrW(hwnd, GWL_STYLE, savedStyle);
    const rect& r = savedRect;
    SetWindowPos(hwnd, nullptr, r.L, r.T, r.R - r.L, r.B - r.T, SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    isOn = false;
  }
  logEvent("fullscreen", {{"on", isOn ? "yes" : "no"}});
}

}  // namespace qm
