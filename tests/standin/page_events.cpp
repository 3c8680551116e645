// Events a test raises in the page: a request for a new window, and the page's element
// entering or leaving fullscreen.
#include "standin.h"

namespace standin {
namespace {

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2newwindowrequestedeventargs
// The host here never defers its decision and reads no window features: both are not
// implemented. IsUserInitiated is TRUE for a request the player's click made and FALSE for one
// the page made by itself: "the popup blocker is disabled for WebView so the app can use this
// flag to block non-user initiated popups".
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2newwindowrequestedeventargs#get_isuserinitiated
class newWindowArgs : public qm::comObject<ICoreWebView2NewWindowRequestedEventArgs> {
public:
  newWindowArgs(std::wstring uri, bool userInitiated) : uri_(std::move(uri)), userInitiated_(userInitiated) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = coTaskCopy(uri_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    newWindow_ = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    *out = newWindow_.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return giveOut(out, handled_); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return giveOut(out, BOOL(userInitiated_)); }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }

  bool handled() const { return handled_ != FALSE; }
  bool hasNewWindow() const { return newWindow_ != nullptr; }

private:
  std::wstring uri_;
  bool userInitiated_;
  BOOL handled_ = FALSE;
  ComPtr<ICoreWebView2> newWindow_;
};

}  // namespace

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#add_newwindowrequested
// "If either Handled or NewWindow properties are not set, the target content will be opened on
// a popup window": the stand-in logs that window instead of opening one.
void raiseNewWindowRequested(ICoreWebView2* sender, eventHandlers<ICoreWebView2NewWindowRequestedEventHandler>& handlers,
                             const std::wstring& uri, bool userInitiated) {
  ComPtr<newWindowArgs> args = adopt(new newWindowArgs(uri, userInitiated));
  handlers.raise(sender, static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.Get()));
  logLine({{"call", "NewWindowRequested"}, {"uri", utf8(uri)}, {"userInitiated", userInitiated}, {"handled", args->handled()},
           {"newWindow", args->hasNewWindow()}});
  if (!args->handled() && !args->hasNewWindow()) logLine({{"call", "RuntimePopupWindow"}, {"uri", utf8(uri)}});
}

}  // namespace standin
