// What a page asks of the host beyond its messages: a permission, a notification, and the start
// of a navigation (the only one a host can cancel), with the deferrals the host may take.
#include <cstdio>
#include <cwchar>

#include "standin.h"

namespace standin {
namespace {

// What a notification's refused reports and an attempt to unset Handled return.
const HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// A field the test left out reads as empty. "origin<TAB>title" alone thus gives an empty body, an
// empty tag and a notification that is not silent.
std::wstring field(const std::vector<std::wstring>& fields, std::size_t i) {
  return i < fields.size() ? fields[i] : std::wstring();
}

// A deferral: the event's outcome is read once the host completes it, not when its handler
// returns. Completing twice does nothing more.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2deferral
class deferral : public qm::comObject<ICoreWebView2Deferral> {
public:
  explicit deferral(std::function<void()> done) : done_(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    // The callback is taken out before it runs, so a Complete called from within it finds nothing
    // to do. Taking it out also drops its reference to the event's arguments when Complete
    // returns, even if the host keeps the deferral.
    if (auto done = std::exchange(done_, nullptr)) done();
    return S_OK;
  }

private:
  std::function<void()> done_;
};

// The event's outcome, read once the handlers have returned, or once the deferral a handler
// took is completed (which keeps the arguments alive until then): Self::decided runs once.
template <class Self> class deferredOutcome {
public:
  // The raise functions call this after the handlers. With a deferral taken, the decision is left
  // to its Complete.
  void handlersReturned() {
    if (!deferred_) once();
  }

protected:
  HRESULT newDeferral(ICoreWebView2Deferral** out) {
    if (!out) return E_POINTER;
    // Set for good, even if the deferral completes inside the handler: the outcome is then decided
    // at that moment, and handlersReturned adds nothing. With several deferrals the first one
    // completed decides.
    deferred_ = true;
    *out = new deferral([self = ComPtr<Self>(static_cast<Self*>(this))] { self->once(); });
    return S_OK;
  }
  bool deferred() const { return deferred_; }

private:
  void once() {
    // The flag is set before decided() runs, so a second deferral or a nested call cannot log the
    // outcome twice. The cast needs Self to be the class that derives from this template.
    if (!std::exchange(decided_, true)) static_cast<Self*>(this)->decided();
  }
  bool deferred_ = false, decided_ = false;
};

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2permissionrequestedeventargs
// The state starts as default ("use default browser behavior, which normally prompts users");
// SavesInProfile starts TRUE.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2permissionrequestedeventargs3
// The request from a page is never user-initiated here (a game asks from its own script).
class permissionArgs : public qm::comObject<ICoreWebView2PermissionRequestedEventArgs3>,
                       public deferredOutcome<permissionArgs> {
public:
  permissionArgs(std::wstring origin, int kind) : origin_(std::move(origin)), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = coTaskCopy(origin_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* out) override {
    return giveOut(out, COREWEBVIEW2_PERMISSION_KIND(kind_));
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return giveOut(out, BOOL(FALSE)); }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* out) override { return giveOut(out, state_); }
  // Takes any value without a range check; decided() deals with those it has no name for.
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    state_ = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return newDeferral(out); }
  // Handled is stored and read back, but plays no part in what decided() logs.
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return giveOut(out, handled_); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled_ = value ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* out) override { return giveOut(out, saves_); }
  HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL value) override {
    saves_ = value ? TRUE : FALSE;
    return S_OK;
  }

  // Called through deferredOutcome, so the state logged is the one that stood when the handlers
  // returned or the deferral completed, not the first one set.
  void decided() {
    static constexpr const char* states[] = {"default", "allow", "deny"};
    logLine({{"call", "PermissionRequested"},
             {"kind", kind_},
             {"origin", utf8(origin_)},
             {"state", unsigned(state_) < 3 ? states[state_] : "?"},
             {"savesInProfile", saves_ != FALSE},
             {"deferred", deferred()}});
    // Left at its default, the request goes to the runtime's own prompt.
    if (state_ == COREWEBVIEW2_PERMISSION_STATE_DEFAULT) logLine({{"call", "RuntimePermissionPrompt"}, {"kind", kind_}});
  }

