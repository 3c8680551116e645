// What a page may do beyond its calls, and what a game window does without: which documents
// may call native functions, where pop-ups go, the page's element fullscreen, and the browser's
// own keys, zoom, swipes and status bubble.
#include "ground/diag.h"
#include "ground/logline.h"
#include "webview/host_win.h"
#include "webview/page_rules.h"

namespace qm {

// Developer mode keeps the browser's defaults. Failures are noted and passed over: the game runs either way.
// An older runtime without a newer settings interface keeps its default for those settings.
void webviewHost::tameBrowser(const ComPtr<ICoreWebView2Settings>& settings, bool devMode) {
  if (devMode) return;
  QM_NOTE_HR(settings->put_IsZoomControlEnabled(FALSE));
  QM_NOTE_HR(settings->put_IsStatusBarEnabled(FALSE));
  if (auto s = queryAs<ICoreWebView2Settings3>(settings)) QM_NOTE_HR(s->put_AreBrowserAcceleratorKeysEnabled(FALSE));
  if (auto s = queryAs<ICoreWebView2Settings5>(settings)) QM_NOTE_HR(s->put_IsPinchZoomEnabled(FALSE));
  if (auto s = queryAs<ICoreWebView2Settings6>(settings)) QM_NOTE_HR(s->put_IsSwipeNavigationEnabled(FALSE));
}

// Any document that reaches the top level (a redirect, a login page) can post messages; only
// the game's own pages and the boot page may reach the native functions.
bool webviewHost::fromCallingPage(ICoreWebView2WebMessageReceivedEventArgs* args) const {
  coTaskText source;
  if (FAILED(args->get_Source(source.put())) || !source) return false;
  if (mayCallNative(source.utf8(), options_.gameHost, options_.startAddress)) return true;
  logEvent("pageCallRefused", {{"origin", addressOrigin(source.utf8())}});
  return false;
}

void webviewHost::attachPagePolicy() {
  ICoreWebView2* webview = control_.webview.Get();
  // Handled in every case: an unhandled request opens a bare runtime window outside the game's
  // control, alive after the game's window has closed.
  listen(webview, &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
         makeHandler<ICoreWebView2NewWindowRequestedEventHandler>(
             [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
               args->put_Handled(TRUE);
               // The runtime's pop-up blocker is off in a web view: a window the player did not
               // ask for (a timer, a page load) opens nowhere.
               BOOL userInitiated = FALSE;
               if (FAILED(args->get_IsUserInitiated(&userInitiated)) || !userInitiated) return S_OK;
               coTaskText raw;
               if (FAILED(args->get_Uri(raw.put())) || !raw) return S_OK;
               const std::string uri = raw.utf8();
               switch (popupFor(uri, options_.gameHost)) {
                 case popupAction::navigateView:
                   if (control_.webview) QM_NOTE_HR(control_.webview->Navigate(u16(uri)));
                   break;
                 case popupAction::openOutside:
                   logEvent("popup", {{"to", addressOrigin(uri)}, {"action", "browser"}});
                   if (openOutside_) openOutside_(uri);
                   break;
                 case popupAction::drop:
                   logEvent("popup", {{"to", addressOrigin(uri)}, {"action", "dropped"}});
                   break;
               }
               return S_OK;
             }));

  // Without this the page's fullscreen fills only the control.
  listen(webview, &ICoreWebView2::add_ContainsFullScreenElementChanged,
         &ICoreWebView2::remove_ContainsFullScreenElementChanged,
         makeHandler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
             [this](ICoreWebView2* sender, IUnknown*) -> HRESULT {
               BOOL on = FALSE;
               if (SUCCEEDED(sender->get_ContainsFullScreenElement(&on)) && pageFullscreen_)
                 pageFullscreen_(on != FALSE);
               return S_OK;
             }));
}

void webviewHost::onPageFullscreen(std::function<void(bool)> run) { pageFullscreen_ = std::move(run); }
void webviewHost::onOpenOutside(std::function<void(std::string_view)> open) { openOutside_ = std::move(open); }

}  // namespace qm
