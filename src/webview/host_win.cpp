// The web view host over the WebView2 SDK: one top-level window, the browser control filling
// it, the thread's only message loop, and the page <-> native bridge.
#include <windows.h>

#include <deque>
#include <mutex>

#include "text/utf.h"
#include "webview/com.h"
#include "webview/host.h"
#include "webview/loader.h"

namespace qm {
namespace {

constexpr wchar_t kWindowClass[] = L"QuillmarshWindow";

std::string narrow(const wchar_t* s) { return toUtf8(reinterpret_cast<const char16_t*>(s)); }

// The runtime reported a failure after the environment began to start: nothing can be shown.
[[noreturn]] void browserFailed() { ExitProcess(1); }

template <class T> void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

class webviewHost final : public view {
public:
  ~webviewHost() override { destroyView(); }

  bool open(const viewOptions& o);

  HWND viewWindow() const override { return hwnd_; }
  void setViewSize(int width, int height, sizeHint hint) override;
  void bindFunction(const std::string& name, binding b) override;
  void addDocumentScript(std::string_view script) override;
  void loadHtml(std::string_view html) override;
  void navigateTo(std::string_view url) override;
  void runLoop() override;
  void destroyView() override;
  void dispatchToUi(std::function<void()> step) override;

private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT onMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  bool embed(const viewOptions& o);
  void onWebMessage(const std::string& text);
  void runQueued();
  void fitControl();
  void focusControl();

  HWND hwnd_ = nullptr;
  DWORD uiThread_ = GetCurrentThreadId();
  bool autofocus_ = true;
  bool focusPending_ = false;   // activated before the control existed
  bool quitOnDestroy_ = true;
  POINT minSize_{0, 0};
  ICoreWebView2Environment* env_ = nullptr;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* webview_ = nullptr;
  EventRegistrationToken messageToken_{};

  std::mutex lock_;  // guards queue_ and bindings_
  std::deque<std::function<void()>> queue_;
  std::map<std::string, binding, std::less<>> bindings_;
};

bool webviewHost::open(const viewOptions& o) {
  autofocus_ = o.autofocus;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  HICON icon = o.iconId ? static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(o.iconId), IMAGE_ICON, 0, 0,
                                                        LR_DEFAULTSIZE | LR_SHARED))
                        : nullptr;
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = inst;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);

  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (o.center) {
    // Halves rounded down, also when the window is larger than the screen.
    auto floorHalf = [](int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); };
    x = floorHalf(GetSystemMetrics(SM_CXSCREEN) - o.width);
    y = floorHalf(GetSystemMetrics(SM_CYSCREEN) - o.height);
  }
  hwnd_ = CreateWindowExW(0, kWindowClass, u16(o.title), WS_OVERLAPPEDWINDOW, x, y, o.width, o.height,
                          nullptr, nullptr, inst, this);
  if (!hwnd_) return false;
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  SetFocus(hwnd_);
  return embed(o);
}

bool webviewHost::embed(const viewOptions& o) {
  HMODULE loader = loadWebView2Loader();
  auto create = loader ? reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
                             GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions"))
                       : nullptr;
  if (!create) return false;

  auto* onEnvironment = makeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [this](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
        if (FAILED(hr) || !env) browserFailed();
        env_ = env;
        env_->AddRef();
        if (!hwnd_) return S_OK;  // closed while the browser started
        auto* onController = makeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [this](HRESULT hr2, ICoreWebView2Controller* controller) -> HRESULT {
              if (FAILED(hr2) || !controller) browserFailed();
              controller_ = controller;
              controller_->AddRef();
              return S_OK;
            });
        HRESULT started = env_->CreateCoreWebView2Controller(hwnd_, onController);
        onController->Release();
        if (FAILED(started)) browserFailed();
        return S_OK;
      });
  HRESULT hr = create(nullptr, u16(o.dataDir), nullptr, onEnvironment);
  onEnvironment->Release();
  if (FAILED(hr)) return false;

  // The runtime completes on this thread's message queue. A window closed meanwhile ends the
  // wait; the loop then finds the quit message again and the program ends as after any close.
  MSG msg;
  while (!controller_) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      PostQuitMessage(got == 0 ? int(msg.wParam) : 0);
      return true;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  if (FAILED(controller_->get_CoreWebView2(&webview_)) || !webview_) browserFailed();
  ICoreWebView2Settings* settings = nullptr;
  if (FAILED(webview_->get_Settings(&settings)) || !settings) browserFailed();
  HRESULT devTools = settings->put_AreDevToolsEnabled(o.devMode);
  HRESULT menus = settings->put_AreDefaultContextMenusEnabled(o.devMode);
  settings->Release();
  if (FAILED(devTools) || FAILED(menus)) browserFailed();

  auto* onMessage = makeHandler<ICoreWebView2WebMessageReceivedEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        LPWSTR raw = nullptr;
        if (SUCCEEDED(args->TryGetWebMessageAsString(&raw)) && raw) {
          std::string text = narrow(raw);
          CoTaskMemFree(raw);
          onWebMessage(text);
        }
        return S_OK;
      });
  webview_->add_WebMessageReceived(onMessage, &messageToken_);
  onMessage->Release();
  addDocumentScript(externalScript());
  fitControl();
  if (focusPending_ || GetActiveWindow() == hwnd_) focusControl();
  return true;
}