private:
  std::wstring origin_;
  int kind_;
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  BOOL handled_ = FALSE, saves_ = TRUE;
};

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2notification
// The reports fail with HRESULT_FROM_WIN32(ERROR_INVALID_STATE) unless the host set Handled, and
// a click or a close also before the notification was reported shown. CloseRequested is the page
// closing it (notification.close()), after which no report is needed.
class notification : public qm::comObject<ICoreWebView2Notification> {
public:
  notification(std::wstring title, std::wstring body, std::wstring tag, bool silent)
      : title_(std::move(title)), body_(std::move(body)), tag_(std::move(tag)), silent_(silent) {}
  // Public because notificationArgs sets it; the three reports below check it.
  bool handled = false;
  const std::wstring& tag() const { return tag_; }
  // False once the page has closed the notification or a ReportClosed was accepted; closeFromPage
  // skips such a notification.
  bool open() const { return !closed_; }
  // Unlike the host's reports, the page's close does not depend on Handled or on the notification
  // having been shown.
  void closeFromPage() {
    if (closed_) return;
    // Set before the handlers run, so a handler that leads back here does not raise the event
    // again.
    closed_ = true;
    logLine({{"call", "Notification.CloseRequested"}, {"tag", utf8(tag_)}});
    // The event carries no arguments, so the handlers get null in their place.
    closeHandlers_.raise(static_cast<ICoreWebView2Notification*>(this), static_cast<IUnknown*>(nullptr));
  }

