// The controller, the web view, its settings and web messages: no browser, but the window, the
// calls and the events that a host sees from the real runtime.
#include <algorithm>
#include <map>
#include <cwchar>
#include <cstdint>
#include <utility>
#include <vector>

#include "fnv1a.h"
#include "requests.h"
#include "standin.h"
#include "text/utf.h"
#include "webview/diag_win.h"  // the IID of the failure's newer arguments

namespace standin {
namespace {

// What the runtime answers once its controller has been closed: "After running Close, all
// methods fail and event handlers stop running" (the same after a browser process exit, which
// moves the view to the closed state).
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2controller#close
// The reference names no code; the stand-in answers HRESULT_FROM_WIN32(ERROR_INVALID_STATE),
// the code the runtime reports for a closed view.
const HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// The object behind a window of ours, stored at WM_NCCREATE from CreateWindowExW's last argument.
template <class T> T* windowOwner(HWND w, UINT msg, LPARAM lp) {
  if (msg == WM_NCCREATE)
    SetWindowLongPtrW(w, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  return reinterpret_cast<T*>(GetWindowLongPtrW(w, GWLP_USERDATA));
}

class webMessageArgs : public qm::comObject<ICoreWebView2WebMessageReceivedEventArgs> {
public:
  webMessageArgs(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return copyOut(value, source_); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    std::u16string json = qm::toUtf16(nlohmann::json(utf8(text_)).dump());
    return copyOut(value, std::wstring(json.begin(), json.end()));
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override { return copyOut(value, text_); }

  static HRESULT copyOut(LPWSTR* out, std::wstring_view text) {
    if (!out) return E_POINTER;
    *out = coTaskCopy(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

private:
  std::wstring source_, text_;
};

// The runtime's crash report of a failure: the test's fields, in the reference's order.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2crashreport
class crashReport : public qm::comObject<ICoreWebView2CrashReport> {
public:
  // bucket, report id, exception code, faulting module, its version, fault offset, report time
  // (a FILETIME count); the numbers in decimal or 0x hex.
  explicit crashReport(std::vector<std::wstring> f) : f_(std::move(f)) { f_.resize(7); }
  HRESULT STDMETHODCALLTYPE get_BucketId(LPWSTR* out) override { return text(out, 0); }
  HRESULT STDMETHODCALLTYPE get_CrashReportId(LPWSTR* out) override { return text(out, 1); }
  HRESULT STDMETHODCALLTYPE get_ExceptionCode(UINT32* out) override { return giveOut(out, UINT32(number(2))); }
  HRESULT STDMETHODCALLTYPE get_FaultingModuleName(LPWSTR* out) override { return text(out, 3); }
  HRESULT STDMETHODCALLTYPE get_FaultingModuleVersion(LPWSTR* out) override { return text(out, 4); }
  HRESULT STDMETHODCALLTYPE get_FaultOffset(UINT64* out) override { return giveOut(out, UINT64(number(5))); }
  HRESULT STDMETHODCALLTYPE get_ReportTime(UINT64* out) override { return giveOut(out, UINT64(number(6))); }

private:
  HRESULT text(LPWSTR* out, std::size_t i) {
    if (!out) return E_POINTER;
    *out = coTaskCopy(f_[i]);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  unsigned long long number(std::size_t i) const { return std::wcstoull(f_[i].c_str(), nullptr, 0); }
  std::vector<std::wstring> f_;
};

// A process's failure, with what newer runtimes add about it: the test's request text is
// "kind", "kind;reason;exit code;process description", or that and the crash report's fields,
// ";"-separated, when the runtime wrote one.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2processfailedeventargs4
// Every version of the arguments is answered; the failing module's path
// (ICoreWebView2ProcessFailedEventArgs3) is not implemented.
class processFailedArgs : public qm::comObject<ICoreWebView2ProcessFailedEventArgs4> {
public:
  explicit processFailedArgs(const std::wstring& request) {
    std::vector<std::wstring> f;
    for (std::size_t at = 0;;) {
      const std::size_t semi = request.find(L';', at);
      f.push_back(request.substr(at, semi - at));
      if (semi == std::wstring::npos) break;
      at = semi + 1;
    }
    kind_ = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(_wtoi(f[0].c_str()));
    if (f.size() > 1) reason_ = static_cast<COREWEBVIEW2_PROCESS_FAILED_REASON>(_wtoi(f[1].c_str()));
    if (f.size() > 2) exitCode_ = _wtoi(f[2].c_str());
    if (f.size() > 3) description_ = f[3];
    if (f.size() > 4) report_ = adopt<ICoreWebView2CrashReport>(new crashReport({f.begin() + 4, f.end()}));
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ICoreWebView2ProcessFailedEventArgs) &&
        !IsEqualIID(riid, IID_ICoreWebView2ProcessFailedEventArgs2) &&
        !IsEqualIID(riid, IID_ICoreWebView2ProcessFailedEventArgs3) &&
        !IsEqualIID(riid, IID_ICoreWebView2ProcessFailedEventArgs4))
      return E_NOINTERFACE;
    *out = static_cast<ICoreWebView2ProcessFailedEventArgs4*>(this);
    AddRef();
    return S_OK;
  }
  COREWEBVIEW2_PROCESS_FAILED_KIND kind() const { return kind_; }
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* reason) override {
    if (!reason) return E_POINTER;
    *reason = reason_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* exitCode) override {
    if (!exitCode) return E_POINTER;
    *exitCode = exitCode_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) override {
    if (!description) return E_POINTER;
    *description = coTaskCopy(description_);
    return *description ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection** frames) override {
    if (!frames) return E_POINTER;
    *frames = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_FailureSourceModulePath(LPWSTR* path) override {
    if (!path) return E_POINTER;
    *path = nullptr;
    return E_NOTIMPL;
  }
  // "CrashReport is null when the failure did not produce a crash report."
  HRESULT STDMETHODCALLTYPE get_CrashReport(ICoreWebView2CrashReport** out) override {
    if (!out) return E_POINTER;
    *out = report_.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
  }

private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_{};
  COREWEBVIEW2_PROCESS_FAILED_REASON reason_ = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
  int exitCode_ = 1;
  std::wstring description_;
  ComPtr<ICoreWebView2CrashReport> report_;
};

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2contentloadingeventargs
class contentLoadingArgs : public qm::comObject<ICoreWebView2ContentLoadingEventArgs> {
public:
  contentLoadingArgs(bool errorPage, UINT64 navigation) : errorPage_(errorPage), navigation_(navigation) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override { return giveOut(out, BOOL(errorPage_)); }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return giveOut(out, navigation_); }

private:
  bool errorPage_;
  UINT64 navigation_;
};

// "The ProcessFailed event will continue to be raised every few seconds until the renderer
// process has become responsive again":
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_process_failed_kind
// The stand-in repeats every QM_STANDIN_UNRESPONSIVE_MS milliseconds (5 seconds when unset) so
// that tests need not wait as long.
UINT unresponsiveRepeatMs() {
  wchar_t v[16] = {};
  DWORD n = GetEnvironmentVariableW(L"QM_STANDIN_UNRESPONSIVE_MS", v, 16);
  int ms = n > 0 && n < 16 ? _wtoi(v) : 0;
  return ms > 0 ? UINT(ms) : 5000;
}
constexpr UINT_PTR kUnresponsiveTimer = 1;

// "The htmlContent parameter may not be larger than 2 MB (2 * 1024 * 1024 bytes) in total size":
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#navigatetostring
// The reference does not name the encoding; the stand-in counts the UTF-16 text it is given,
// the stricter of the two readings.
constexpr size_t kMaxHtmlBytes = 2 * 1024 * 1024;

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2navigationcompletedeventargs
// IsSuccess is "FALSE for a navigation that ended up in an error page (failures due to no
// network, DNS lookup failure, HTTP server responds with 4xx)". The stand-in fails a document
// whose answer (the host's, or QM_STANDIN_NETWORK's) is 400 or more, with its status code
// (ICoreWebView2NavigationCompletedEventArgs2), and one whose address does not answer, with
// CANNOT_CONNECT and status 0. Assumed: WebErrorStatus UNKNOWN for an HTTP error status, which the
// reference's list does not name.
class navigationCompletedArgs : public qm::comObject<ICoreWebView2NavigationCompletedEventArgs2> {
public:
  navigationCompletedArgs(UINT64 navigation, int status) : navigation_(navigation), status_(status) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out && IsEqualIID(riid, IID_ICoreWebView2NavigationCompletedEventArgs)) {
      *out = static_cast<ICoreWebView2NavigationCompletedEventArgs*>(this);
      AddRef();
      return S_OK;
    }
    return comObject::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override { return giveOut(out, BOOL(status_ > 0 && status_ < 400)); }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    return giveOut(out, status_ == 0 ? COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return giveOut(out, navigation_); }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* out) override { return giveOut(out, status_); }

private:
  UINT64 navigation_;
  int status_;
};

// What the network answers for an address the host does not serve: QM_STANDIN_NETWORK holds
// "prefix=status" rules, separated by commas, the first that starts the address decides; 0 is
// an address that does not answer. Everything else answers 200.
int networkAnswer(const std::wstring& uri) {
  const std::wstring rules = envVar(L"QM_STANDIN_NETWORK").value_or(L"");
  for (size_t at = 0; at < rules.size();) {
    const size_t end = std::min(rules.find(L',', at), rules.size());
    const std::wstring rule = rules.substr(at, end - at);
    const size_t eq = rule.rfind(L'=');
    if (eq != std::wstring::npos && uri.starts_with(rule.substr(0, eq))) return _wtoi(rule.c_str() + eq + 1);
    at = end + 1;
  }
  return 200;
}

// "scheme://host[:port]" of an address; the whole text when it has no authority (about:blank).
std::wstring originOf(const std::wstring& uri) {
  const size_t scheme = uri.find(L"://");
  if (scheme == std::wstring::npos) return uri;
  return uri.substr(0, std::min(uri.find(L'/', scheme + 3), uri.size()));
}

// The windows that hold an open view, and how many: the host must close one before it makes the
// next, so that two are never alive in one window. Logged when it does not.
std::map<HWND, int>& viewsIn() {
  static std::map<HWND, int> open;
  return open;
}

// Each interface the view answers, with its number. QM_STANDIN_WEBVIEW=n makes a runtime that
// answers ICoreWebView2.._n only (assumed, as for the settings: E_NOINTERFACE beyond it).
const std::pair<int, const IID*> webViewIids[] = {
    {1, &IID_ICoreWebView2},     {2, &IID_ICoreWebView2_2},   {3, &IID_ICoreWebView2_3},   {4, &IID_ICoreWebView2_4},
    {5, &IID_ICoreWebView2_5},   {6, &IID_ICoreWebView2_6},   {7, &IID_ICoreWebView2_7},   {8, &IID_ICoreWebView2_8},
    {9, &IID_ICoreWebView2_9},   {10, &IID_ICoreWebView2_10}, {11, &IID_ICoreWebView2_11}, {12, &IID_ICoreWebView2_12},
    {13, &IID_ICoreWebView2_13}, {14, &IID_ICoreWebView2_14}, {15, &IID_ICoreWebView2_15}, {16, &IID_ICoreWebView2_16},
    {17, &IID_ICoreWebView2_17}, {18, &IID_ICoreWebView2_18}, {19, &IID_ICoreWebView2_19}, {22, &IID_ICoreWebView2_22},
    {24, &IID_ICoreWebView2_24},
};

int webViewVersion() {
  const int n = _wtoi(envVar(L"QM_STANDIN_WEBVIEW").value_or(L"").c_str());
  return n > 0 ? n : 1000;
}

// The view answers every interface up to ICoreWebView2_19, for the sound (ICoreWebView2_8), the
// profile (ICoreWebView2_13) and the memory target (ICoreWebView2_19), ICoreWebView2_22 for the
// request filter with source kinds and ICoreWebView2_24 for notifications; what lies between is
// not implemented. It is built on the SDK's newest interface so that a newer
// one is offered by listing its IID above.
class webView : public qm::comObject<ICoreWebView2_29> {
  lifeLog life_{"webView"};

public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (auto [number, iid] : webViewIids) known = known || (number <= webViewVersion() && IsEqualIID(riid, *iid));
    if (!known) return E_NOINTERFACE;
    *out = static_cast<ICoreWebView2_29*>(this);
    AddRef();
    return S_OK;
  }

  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_8#put_ismuted
  // The property mutes or unmutes all of the view's audio. Each setting is logged; a new view
  // starts with sound (the reference's default is not muted).
  HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL* out) override {
    if (closed_) return kClosed;
    return giveOut(out, muted_);
  }
  HRESULT STDMETHODCALLTYPE put_IsMuted(BOOL muted) override {
    if (closed_) return kClosed;
    logLine({{"call", "put_IsMuted"}, {"value", muted != FALSE}});
    muted_ = muted ? TRUE : FALSE;
    return S_OK;
  }
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_13#get_profile
  HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (closed_) return kClosed;
    *out = newProfile(link_.userDataFolder, alive_).Detach();
    return S_OK;
  }
  // ICoreWebView2_2
  HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(ICoreWebView2WebResourceResponseReceivedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment **) override { return E_NOTIMPL; }
  // ICoreWebView2_3
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) override { return E_NOTIMPL; }
  // ICoreWebView2_4
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken) override { return E_NOTIMPL; }
  // ICoreWebView2_5
  HRESULT STDMETHODCALLTYPE add_ClientCertificateRequested(ICoreWebView2ClientCertificateRequestedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  // ICoreWebView2_6
  HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() override { return E_NOTIMPL; }
  // ICoreWebView2_7
  HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR, ICoreWebView2PrintSettings *, ICoreWebView2PrintToPdfCompletedHandler *) override { return E_NOTIMPL; }
  // ICoreWebView2_8
  HRESULT STDMETHODCALLTYPE add_IsMutedChanged(ICoreWebView2IsMutedChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged(ICoreWebView2IsDocumentPlayingAudioChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_IsDocumentPlayingAudioChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL *) override { return E_NOTIMPL; }
  // ICoreWebView2_9
  HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_IsDefaultDownloadDialogOpenChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(BOOL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT) override { return E_NOTIMPL; }
  // ICoreWebView2_10
  HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(ICoreWebView2BasicAuthenticationRequestedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_BasicAuthenticationRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  // ICoreWebView2_11
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession(LPCWSTR, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  // ICoreWebView2_12
  HRESULT STDMETHODCALLTYPE add_StatusBarTextChanged(ICoreWebView2StatusBarTextChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_StatusBarTextChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_StatusBarText(LPWSTR *) override { return E_NOTIMPL; }
  // ICoreWebView2_13: get_Profile, above
  // ICoreWebView2_14
  HRESULT STDMETHODCALLTYPE add_ServerCertificateErrorDetected(ICoreWebView2ServerCertificateErrorDetectedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ServerCertificateErrorDetected(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ClearServerCertificateErrorActions(ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler *) override { return E_NOTIMPL; }
  // ICoreWebView2_15
  HRESULT STDMETHODCALLTYPE add_FaviconChanged(ICoreWebView2FaviconChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FaviconChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_FaviconUri(LPWSTR *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFavicon(COREWEBVIEW2_FAVICON_IMAGE_FORMAT, ICoreWebView2GetFaviconCompletedHandler *) override { return E_NOTIMPL; }
  // ICoreWebView2_16
  HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings *, ICoreWebView2PrintCompletedHandler *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PrintToPdfStream(ICoreWebView2PrintSettings *, ICoreWebView2PrintToPdfStreamCompletedHandler *) override { return E_NOTIMPL; }
  // ICoreWebView2_17
  HRESULT STDMETHODCALLTYPE PostSharedBufferToScript(ICoreWebView2SharedBuffer *, COREWEBVIEW2_SHARED_BUFFER_ACCESS, LPCWSTR) override { return E_NOTIMPL; }
  // ICoreWebView2_18
  HRESULT STDMETHODCALLTYPE add_LaunchingExternalUriScheme(ICoreWebView2LaunchingExternalUriSchemeEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_LaunchingExternalUriScheme(EventRegistrationToken) override { return E_NOTIMPL; }
  // ICoreWebView2_19
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_19#put_memoryusagetargetlevel
  // A best-effort request that returns before it takes effect; scripts keep running. A new view
  // starts at the normal level (assumed: the reference names no default). Each setting is logged
  // with the level's value.
  HRESULT STDMETHODCALLTYPE get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL* out) override {
    if (closed_) return kClosed;
    return giveOut(out, memoryLevel_);
  }
  HRESULT STDMETHODCALLTYPE put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) override {
    if (closed_) return kClosed;
    if (level != COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL && level != COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW)
      return E_INVALIDARG;
    logLine({{"call", "put_MemoryUsageTargetLevel"}, {"value", static_cast<int>(level)}});
    memoryLevel_ = level;
    return S_OK;
  }
  // ICoreWebView2_20
  HRESULT STDMETHODCALLTYPE get_FrameId(UINT32 *) override { return E_NOTIMPL; }
  // ICoreWebView2_21
  HRESULT STDMETHODCALLTYPE ExecuteScriptWithResult(LPCWSTR, ICoreWebView2ExecuteScriptWithResultCompletedHandler *) override { return E_NOTIMPL; }
  // ICoreWebView2_22
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_22#addwebresourcerequestedfilterwithrequestsourcekinds
  // "API returns E_INVALIDARG if requestSourceKinds equals to zero."
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    if (closed_) return kClosed;
    if (kinds == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE) return E_INVALIDARG;
    return resources_.add(uri, context, kinds) ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS) override { return E_NOTIMPL; }
  // ICoreWebView2_23
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJsonWithAdditionalObjects(LPCWSTR, ICoreWebView2ObjectCollectionView *) override { return E_NOTIMPL; }
  // ICoreWebView2_24
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_24#add_notificationreceived
  QM_STANDIN_EVENT(NotificationReceived, ICoreWebView2NotificationReceivedEventHandler, notificationHandlers_)
  // ICoreWebView2_25
  HRESULT STDMETHODCALLTYPE add_SaveAsUIShowing(ICoreWebView2SaveAsUIShowingEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_SaveAsUIShowing(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ShowSaveAsUI(ICoreWebView2ShowSaveAsUICompletedHandler *) override { return E_NOTIMPL; }
  // ICoreWebView2_26
  HRESULT STDMETHODCALLTYPE add_SaveFileSecurityCheckStarting(ICoreWebView2SaveFileSecurityCheckStartingEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_SaveFileSecurityCheckStarting(EventRegistrationToken) override { return E_NOTIMPL; }
  // ICoreWebView2_27
  HRESULT STDMETHODCALLTYPE add_ScreenCaptureStarting(ICoreWebView2ScreenCaptureStartingEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ScreenCaptureStarting(EventRegistrationToken) override { return E_NOTIMPL; }
  // ICoreWebView2_28
  HRESULT STDMETHODCALLTYPE get_Find(ICoreWebView2Find **) override { return E_NOTIMPL; }
  // ICoreWebView2_29
  HRESULT STDMETHODCALLTYPE add_DedicatedWorkerCreated(ICoreWebView2DedicatedWorkerCreatedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_DedicatedWorkerCreated(EventRegistrationToken) override { return E_NOTIMPL; }


  // Creates the view's child window in parent and the message-only window that tests send
  // web messages to, both on the calling (UI) thread.
  webView(HWND parent, browserLink link) : link_(std::move(link)), parent_(parent) {
    static unsigned count = 0;
    const std::string number = std::to_string(++count);
    page_ = "page " + number;
    scripts_ = "scripts " + number;
    results_ = "results " + number;
    if (++viewsIn()[parent_] > 1)
      logLine({{"call", "twoViewsInOneWindow"}, {"parent", std::uint64_t(reinterpret_cast<std::uintptr_t>(parent_))}});
    view_ = CreateWindowExW(0, windowClass(L"QuillmarshStandInView", viewProc), nullptr,
                            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr, module(), this);
    messages_ = CreateWindowExW(0, windowClass(L"QuillmarshStandIn", messageProc), nullptr, 0, 0, 0, 0, 0,
                                HWND_MESSAGE, nullptr, module(), this);
    if (link_.watch)
      link_.watch([this, alive = alive_](COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        if (!*alive) return;
        ComPtr<webView> self(this);
        raiseProcessFailed(std::to_wstring(int(kind)));
      });
  }
  ~webView() override { close(); }

  HWND viewWindow() const { return view_; }
  bool closed() const { return closed_; }
  bool allowExternalDrop = true;  // the controller's AllowExternalDrop
  void close() {
    if (closed_) return;
    closed_ = true;
    *alive_ = false;
    --viewsIn()[parent_];
    answer();
    messageHandlers_.clear();
    startingHandlers_.clear();
    permissionHandlers_.clear();
    notificationHandlers_.clear();
    notifications_.clear();
    loadingHandlers_.clear();
    completedHandlers_.clear();
    failedHandlers_.clear();
    popupHandlers_.clear();
    fullscreenHandlers_.clear();
    resources_.handlers.clear();
    if (view_) DestroyWindow(view_);
    if (messages_) DestroyWindow(messages_);
    if (link_.closed) link_.closed();
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (closed_) return kClosed;
    *out = settings_.Get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (closed_) return kClosed;
    return webMessageArgs::copyOut(uri, source_);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (inInputSyncCall()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
    if (!uri) return E_INVALIDARG;
    if (closed_) return kClosed;
    logLine({{"call", "Navigate"}, {"uri", utf8(uri)}, {"scriptsAdded", scriptsAdded_}, {"scriptsReady", scriptsReady_}});
    const std::wstring wasSource = source_, wasDocument = document_;
    show(uri, uri);
    loadLater(true, wasSource, wasDocument);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    if (inInputSyncCall()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
    if (!html) return E_INVALIDARG;
    if (closed_) return kClosed;
    if (std::wcslen(html) * sizeof(wchar_t) > kMaxHtmlBytes) {
      logLine({{"call", "NavigateToString"}, {"refused", "E_INVALIDARG"}});
      return E_INVALIDARG;
    }
    std::string bytes = utf8(html);
    logLine({{"call", "NavigateToString"},
             {"length", bytes.size()},
             {"fnv1a64", fnv1a64Hex(bytes)},
             {"scriptsAdded", scriptsAdded_},
             {"scriptsReady", scriptsReady_}});
    // "The origin of the new page is about:blank", and so its source, also in web messages:
    // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#navigatetostring
    show(L"about:blank", L"boot page (" + std::to_wstring(bytes.size()) + L" bytes)");
    loadLater();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!script) return E_INVALIDARG;
    if (closed_) return kClosed;
    logLine({{"call", "AddScriptToExecuteOnDocumentCreated"}, {"script", utf8(script)}});
    std::wstring id = std::to_wstring(++scriptsAdded_);
    // Applied asynchronously: the script is certain to run in a document only for navigations
    // after its completion, which comes on a later turn of the loop. Navigations log how many
    // scripts were ready. https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#addscripttoexecuteondocumentcreated
    // The completion carries an error code: with QM_STANDIN_SCRIPTS_FAIL set, every script
    // completes with QM_STANDIN_FAILURE and is never added (the reference names no such codes).
    const bool fails = GetEnvironmentVariableW(L"QM_STANDIN_SCRIPTS_FAIL", nullptr, 0) > 0;
    later(scripts_, [self = ComPtr<webView>(this), h = ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(handler), id, fails] {
      if (self->closed_) return;
      if (fails) {
        if (h) h->Invoke(failureCode(), nullptr);
        return;
      }
      ++self->scriptsReady_;
      if (h) h->Invoke(S_OK, id.c_str());
    });
    return S_OK;
  }
  // Runs in the current top-level document; the completion comes later with the result as JSON
  // ("null" for a script without one, as the stand-in runs none).
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#executescript
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (inInputSyncCall()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
    if (!script) return E_INVALIDARG;
    if (closed_) return kClosed;
    nlohmann::ordered_json line{{"call", "ExecuteScript"}, {"script", utf8(script)}};
    if (hung_) line["hung"] = true;
    logLine(line);
    // A hung page (request::pageHangs) never runs it: the completion does not come.
    if (handler && !hung_) later(results_, [h = hold(handler)] { h->Invoke(S_OK, L"null"); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    return post("PostWebMessageAsJson", "json", json);
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    return post("PostWebMessageAsString", "message", message);
  }
  QM_STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, messageHandlers_)

  // Raised first for each navigation to an address (not for a page given as a string, whose
  // reported address the reference leaves open); the host may cancel it.
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#add_navigationstarting
  QM_STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, startingHandlers_)
  // Raised for each new document, before its scripts run; not for a navigation within the
  // same document. https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#add_contentloading
  QM_STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, loadingHandlers_)
  QM_STANDIN_NO_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  QM_STANDIN_NO_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  // Raised when a document has loaded, after ContentLoading.
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#add_navigationcompleted
  QM_STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, completedHandlers_)
  QM_STANDIN_NO_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  QM_STANDIN_NO_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  QM_STANDIN_NO_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#add_permissionrequested
  QM_STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permissionHandlers_)
  QM_STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, failedHandlers_)
  QM_STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, popupHandlers_)
  QM_STANDIN_NO_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#add_containsfullscreenelementchanged
  QM_STANDIN_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler,
                   fullscreenHandlers_)
  QM_STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resources_.handlers)
  QM_STANDIN_NO_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#capturepreview
  // The picture is written to the stream, then the completion comes on a later turn. The method
  // fails before the first ContentLoading (the reference names no code; the stand-in answers
  // HRESULT_FROM_WIN32(ERROR_INVALID_STATE)). The stand-in writes a PNG of its placeholder at the
  // view's size for either format. Assumed where the reference is silent: a view the system does
  // not draw (its window hidden or minimised) never completes, nor does any capture while a test
  // asks so (request::capturesHang).
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream* stream,
                                           ICoreWebView2CapturePreviewCompletedHandler* handler) override {
    if (inInputSyncCall()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
    if (!stream || !handler) return E_INVALIDARG;
    if (closed_) return kClosed;
    logLine({{"call", "CapturePreview"}, {"format", static_cast<int>(format)}});
    if (navigations_ == 0) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    const HWND top = view_ ? GetAncestor(view_, GA_ROOT) : nullptr;
    if (capturesHang_ || !top || !IsWindowVisible(view_) || IsIconic(top)) return S_OK;
    later([self = ComPtr<webView>(this), s = hold(stream), h = hold(handler)] {
      if (self->closed_) return;
      RECT r{};
      if (self->view_) GetClientRect(self->view_, &r);
      const HRESULT hr = writePlaceholderPng(SIZE{r.right - r.left, r.bottom - r.top}, self->document_, s.Get());
      logLine({{"call", "CapturePreviewCompleted"}, {"hr", static_cast<std::uint32_t>(hr)}});
      h->Invoke(hr);
    });
    return S_OK;
  }
  // Reloads the current document. https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#reload
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (inInputSyncCall()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
    if (closed_) return kClosed;
    logLine({{"call", "Reload"}, {"uri", utf8(source_)}});
    loadLater(true, source_, document_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR,
                                                       ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return E_NOTIMPL;
  }
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#get_browserprocessid
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* out) override {
    if (closed_) return kClosed;
    return giveOut(out, UINT32(link_.browserId ? link_.browserId() : 0));
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR,
                                                             ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#get_containsfullscreenelement
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* out) override {
    return closed_ ? kClosed : giveOut(out, BOOL(fullscreenElement_));
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (closed_) return kClosed;
    return resources_.add(uri, context) ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR,
                                                             const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    return E_NOTIMPL;
  }

private:
  HRESULT post(const char* call, const char* field, LPCWSTR text) {
    if (inInputSyncCall()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
    if (!text) return E_INVALIDARG;
    if (closed_) return kClosed;
    logLine({{"call", call}, {field, utf8(text)}});
    return S_OK;
  }

  void show(std::wstring source, std::wstring document) {
    source_ = std::move(source);
    document_ = std::move(document);
    if (view_) InvalidateRect(view_, nullptr, TRUE);
  }

  // A page that posts a message runs again; so does one that a navigation or reload replaces.
  void answer() {
    if (!unresponsive_) return;
    unresponsive_ = false;
    if (messages_) KillTimer(messages_, kUnresponsiveTimer);
  }

  // The document's own request: a host that answers it gives the page its bytes, else the
  // network answers.
  void request(const std::wstring& source) {
    if (std::optional<webResources::served> served = resources_.request(this, source, false)) {
      answer_ = served->status;
      show(source, source + L" (served by the host: " + std::to_wstring(served->status) + L", " +
                       std::to_wstring(served->bytes) + L" bytes)");
    } else {
      answer_ = networkAnswer(source);
      if (answer_ != 200) show(source, source + L" (answered " + std::to_wstring(answer_) + L")");
    }
  }

  // The new document starts loading on a later turn, as the runtime's navigation events come. A
  // navigation to an address (starting) raises NavigationStarting first, then makes its request;
  // one the host cancels leaves the document it replaced (was).
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/concepts/navigation-events
  void loadLater(bool starting = false, std::wstring wasSource = {}, std::wstring wasDocument = {}) {
    answer();
    answer_ = 200;
    later(page_, [self = ComPtr<webView>(this), source = source_, starting, wasSource, wasDocument] {
      if (self->closed_) return;
      if (starting) {
        if (!self->startNavigation(source, false)) return self->show(wasSource, wasDocument);
        self->request(source);
      }
      self->raiseContentLoading(source, self->answer_ == 0);
    });
  }
  bool startNavigation(const std::wstring& uri, bool userInitiated) {
    return closed_ || raiseNavigationStarting(static_cast<ICoreWebView2*>(this), startingHandlers_, uri, userInitiated, navigations_ + 1);
  }

  // Assumed, where the reference is silent: with external drops allowed (the default), a file
  // dropped on a page that does not take it opens as a navigation to its address, the player's
  // own; with drops not allowed, nothing happens.
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2controller4#put_allowexternaldrop
  void dropFile(const std::wstring& path) {
    if (closed_) return;
    logLine({{"call", "fileDropped"}, {"path", utf8(path)}, {"allowed", allowExternalDrop}});
    if (!allowExternalDrop) return;
    const std::wstring uri = fileAddress(path);
    if (!startNavigation(uri, true)) return;
    answer();
    show(uri, uri);
    raiseContentLoading(uri, false);
  }
  // A new document, which replaces a hung one.
  void raiseContentLoading(const std::wstring& source, bool errorPage) {
    if (closed_) return;
    hung_ = false;
    logLine({{"call", "ContentLoading"}, {"uri", utf8(source)}, {"errorPage", errorPage}});
    ComPtr<ICoreWebView2ContentLoadingEventArgs> args = adopt(new contentLoadingArgs(errorPage, ++navigations_));
    loadingHandlers_.raise(static_cast<ICoreWebView2*>(this), args.Get());
    later(page_, [self = ComPtr<webView>(this), navigation = navigations_, status = answer_] {
      if (self->closed_) return;
      logLine({{"call", "NavigationCompleted"}, {"status", status}});
      ComPtr<ICoreWebView2NavigationCompletedEventArgs> done = adopt<ICoreWebView2NavigationCompletedEventArgs>(new navigationCompletedArgs(navigation, status));
      self->completedHandlers_.raise(static_cast<ICoreWebView2*>(self.Get()), done.Get());
    });
  }

  // A frame of the page loads uri. The older request filter serves the top document and frames
  // of its own origin; frames of another origin reach the host only through a filter of
  // ICoreWebView2_22 that names documents among its source kinds, and run in a renderer of
  // their own site.
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_22
  void loadFrame(const std::wstring& uri) {
    if (closed_) return;
    const bool otherOrigin = originOf(uri) != originOf(source_);
    if (otherOrigin && link_.frameSite) link_.frameSite(originOf(uri));
    if (!resources_.request(this, uri, otherOrigin)) logLine({{"call", "FrameLoaded"}, {"uri", utf8(uri)}, {"otherOrigin", otherOrigin}});
  }

  void raiseWebMessage(const std::wstring& text) {
    if (closed_) return;
    answer();
    logLine({{"call", "WebMessageReceived"}, {"message", utf8(text)}});
    ComPtr<ICoreWebView2WebMessageReceivedEventArgs> args = adopt(new webMessageArgs(source_, text));
    messageHandlers_.raise(static_cast<ICoreWebView2*>(this), args.Get());
  }

  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_process_failed_kind
  // A browser process exit moves the web view to the closed state before the event; a render
  // process exit leaves the view on an error page; an unresponsive renderer changes nothing.
  // The other kinds are recovered by the runtime itself and raise the event only.
  void raiseProcessFailed(const std::wstring& request) {
    ComPtr<processFailedArgs> args = adopt(new processFailedArgs(request));
    const COREWEBVIEW2_PROCESS_FAILED_KIND kind = args->kind();
    if (closed_) return;
    logLine({{"call", "ProcessFailed"}, {"kind", static_cast<int>(kind)}});
    auto handlers = failedHandlers_;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      if (link_.failed) link_.failed();
      close();
    }
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
      answer();
      show(source_, L"error page (renderer ended)");
      later(page_, [self = ComPtr<webView>(this), source = source_] { self->raiseContentLoading(source, true); });
    }
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE && !unresponsive_ && messages_) {
      unresponsive_ = true;
      SetTimer(messages_, kUnresponsiveTimer, unresponsiveRepeatMs(), nullptr);
    }
    handlers.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.Get()));
  }

  static LRESULT CALLBACK viewProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = windowOwner<webView>(w, msg, lp);
    switch (msg) {
      case WM_ERASEBKGND: return 1;  // WM_PAINT covers every pixel
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        RECT area;
        GetClientRect(w, &area);
        paintPlaceholder(dc, area, self ? self->document_ : std::wstring());
        EndPaint(w, &ps);
        return 0;
      }
      case WM_DESTROY:
        // The controller should be closed while its parent window still exists; this shows
        // whether it was. https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2controller#close
        logLine({{"call", "viewWindowDestroyed"}, {"closedFirst", self && self->closed_}});
        break;
      case WM_NCDESTROY:
        unwatchKeys(w);
        if (self) self->view_ = nullptr;  // also when the parent goes first
        break;
    }
    return DefWindowProcW(w, msg, wp, lp);
  }

  static LRESULT CALLBACK messageProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = windowOwner<webView>(w, msg, lp);
    if (msg == WM_COPYDATA && self) {
      auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      std::wstring text;
      if (data->lpData) text.assign(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
      return self->takeRequest(data->dwData, std::move(text));
    }
    if (msg == WM_TIMER && wp == kUnresponsiveTimer && self) {
      if (self->unresponsive_) self->raiseProcessFailed(std::to_wstring(int(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)));
      return 0;
    }
    if (msg == WM_NCDESTROY && self) self->messages_ = nullptr;
    return DefWindowProcW(w, msg, wp, lp);
  }

  // A test's request (requests.h). The sender is released at once; what the page does happens
  // later, as in the browser, in the order the requests came.
  BOOL takeRequest(ULONG_PTR kind, std::wstring text) {
    ComPtr<webView> self(this);
    switch (kind) {
      case request::webMessage:
        later(page_, [self, text] { self->raiseWebMessage(text); });
        return TRUE;
      // The page went there by itself (a redirect, a script). Web messages report "the URI of
      // the document that sent" them:
      // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2webmessagereceivedeventargs#get_source
      case request::pageSource:
        later(page_, [self, text] {
          if (!self->startNavigation(text, false)) return;
          self->answer();
          self->answer_ = 200;
          self->show(text, text);
          self->raiseContentLoading(text, false);
        });
        return TRUE;
      case request::newWindow:
      case request::unrequestedWindow:
        later(page_, [self, text, user = kind == request::newWindow] {
          if (!self->closed_) raiseNewWindowRequested(self.Get(), self->popupHandlers_, text, user);
        });
        return TRUE;
      case request::fullscreenElement:
        later(page_, [self, on = text == L"1"] { self->setFullscreenElement(on); });
        return TRUE;
      case request::processFailed:
        later(page_, [self, text] { self->raiseProcessFailed(text); });
        return TRUE;
      case request::frame:
        later(page_, [self, text] { self->loadFrame(text); });
        return TRUE;
      case request::notification:
        later(page_, [self, text] {
          if (!self->closed_)
            self->notifications_.push_back(raiseNotificationReceived(self.Get(), self->notificationHandlers_, text));
        });
        return TRUE;
      case request::closeNotification:
        later(page_, [self, text] {
          if (!self->closed_) closeFromPage(self->notifications_, text);
        });
        return TRUE;
      case request::permission:
        later(page_, [self, text] {
          if (!self->closed_) raisePermissionRequested(self.Get(), self->permissionHandlers_, text);
        });
        return TRUE;
      case request::fileDropped:
        later(page_, [self, text] { self->dropFile(text); });
        return TRUE;
      case request::pageHangs:
        later(page_, [self, on = text == L"1"] {
          self->hung_ = on;
          logLine({{"call", "pageHangs"}, {"value", on}});
        });
        return TRUE;
      case request::capturesHang:
        later(page_, [self, on = text == L"1"] { self->capturesHang_ = on; });
        return TRUE;
    }
    return FALSE;
  }

  void setFullscreenElement(bool on) {
    if (closed_ || on == fullscreenElement_) return;
    fullscreenElement_ = on;
    logLine({{"call", "ContainsFullScreenElementChanged"}, {"value", on}});
    fullscreenHandlers_.raise(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
  }

  browserLink link_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once closed
  webResources resources_;
  HWND view_ = nullptr;
  HWND messages_ = nullptr;
  bool closed_ = false;
  ComPtr<ICoreWebView2Settings> settings_ = newSettings();
  std::wstring source_ = L"about:blank";
  std::wstring document_ = L"no document";
  unsigned scriptsAdded_ = 0;
  unsigned scriptsReady_ = 0;
  // The channels of its events (schedule.cpp): the page's, in the order the page makes them; the
  // completions of added scripts; the results of run scripts.
  std::string page_, scripts_, results_;
  HWND parent_;
  int answer_ = 200;  // what the current document's address answered
  eventHandlers<ICoreWebView2WebMessageReceivedEventHandler> messageHandlers_;
  eventHandlers<ICoreWebView2ProcessFailedEventHandler> failedHandlers_;
  eventHandlers<ICoreWebView2NewWindowRequestedEventHandler> popupHandlers_;
  eventHandlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> fullscreenHandlers_;
  eventHandlers<ICoreWebView2ContentLoadingEventHandler> loadingHandlers_;
  eventHandlers<ICoreWebView2NavigationCompletedEventHandler> completedHandlers_;
  eventHandlers<ICoreWebView2NavigationStartingEventHandler> startingHandlers_;
  eventHandlers<ICoreWebView2PermissionRequestedEventHandler> permissionHandlers_;
  eventHandlers<ICoreWebView2NotificationReceivedEventHandler> notificationHandlers_;
  std::vector<ComPtr<ICoreWebView2Notification>> notifications_;  // the page's, for it to close
  BOOL muted_ = FALSE;
  bool fullscreenElement_ = false;
  bool unresponsive_ = false;  // reported again on a timer until the page answers
  UINT64 navigations_ = 0;
  COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL memoryLevel_ = COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;
  bool hung_ = false;          // the page's scripts never complete, until a new document comes
  bool capturesHang_ = false;  // pictures never complete
};