void webviewHost::fitControl() {
  if (!controller_) return;
  RECT r;
  GetClientRect(hwnd_, &r);
  controller_->put_Bounds(r);
}

void webviewHost::focusControl() {
  focusPending_ = false;
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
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
      fitControl();
      break;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && autofocus_) {
        if (controller_) focusControl();
        else focusPending_ = true;
      }
      break;
    case WM_NCLBUTTONDOWN:
      SetFocus(hwnd);
      break;
    case WM_GETMINMAXINFO:
      if (minSize_.x > 0 && minSize_.y > 0) reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = minSize_;
      return 0;
    case WM_DESTROY:
      if (quitOnDestroy_) PostQuitMessage(0);
      hwnd_ = nullptr;
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void webviewHost::setViewSize(int width, int height, sizeHint) {
  // A minimum leaves the window resizable and its current size as it is.
  SetWindowLongPtrW(hwnd_, GWL_STYLE, GetWindowLongPtrW(hwnd_, GWL_STYLE) | WS_THICKFRAME | WS_MAXIMIZEBOX);
  minSize_ = {width, height};
}

void webviewHost::bindFunction(const std::string& name, binding b) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    bindings_[name] = std::move(b);
  }
  addDocumentScript(bindingScript(name));
}

void webviewHost::addDocumentScript(std::string_view script) {
  if (webview_) webview_->AddScriptToExecuteOnDocumentCreated(u16(script), nullptr);
}

void webviewHost::loadHtml(std::string_view html) {
  if (webview_) webview_->NavigateToString(u16(html));
}

void webviewHost::navigateTo(std::string_view url) {
  if (webview_) webview_->Navigate(u16(url));
}

void webviewHost::onWebMessage(const std::string& text) {
  std::optional<callMessage> call = decodeCall(text);
  if (!call) return;
  std::map<std::string, binding, std::less<>> match;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (auto it = bindings_.find(call->method); it != bindings_.end()) match.insert(*it);
  }
  callResult result;
  try {
    result = dispatchCall(match, *call);
  } catch (const std::exception& e) {
    result = {nullptr, e.what()};
  }
  // Queued after whatever the handler queued, so the page hears of a call after its effect.
  dispatchToUi([this, script = settlementScript(call->id, result)] {
    if (webview_) webview_->ExecuteScript(u16(script), nullptr);
  });
  if (webview_) webview_->PostWebMessageAsString(u16(text));
}

void webviewHost::dispatchToUi(std::function<void()> step) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(std::move(step));
  }
  PostThreadMessageW(uiThread_, WM_APP, 0, 0);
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
      // A failing step must not take the loop down with it.
    }
  }
}

void webviewHost::runLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == WM_APP) {
      runQueued();
      continue;
    }
    HWND top = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (top && IsDialogMessageW(top, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void webviewHost::destroyView() {
  if (webview_) webview_->remove_WebMessageReceived(messageToken_);
  if (controller_) controller_->Close();
  release(webview_);
  release(controller_);
  release(env_);
  if (hwnd_ && IsWindow(hwnd_)) {
    quitOnDestroy_ = false;
    DestroyWindow(hwnd_);
  }
}

}  // namespace

std::unique_ptr<view> createView(const viewOptions& options) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto host = std::make_unique<webviewHost>();
  if (!host->open(options)) return nullptr;
  return host;
}

}  // namespace qm