  QM_STANDIN_EVENT(CloseRequested, ICoreWebView2NotificationCloseRequestedEventHandler, closeHandlers_)
  HRESULT STDMETHODCALLTYPE ReportShown() override { return report("ReportShown", handled, shown_); }
  // A click leaves no state behind, so the flag that report() sets is thrown away. Clicks can be
  // reported repeatedly, also after a close.
  HRESULT STDMETHODCALLTYPE ReportClicked() override {
    bool unused = false;
    return report("ReportClicked", handled && shown_, unused);
  }
  // Once accepted, this marks the notification closed without raising CloseRequested, which is for
  // the page's own close.
  HRESULT STDMETHODCALLTYPE ReportClosed() override { return report("ReportClosed", handled && shown_, closed_); }
  HRESULT STDMETHODCALLTYPE get_Body(LPWSTR* out) override { return text(out, body_); }
  HRESULT STDMETHODCALLTYPE get_Direction(COREWEBVIEW2_TEXT_DIRECTION_KIND* out) override {
    return giveOut(out, COREWEBVIEW2_TEXT_DIRECTION_KIND_DEFAULT);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* out) override { return text(out, L""); }
  HRESULT STDMETHODCALLTYPE get_Tag(LPWSTR* out) override { return text(out, tag_); }
  HRESULT STDMETHODCALLTYPE get_IconUri(LPWSTR* out) override { return text(out, L""); }
  HRESULT STDMETHODCALLTYPE get_Title(LPWSTR* out) override { return text(out, title_); }
  HRESULT STDMETHODCALLTYPE get_BadgeUri(LPWSTR* out) override { return text(out, L""); }
  HRESULT STDMETHODCALLTYPE get_BodyImageUri(LPWSTR* out) override { return text(out, L""); }
  HRESULT STDMETHODCALLTYPE get_ShouldRenotify(BOOL* out) override { return giveOut(out, BOOL(FALSE)); }
  HRESULT STDMETHODCALLTYPE get_RequiresInteraction(BOOL* out) override { return giveOut(out, BOOL(FALSE)); }
  HRESULT STDMETHODCALLTYPE get_IsSilent(BOOL* out) override { return giveOut(out, BOOL(silent_)); }
  HRESULT STDMETHODCALLTYPE get_Timestamp(double* out) override { return giveOut(out, 0.0); }
  // No vibration pattern is a success with a count of zero and a null array, so the host has
  // nothing to free.
  HRESULT STDMETHODCALLTYPE GetVibrationPattern(UINT32* count, UINT64** pattern) override {
    if (!count || !pattern) return E_POINTER;
    *count = 0;
    *pattern = nullptr;
    return S_OK;
  }

private:
  // Logs refused reports as well, with accepted false, and changes the flag only when the report
  // is allowed. With Handled set, ReportClicked before ReportShown finds shown_ false and fails;
  // after ReportShown it succeeds.
  HRESULT report(const char* name, bool allowed, bool& flag) {
    logLine({{"call", std::string("Notification.") + name}, {"tag", utf8(tag_)}, {"accepted", allowed}});
    if (!allowed) return kInvalidState;
    flag = true;
    return S_OK;
  }
  static HRESULT text(LPWSTR* out, std::wstring_view value) {
    if (!out) return E_POINTER;
    *out = coTaskCopy(value);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  std::wstring title_, body_, tag_;
  bool silent_;
  bool shown_ = false, closed_ = false;
  eventHandlers<ICoreWebView2NotificationCloseRequestedEventHandler> closeHandlers_;
};

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2notificationreceivedeventargs
// Handled takes effect once the handlers have returned, or once a deferral is completed; left
// unset, the runtime shows the notification in its own default UI. It cannot be unset once set.
class notificationArgs : public qm::comObject<ICoreWebView2NotificationReceivedEventArgs>,
                         public deferredOutcome<notificationArgs> {
public:
  // The notification is shared, not copied: the host, these arguments and the caller of
  // raiseNotificationReceived see the same state.
  notificationArgs(std::wstring origin, ComPtr<notification> n)
      : origin_(std::move(origin)), notification_(std::move(n)) {}
  HRESULT STDMETHODCALLTYPE get_SenderOrigin(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = coTaskCopy(origin_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_Notification(ICoreWebView2Notification** out) override {
    if (!out) return E_POINTER;
    *out = notification_.Get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    // Only going from set to unset is refused. FALSE on a notification not yet handled and a
    // repeated TRUE both succeed.
    if (!value && notification_->handled) return kInvalidState;
    // Kept on the notification rather than here, because its reports need it after these arguments
    // are gone.
    notification_->handled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return giveOut(out, BOOL(notification_->handled)); }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return newDeferral(out); }

  void decided() {
    logLine({{"call", "NotificationReceived"},
             {"origin", utf8(origin_)},
             {"tag", utf8(notification_->tag())},
             {"handled", notification_->handled}});
    // Left unhandled, the notification is the runtime's to show, and the log gets a second line
    // for it.
    if (!notification_->handled) logLine({{"call", "RuntimeNotificationShown"}, {"tag", utf8(notification_->tag())}});
  }

private:
  std::wstring origin_;
  ComPtr<notification> notification_;
};

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2navigationstartingeventargs
// Request headers are not implemented; the navigation is never a redirect here.
class navigationStartingArgs : public qm::comObject<ICoreWebView2NavigationStartingEventArgs> {
public:
  navigationStartingArgs(std::wstring uri, bool userInitiated, UINT64 id)
      : uri_(std::move(uri)), userInitiated_(userInitiated), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = coTaskCopy(uri_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return giveOut(out, BOOL(userInitiated_)); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override { return giveOut(out, BOOL(FALSE)); }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return giveOut(out, cancel_); }
  // The last value set before the handlers return counts, so a later handler can undo an earlier
  // one's cancel.
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancel_ = cancel ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return giveOut(out, id_); }
  // For raiseNavigationStarting, which reads it right after the handlers: this event has no
  // deferral to wait for.
  bool cancelled() const { return cancel_ != FALSE; }

private:
  std::wstring uri_;
  bool userInitiated_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

// Fields of a test's request, split at tabs.
std::vector<std::wstring> tabFields(const std::wstring& text) {
  std::vector<std::wstring> out;
  std::size_t at = 0;
  for (;;) {
    // Empty fields are kept, so positions stay fixed: "a<TAB><TAB>b" gives "a", "" and "b". An
    // empty text gives one empty field.
    const std::size_t tab = text.find(L'\t', at);
    // For the last field tab is npos, and the huge count that results is cut by substr to the end
    // of the text.
    out.push_back(text.substr(at, tab - at));
    if (tab == std::wstring::npos) return out;
    at = tab + 1;
  }
}

}  // namespace

// The request holds the origin and the kind's number. The arguments go through the handlers, then
// handlersReturned logs the outcome, or leaves that to a deferral that keeps them alive after this
// returns.
void raisePermissionRequested(ICoreWebView2* sender,
                              eventHandlers<ICoreWebView2PermissionRequestedEventHandler>& handlers,
                              const std::wstring& request) {
  const auto fields = tabFields(request);
  // A missing or non-numeric kind becomes 0.
  ComPtr<permissionArgs> args = adopt(new permissionArgs(field(fields, 0), _wtoi(field(fields, 1).c_str())));
  handlers.raise(sender, static_cast<ICoreWebView2PermissionRequestedEventArgs*>(args.Get()));
  args->handlersReturned();
}

// Returns the notification whether or not the host handled it, and possibly before a deferral has
// decided that, so that the caller can later have the page close it through closeFromPage.
ComPtr<ICoreWebView2Notification> raiseNotificationReceived(
    ICoreWebView2* sender, eventHandlers<ICoreWebView2NotificationReceivedEventHandler>& handlers,
    const std::wstring& request) {
  const auto fields = tabFields(request);
  ComPtr<notification> n =
      adopt(new notification(field(fields, 1), field(fields, 2), field(fields, 3), field(fields, 4) == L"1"));
  // The first field goes to the arguments, as the origin belongs to the event; the others describe
  // the notification itself.
  ComPtr<notificationArgs> args = adopt(new notificationArgs(field(fields, 0), n));
  handlers.raise(sender, static_cast<ICoreWebView2NotificationReceivedEventArgs*>(args.Get()));
  args->handlersReturned();
  return n;
}

// Closes at most one notification and leaves the list as it is. The entries must come from
// raiseNotificationReceived, because they are cast to the concrete class. False means that no open
// notification has the tag.
bool closeFromPage(std::vector<ComPtr<ICoreWebView2Notification>>& live, const std::wstring& tag) {
  // Goes from the back, where the newest is if the list is filled in order. If the last of two
  // with the same tag is already closed, the one before it is closed instead.
  for (auto it = live.rbegin(); it != live.rend(); ++it) {
    auto* n = static_cast<notification*>(it->Get());
    if (n->tag() != tag || !n->open()) continue;
    n->closeFromPage();
    return true;
  }
  return false;
}

// True means the navigation may go on. The log line is written after the handlers so that it can
// tell whether they cancelled.
bool raiseNavigationStarting(ICoreWebView2* sender, eventHandlers<ICoreWebView2NavigationStartingEventHandler>& handlers,
                             const std::wstring& uri, bool userInitiated, UINT64 navigation) {
  ComPtr<navigationStartingArgs> args = adopt(new navigationStartingArgs(uri, userInitiated, navigation));
  handlers.raise(sender, static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.Get()));
  logLine({{"call", "NavigationStarting"}, {"uri", utf8(uri)}, {"cancelled", args->cancelled()}});
  return !args->cancelled();
}

// Assumed, as the browser writes it: file:/// and the path with forward slashes, its UTF-8 bytes
// percent-encoded except letters, digits and -._~/:
std::wstring fileAddress(const std::wstring& path) {
  std::wstring out = L"file:///";
  // Works on UTF-8 bytes, so one character may give several escapes: U+00E9 becomes %C3%A9. The
  // bytes must be unsigned, or those above 127 would turn negative and print as more than two
  // digits.
  for (unsigned char c : utf8(path)) {
    if (c == '\\') c = '/';
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/' || c == ':') {
      out += wchar_t(c);
    } else {
      // Room for the percent sign, two digits and the terminator, which is enough as a byte never
      // needs more than two hex digits.
      wchar_t hex[4];
      std::swprintf(hex, 4, L"%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace standin