// The controller answers ICoreWebView2Controller and ICoreWebView2Controller4, for external
// drops; the interfaces between are not implemented.
class controller : public qm::comObject<ICoreWebView2Controller4> {
  lifeLog life_{"controller"};

public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ICoreWebView2Controller) &&
        !IsEqualIID(riid, IID_ICoreWebView2Controller4))
      return E_NOINTERFACE;
    *out = static_cast<ICoreWebView2Controller4*>(this);
    AddRef();
    return S_OK;
  }
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2controller4#put_allowexternaldrop
  // TRUE by default; each setting is logged.
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* out) override { return read(out, BOOL(view_->allowExternalDrop)); }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override {
    if (view_->closed()) return kClosed;
    logLine({{"call", "put_AllowExternalDrop"}, {"value", allow != FALSE}});
    view_->allowExternalDrop = allow != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL) override { return E_NOTIMPL; }
  QM_STANDIN_NO_EVENT(RasterizationScaleChanged, ICoreWebView2RasterizationScaleChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE) override { return E_NOTIMPL; }

  controller(HWND parent, browserLink link) : parent_(parent), view_(adopt(new webView(parent, std::move(link)))) {
    if (HWND w = view_->viewWindow()) watchKeys(w, [this](ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
      keyHandlers_.raise(static_cast<ICoreWebView2Controller*>(this), args);
      BOOL handled = FALSE;
      return SUCCEEDED(args->get_Handled(&handled)) && handled;
    });
  }
  // Releasing the last reference closes the view, as the real controller does.
  ~controller() override { close(); }

  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2controller#put_isvisible
  // A view made invisible hides its window (and the runtime lowers its work); the stand-in
  // logs each change so that a test sees when the host hides the view.
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override { return read(out, visible_); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (view_->closed()) return kClosed;
    logLine({{"call", "put_IsVisible"}, {"value", visible != FALSE}});
    visible_ = visible ? TRUE : FALSE;
    if (HWND w = view_->viewWindow()) ShowWindow(w, visible_ ? SW_SHOWNA : SW_HIDE);
    return S_OK;
  }
  // The view's rectangle in its parent's client area, in physical pixels as the host gives it.
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2controller#put_bounds
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override { return read(out, bounds_); }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    if (view_->closed()) return kClosed;
    logLine({{"call", "put_Bounds"}, {"left", r.left}, {"top", r.top}, {"right", r.right}, {"bottom", r.bottom}});
    bounds_ = r;
    if (HWND w = view_->viewWindow())
      SetWindowPos(w, nullptr, r.left, r.top, std::max(0L, r.right - r.left), std::max(0L, r.bottom - r.top),
                   SWP_NOZORDER | SWP_NOACTIVATE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* out) override { return read(out, zoom_); }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    if (view_->closed()) return kClosed;
    if (!(zoom > 0)) return E_INVALIDARG;
    zoom_ = zoom;
    return S_OK;
  }
  // Gives the view the keyboard focus; the stand-in's view is a window of this thread, so
  // it takes the focus at once. https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2controller#movefocus
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    if (view_->closed()) return kClosed;
    logLine({{"call", "MoveFocus"}, {"reason", static_cast<int>(reason)}});
    if (HWND w = view_->viewWindow()) SetFocus(w);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override { return read(out, parent_); }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    if (view_->closed()) return kClosed;
    if (!IsWindow(parent)) return E_INVALIDARG;
    parent_ = parent;
    if (HWND w = view_->viewWindow()) SetParent(w, parent);
    return S_OK;
  }
  // The host calls this when its window moves, so that the runtime's pop-ups follow; the
  // stand-in has none and only logs it.
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2controller#notifyparentwindowpositionchanged
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    if (view_->closed()) return kClosed;
    logLine({{"call", "NotifyParentWindowPositionChanged"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    logLine({{"call", "Close"}});
    close();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (view_->closed()) return kClosed;
    *out = view_.Get();
    (*out)->AddRef();
    return S_OK;
  }

  QM_STANDIN_NO_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)
  QM_STANDIN_NO_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
  QM_STANDIN_NO_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler)
  QM_STANDIN_NO_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler)
  QM_STANDIN_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler, keyHandlers_)
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }

private:
  void close() {
    if (HWND w = view_->viewWindow()) unwatchKeys(w);
    keyHandlers_.clear();
    view_->close();
  }
  template <class T> HRESULT read(T* out, const T& value) const {
    if (!out) return E_POINTER;
    if (view_->closed()) return kClosed;
    *out = value;
    return S_OK;
  }

  HWND parent_;
  ComPtr<webView> view_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
  double zoom_ = 1.0;
  eventHandlers<ICoreWebView2AcceleratorKeyPressedEventHandler> keyHandlers_;
};

}  // namespace

HRESULT createController(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler,
                         browserLink link) {
  logLine({{"call", "CreateCoreWebView2Controller"},
           {"parent", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(parent))}});
  if (!handler) return E_POINTER;
  if (!IsWindow(parent)) return E_INVALIDARG;
  // The reference asks hosts to try again from a new environment after a failed creation, and
  // names a quick close and reopen as a cause that fails once (0x800700AA); "once" is per process:
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment#createcorewebview2controller
  static bool failedOnce = false;
  bool fails = currentMode() == mode::controllerFails;
  if (currentMode() == mode::controllerFailsOnce && !failedOnce) fails = failedOnce = true;
  // Completions come later on the calling thread, through its message loop, never inside the
  // call: the reference's threading model has every handler run on the UI thread that made the call:
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/concepts/threading-model
  // The reference has the WebView made as a child of parentWindow (page above); the stand-in adds
  // that child before this call returns, as the runtime does, and a parent that goes first takes
  // it along.
  ComPtr<ICoreWebView2Controller> made;
  if (!fails) {
    if (link.opened) link.opened();
    made = adopt<ICoreWebView2Controller>(new controller(parent, std::move(link)));
  }
  laterAfter(startDelayMs(), "controller", [h = hold(handler), parent, fails, made] {
    // A parent window that went first aborts the creation (E_ABORT). The reference page above
    // does not list this code; it is what the runtime is reported to give, assumed here.
    if (fails || !IsWindow(parent)) {
      h->Invoke(fails ? failureCode() : E_ABORT, nullptr);
      return;
    }
    h->Invoke(S_OK, made.Get());
  });
  return S_OK;
}

}  // namespace standin
