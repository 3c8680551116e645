// What a page may do beyond its calls, and what a game window does without: which documents
// may call native functions, where pop-ups go, the page's element fullscreen, and the browser's
// own keys, zoom, swipes and status bubble.
#include "webview/host_win.h"

#include "text/utf.h"
#include "webview/page_rules.h"

namespace qm {
namespace {

// A text the runtime allocated, as UTF-8; the runtime's copy is freed.
std::string takeText(LPWSTR raw) {
  std::string text = toUtf8(reinterpret_cast<const char16_t*>(raw));
  CoTaskMemFree(raw);
  return text;
}

// Calls f with settings as interface I when the runtime offers it; an older runtime keeps its
// default for that setting.
template <class I, class F> void withSettings(ICoreWebView2Settings* settings, const IID& iid, F f) {
  I* newer = nullptr;
  if (SUCCEEDED(settings->QueryInterface(iid, reinterpret_cast<void**>(&newer))) && newer) {
    f(newer);
    newer->Release();
  }
}

}  // namespace

// Developer mode keeps the browser's defaults. Failures are ignored: the game runs either way.
void webviewHost::tameBrowser(ICoreWebView2Settings* settings, bool devMode) {
  if (devMode) return;
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  withSettings<ICoreWebView2Settings3>(settings, IID_ICoreWebView2Settings3,
                                       [](auto* s) { s->put_AreBrowserAcceleratorKeysEnabled(FALSE); });
  withSettings<ICoreWebView2Settings5>(settings, IID_ICoreWebView2Settings5,
                                       [](auto* s) { s->put_IsPinchZoomEnabled(FALSE); });
  withSettings<ICoreWebView2Settings6>(settings, IID_ICoreWebView2Settings6,
                                       [](auto* s) { s->put_IsSwipeNavigationEnabled(FALSE); });
}

// Any document that reaches the top level (a redirect, a login page) can post messages; only
// the game's own pages and the boot page may reach the native functions.
bool webviewHost::fromCallingPage(ICoreWebView2WebMessageReceivedEventArgs* args) const {
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Source(&raw)) || !raw) return false;
  return mayCallNative(takeText(raw), options_.gameHost, options_.startAddress);
}

void webviewHost::attachPagePolicy() {
  EventRegistrationToken token{};
  // Handled in every case: an unhandled request opens a bare runtime window outside the game's
  // control, alive after the game's window has closed.
  auto* onPopup = makeHandler<ICoreWebView2NewWindowRequestedEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        args->put_Handled(TRUE);
        LPWSTR raw = nullptr;
        if (FAILED(args->get_Uri(&raw)) || !raw) return S_OK;
        const std::string uri = takeText(raw);
        switch (popupFor(uri, options_.gameHost)) {
          case popupAction::navigateView:
            if (webview_) webview_->Navigate(u16(uri));
            break;
          case popupAction::openOutside:
            if (openOutside_) openOutside_(uri);
            break;
          case popupAction::drop:
            break;
        }
        return S_OK;
      });
  if (SUCCEEDED(webview_->add_NewWindowRequested(onPopup, &token)))
    track(webview_, &ICoreWebView2::remove_NewWindowRequested, token);
  onPopup->Release();

  // Without this the page's fullscreen fills only the control.
  auto* onFullscreen = makeHandler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
      [this](ICoreWebView2* sender, IUnknown*) -> HRESULT {
        BOOL on = FALSE;
        if (SUCCEEDED(sender->get_ContainsFullScreenElement(&on)) && pageFullscreen_) pageFullscreen_(on != FALSE);
        return S_OK;
      });
  if (SUCCEEDED(webview_->add_ContainsFullScreenElementChanged(onFullscreen, &token)))
    track(webview_, &ICoreWebView2::remove_ContainsFullScreenElementChanged, token);
  onFullscreen->Release();
}

void webviewHost::onPageFullscreen(std::function<void(bool)> run) { pageFullscreen_ = std::move(run); }
void webviewHost::onOpenOutside(std::function<void(std::string_view)> open) { openOutside_ = std::move(open); }

}  // namespace qm
