// The game's notifications, taken from the runtime so that the program shows them itself (the
// runtime's own would bypass the program's limit, its tray item and its log).
#include <memory>
#include <utility>

#include "ground/diag.h"
#include "ground/logline.h"
#include "webview/host_win.h"
#include "webview/permission_rules.h"

namespace qm {
namespace {

// One notification of the page, and the runtime's object behind it.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2notification
class runtimeNotification final : public pageNotification {
public:
  explicit runtimeNotification(ComPtr<ICoreWebView2Notification> n) : notification_(std::move(n)) {
    coTaskText text;
    BOOL quiet = FALSE;
    if (SUCCEEDED(notification_->get_Title(text.put()))) title = text.utf8();
    if (SUCCEEDED(notification_->get_Body(text.put()))) body = text.utf8();
    if (SUCCEEDED(notification_->get_Tag(text.put()))) tag = text.utf8();
    silent = SUCCEEDED(notification_->get_IsSilent(&quiet)) && quiet;
  }
  // The runtime refuses a report out of order (ERROR_INVALID_STATE); a closed view refuses all.
  void reportShown() override { QM_NOTE_HR(notification_->ReportShown()); }
  void reportClicked() override { QM_NOTE_HR(notification_->ReportClicked()); }
  void reportClosed() override { QM_NOTE_HR(notification_->ReportClosed()); }
  // The registration goes with this object, so the handler never outlives what it calls.
  void onPageClose(std::function<void()> run) override {
    pageClosed_ = std::move(run);
    closeRequested_ = listen(notification_.Get(), &ICoreWebView2Notification::add_CloseRequested,
                             &ICoreWebView2Notification::remove_CloseRequested,
                             makeHandler<ICoreWebView2NotificationCloseRequestedEventHandler>(
                                 [this](ICoreWebView2Notification*, IUnknown*) -> HRESULT {
                                   if (pageClosed_) pageClosed_();
                                   return S_OK;
                                 }));
  }

private:
  ComPtr<ICoreWebView2Notification> notification_;
  std::function<void()> pageClosed_;
  eventToken closeRequested_;
};

}  // namespace

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_24#add_notificationreceived
// Every notification is Handled, so the runtime never shows one by itself: the game's go to the
// program, any other origin's (which never gets the permission here) go nowhere.
// The sender must be the game's origin exactly: scheme, host and port.
void webviewHost::attachNotifications() {
  auto webview24 = queryAs<ICoreWebView2_24>(control_.webview);
  if (!webview24) return;
  listen(webview24.Get(), &ICoreWebView2_24::add_NotificationReceived, &ICoreWebView2_24::remove_NotificationReceived,
         makeHandler<ICoreWebView2NotificationReceivedEventHandler>(
             [this](ICoreWebView2*, ICoreWebView2NotificationReceivedEventArgs* args) -> HRESULT {
               QM_NOTE_HR(args->put_Handled(TRUE));
               coTaskText sender;
               const std::string origin = SUCCEEDED(args->get_SenderOrigin(sender.put())) ? sender.utf8() : "";
               if (!notify_ || !isGameOrigin(origin, options_.gameHost, options_.startAddress)) {
                 logEvent("notification", {{"origin", addressOrigin(origin)}, {"action", "refused"}});
                 return S_OK;
               }
               ComPtr<ICoreWebView2Notification> n;
               if (FAILED(args->get_Notification(n.GetAddressOf())) || !n) return S_OK;
               auto notification = std::make_shared<runtimeNotification>(std::move(n));
               notification->origin = origin;
               // Shown on a later turn: Handled takes effect once this handler has returned.
               dispatchToUi([this, notification] {
                 if (notify_) notify_(notification);
               });
               return S_OK;
             }));
}

void webviewHost::onNotification(std::function<void(std::shared_ptr<pageNotification>)> show) {
  notify_ = std::move(show);
}

}  // namespace qm
