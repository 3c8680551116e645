// The web view host's window: one top-level window holding the browser control, the thread's
// only message loop, and the queue of steps for the UI thread.
#include "webview/host_win.h"

#include "ground/diag.h"
#include "ground/identity.h"
#include "text/utf.h"

namespace qm {
namespace {
// Private messages of the host's window. Posted to the window rather than the thread, so that
// modal loops (a drag, a menu, a message box), which drop thread messages, still deliver them.
constexpr UINT kWakeMsg = WM_APP + 0x01;     // the dispatch queue has steps
constexpr UINT kRecoverMsg = WM_APP + 0x02;  // a runtime process failed: wParam is its kind
constexpr UINT kBrokenMsg = WM_APP + 0x03;   // a document script or the first document failed:
                                             // wParam is the control's generation
}  // namespace

std::optional<viewFailure> webviewHost::open(const viewOptions& o) {
  options_ = o;
  autofocus_ = o.autofocus;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  HICON icon = o.iconId ? static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(o.iconId), IMAGE_ICON, 0, 0,
                                                        LR_DEFAULTSIZE | LR_SHARED))
                        : nullptr;
  const u16 windowClass(windowClassName);
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = inst;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.lpszClassName = windowClass;
  // Painted in the browser's colour, with the arrow, while the runtime starts.
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  WNDCLASSEXW known{sizeof known};
  if (!GetClassInfoExW(inst, windowClass, &known)) {
    wc.hbrBackground = CreateSolidBrush(RGB(o.background >> 16 & 0xFF, o.background >> 8 & 0xFF, o.background & 0xFF));
    if (!RegisterClassExW(&wc)) DeleteObject(wc.hbrBackground);
  }

  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (o.center) {
    // Halves rounded down, also when the window is larger than the screen.
    auto floorHalf = [](int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); };
    x = floorHalf(GetSystemMetrics(SM_CXSCREEN) - o.width);
    y = floorHalf(GetSystemMetrics(SM_CYSCREEN) - o.height);
  }
  hwnd_ = CreateWindowExW(0, windowClass, u16(o.title), WS_OVERLAPPEDWINDOW, x, y, o.width, o.height,
                          nullptr, nullptr, inst, this);
  if (!hwnd_) return viewFailure{viewFailure::stage::window, HRESULT_FROM_WIN32(GetLastError())};
  watchPower();
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  SetFocus(hwnd_);
  if (o.shown) o.shown();
  return embed();
}

LRESULT CALLBACK webviewHost::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<webviewHost*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<webviewHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return self ? self->onMessage(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT webviewHost::onMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      // Minimised by any means: the page keeps its size rather than shrinking to nothing.
      if (wp != SIZE_MINIMIZED) fitControl();
      break;
    case WM_MOVE:
    case WM_MOVING:
      if (control_.controller) control_.controller->NotifyParentWindowPositionChanged();
      break;
    case WM_ACTIVATE:
      if (onActivated(wp)) return 0;
      break;
    case WM_SETFOCUS:
      onFocusGained();
      break;
    case WM_NCLBUTTONDOWN:
      SetFocus(hwnd);
      break;
    case WM_GETMINMAXINFO:
      if (minSize_.x > 0 && minSize_.y > 0) reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = minTrackSize();
      return 0;
    case WM_DPICHANGED:
      followDpiChange(*reinterpret_cast<const RECT*>(lp));
      return 0;
    case WM_DESTROY:
      forgetPower();
      // The control goes before the child windows it owns, while the parent still exists.
      closeControl();
      if (quitOnDestroy_) PostQuitMessage(0);
      {
        std::lock_guard<std::mutex> hold(lock_);  // dispatchToUi reads it from any thread
        hwnd_ = nullptr;
      }
      return 0;
    case kWakeMsg:
      runQueued();
      return 0;
    case kRecoverMsg:
      recover(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(wp));
      return 0;
    case kBrokenMsg:
      recoverBroken(static_cast<unsigned>(wp));
      return 0;
    case kBrowserGoneMsg:
      exitReported_ = true;
      checkBrowserGone();
      return 0;
    case WM_TIMER:
      if (onTimer(wp) || onAwayTimer(wp)) return 0;
      break;
    case WM_POWERBROADCAST:
      onPower(wp);
      return TRUE;
    case WM_WINDOWPOSCHANGED:
      followVisibility();
      break;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // Windows may end the process once this returns: the view closes now, in order, and the
      // loop ends as after a quit, saying why.
      if (wp) {
        sessionEnding_ = true;
        DestroyWindow(hwnd);
      }
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void webviewHost::setViewSize(int width, int height, sizeHint) {
  // A minimum leaves the window resizable and its current size as it is.
  SetWindowLongPtrW(hwnd_, GWL_STYLE, GetWindowLongPtrW(hwnd_, GWL_STYLE) | WS_THICKFRAME | WS_MAXIMIZEBOX);
  minSize_ = {width, height};
}

void webviewHost::dispatchToUi(std::function<void()> step) {
  HWND target;
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(std::move(step));
    target = hwnd_;
  }
  // With the window gone there is no turn left to run it on.
  if (target) PostMessageW(target, kWakeMsg, 0, 0);
}

void webviewHost::onProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  // Recovery closes and replaces the control that raised the event: never inside it.
  if (hwnd_) PostMessageW(hwnd_, kRecoverMsg, kind, 0);
}

void webviewHost::onViewBroken() {
  // Never inside the runtime's call or completion that reported it; once for the control, however
  // many of its scripts failed.
  if (hwnd_) PostMessageW(hwnd_, kBrokenMsg, generation_, 0);
}

void webviewHost::runQueued() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> hold(lock_);
    batch.swap(queue_);
  }
  for (auto& step : batch) {
    try {
      step();
    } catch (...) {
      catchNote("queued step");  // a failing step must not take the loop down with it
    }
  }
}

loopEnd webviewHost::runLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    HWND top = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (top && IsDialogMessageW(top, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return sessionEnding_ ? loopEnd::sessionEnding : loopEnd::closed;
}

void webviewHost::destroyView() {
  closeControl();
  env_.Reset();
  if (hwnd_ && IsWindow(hwnd_)) {
    quitOnDestroy_ = false;
    DestroyWindow(hwnd_);
  }
}

std::unique_ptr<view> createView(const viewOptions& options, viewFailure* failure) {
  auto host = std::make_unique<webviewHost>();
  if (std::optional<viewFailure> failed = host->open(options)) {
    if (failure) *failure = *failed;
    return nullptr;
  }
  return host;
}

}  // namespace qm
