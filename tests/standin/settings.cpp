// The web view's settings: every interface up to ICoreWebView2Settings9, each setter logged.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2settings9
// Each newer interface is "a continuation of" the one before and is reached from it with
// QueryInterface. The reference does not say how an older runtime answers; the stand-in assumes
// E_NOINTERFACE, as COM does for an interface an object lacks. A test makes such a runtime with
// QM_STANDIN_SETTINGS=n, which answers ICoreWebView2Settings..n only.
#include <cwchar>

#include "standin.h"

namespace standin {
namespace {

const IID* const settingsIids[] = {
    &IID_ICoreWebView2Settings,  &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
    &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
    &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8, &IID_ICoreWebView2Settings9,
};

// How many settings interfaces this runtime answers: QM_STANDIN_SETTINGS, else all of them.
int settingsVersion() {
  wchar_t v[8] = {};
  DWORD n = GetEnvironmentVariableW(L"QM_STANDIN_SETTINGS", v, 8);
  int version = n > 0 && n < 8 ? _wtoi(v) : 0;
  return version >= 1 && version <= 9 ? version : 9;
}

class settings : public qm::comObject<ICoreWebView2Settings9> {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (int i = 0; i < settingsVersion() && !known; ++i) known = IsEqualIID(riid, *settingsIids[i]);
    if (!known) return E_NOINTERFACE;
    *out = static_cast<ICoreWebView2Settings9*>(this);
    AddRef();
    return S_OK;
  }

// Defaults as the reference gives them: every flag on except the reputation check and the
// non-client region.
#define QM_STANDIN_FLAG(Name, Default)                                                              \
  BOOL Name##_ = Default;                                                                           \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { return giveOut(value, Name##_); }  \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override { return put("put_" #Name, Name##_, value); }
  QM_STANDIN_FLAG(IsScriptEnabled, TRUE)
  QM_STANDIN_FLAG(IsWebMessageEnabled, TRUE)
  QM_STANDIN_FLAG(AreDefaultScriptDialogsEnabled, TRUE)
  QM_STANDIN_FLAG(IsStatusBarEnabled, TRUE)
  QM_STANDIN_FLAG(AreDevToolsEnabled, TRUE)
  QM_STANDIN_FLAG(AreDefaultContextMenusEnabled, TRUE)
  QM_STANDIN_FLAG(IsZoomControlEnabled, TRUE)
  QM_STANDIN_FLAG(IsBuiltInErrorPageEnabled, TRUE)
  QM_STANDIN_FLAG(AreBrowserAcceleratorKeysEnabled, TRUE)
  QM_STANDIN_FLAG(IsPasswordAutosaveEnabled, FALSE)
  QM_STANDIN_FLAG(IsGeneralAutofillEnabled, TRUE)
  QM_STANDIN_FLAG(IsPinchZoomEnabled, TRUE)
  QM_STANDIN_FLAG(IsSwipeNavigationEnabled, TRUE)
  QM_STANDIN_FLAG(IsReputationCheckingRequired, TRUE)
  QM_STANDIN_FLAG(IsNonClientRegionSupportEnabled, FALSE)
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2settings#get_arehostobjectsallowed
  QM_STANDIN_FLAG(AreHostObjectsAllowed, TRUE)
#undef QM_STANDIN_FLAG
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_HiddenPdfToolbarItems(COREWEBVIEW2_PDF_TOOLBAR_ITEMS) override { return E_NOTIMPL; }

private:
  static HRESULT put(const char* call, BOOL& flag, BOOL value) {
    logLine({{"call", call}, {"value", value != FALSE}});
    flag = value ? TRUE : FALSE;
    return S_OK;
  }
};

}  // namespace

ComPtr<ICoreWebView2Settings> newSettings() {
  return adopt<ICoreWebView2Settings>(new settings);
}

}  // namespace standin
