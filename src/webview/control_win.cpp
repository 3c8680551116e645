// The browser control inside the host's window: starting the runtime's environment and
// controller, the control's settings and events, its size and focus, scripts and navigation.
#include "webview/host_win.h"

#include "text/utf.h"
#include "webview/loader.h"

namespace qm {
namespace {

std::string narrow(const wchar_t* s) { return toUtf8(reinterpret_cast<const char16_t*>(s)); }

// The runtime reported a failure after the environment began to start: nothing can be shown.
[[noreturn]] void browserFailed() { ExitProcess(1); }

}  // namespace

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

  attachEvents();
  addDocumentScript(externalScript());
  fitControl();
  if (focusPending_ || GetActiveWindow() == hwnd_) focusControl();
  return true;
}

void webviewHost::attachEvents() {
  EventRegistrationToken token{};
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
  if (SUCCEEDED(webview_->add_WebMessageReceived(onMessage, &token)))
    track(webview_, &ICoreWebView2::remove_WebMessageReceived, token);
  onMessage->Release();
}

void webviewHost::detachEvents() {
  auto removers = std::move(removers_);
  removers_.clear();
  for (auto& remove : removers) remove();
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

void webviewHost::addDocumentScript(std::string_view script) {
  if (webview_) webview_->AddScriptToExecuteOnDocumentCreated(u16(script), nullptr);
}

void webviewHost::loadHtml(std::string_view html) {
  if (webview_) webview_->NavigateToString(u16(html));
}

void webviewHost::navigateTo(std::string_view url) {
  if (webview_) webview_->Navigate(u16(url));
}

}  // namespace qm
