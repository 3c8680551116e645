// What a page may have beyond its document: the permissions it asks for, decided by the program
// and never by a prompt of the runtime's, and the file a player drops on the window, which must
// not replace the game.
#include "ground/diag.h"
#include "ground/logline.h"
#include "webview/host_win.h"
#include "webview/permission_rules.h"

namespace qm {
namespace {

static_assert(permissionKinds::microphone == COREWEBVIEW2_PERMISSION_KIND_MICROPHONE &&
              permissionKinds::camera == COREWEBVIEW2_PERMISSION_KIND_CAMERA &&
              permissionKinds::notifications == COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS &&
              permissionKinds::persistentStorage == COREWEBVIEW2_PERMISSION_KIND_PERSISTENT_STORAGE);

askedPermission askedKind(int kind) {
  return kind == permissionKinds::microphone ? askedPermission::microphone
         : kind == permissionKinds::camera   ? askedPermission::camera
                                             : askedPermission::notifications;
}

// Sets the answer and logs it. Saved in the profile, an answer would stand for later requests
// and the runtime might stop asking: the tray item could no longer take back notifications, nor
// could the player refuse the microphone next time.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2permissionrequestedeventargs3#put_savesinprofile
void answer(ICoreWebView2PermissionRequestedEventArgs* args, int kind, std::string_view origin, bool allow,
            bool byPlayer) {
  if (auto args3 = queryAs<ICoreWebView2PermissionRequestedEventArgs3>(args)) QM_NOTE_HR(args3->put_SavesInProfile(FALSE));
  QM_NOTE_HR(args->put_State(allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY));
  logEvent("permission", {{"kind", permissionKindName(kind)},
                          {"origin", addressOrigin(origin)},
                          {"state", allow ? "allow" : "deny"},
                          {"by", byPlayer ? "player" : "program"}});
}

}  // namespace

// Notifications are granted only where the program shows them itself: a runtime without
// NotificationReceived would show them on its own, past the limit, the tray item and the log.
bool webviewHost::takesNotifications() {
  return notify_ && queryAs<ICoreWebView2_24>(control_.webview);
}

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#add_permissionrequested
// The request's Uri is the requesting content's, a frame's own for a frame: a frame of another
// origin is another origin.
void webviewHost::attachPermissions() {
  listen(control_.webview.Get(), &ICoreWebView2::add_PermissionRequested, &ICoreWebView2::remove_PermissionRequested,
         makeHandler<ICoreWebView2PermissionRequestedEventHandler>(
             [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
               COREWEBVIEW2_PERMISSION_KIND kind{};
               coTaskText uri;
               if (FAILED(args->get_PermissionKind(&kind))) kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
               const std::string origin = SUCCEEDED(args->get_Uri(uri.put())) ? uri.utf8() : "";
               const bool fromGame = isGameOrigin(origin, options_.gameHost, options_.startAddress);
               switch (routePermission(int(kind), fromGame, takesNotifications())) {
                 case permissionRoute::allow: answer(args, kind, origin, true, false); break;
                 case permissionRoute::deny: answer(args, kind, origin, false, false); break;
                 case permissionRoute::askPlayer: {
                   // The box opens on a later turn, never inside the runtime's event; the page
                   // waits for its answer meanwhile.
                   ComPtr<ICoreWebView2Deferral> deferral;
                   if (FAILED(args->GetDeferral(deferral.GetAddressOf())) || !deferral) {
                     answer(args, kind, origin, false, false);
                     break;
                   }
                   permissionQuestions_.push_back({int(kind), origin, hold(args), deferral, generation_});
                   dispatchToUi([this] { askNextPermission(); });
                   break;
                 }
               }
               return S_OK;
             }));

  if (options_.devMode) return;  // a developer may open a file on purpose
  // The view goes to a file dropped on a page that does not take it; a game that takes dropped
  // files gets them before that, so drops stay allowed.
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2controller4#put_allowexternaldrop
  listen(control_.webview.Get(), &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
         makeHandler<ICoreWebView2NavigationStartingEventHandler>(
             [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
               coTaskText uri;
               if (FAILED(args->get_Uri(uri.put())) || !uri) return S_OK;
               if (!isStrayFileNavigation(uri.utf8(), options_.startAddress)) return S_OK;
               QM_NOTE_HR(args->put_Cancel(TRUE));
               logEvent("navigationCancelled", {{"to", addressOrigin(uri.utf8())}});
               return S_OK;
             }));
}

// One question at a time: a request that comes while a box is open waits for the next turn
// after it. The page of a view closed since (a restarted browser) is gone: nobody is asked.
void webviewHost::askNextPermission() {
  if (askingPermission_ || permissionQuestions_.empty()) return;
  permissionQuestion q = std::move(permissionQuestions_.front());
  permissionQuestions_.pop_front();
  askingPermission_ = true;
  bool allow = false;
  try {
    allow = q.generation == generation_ && permissionAsk_ && permissionAsk_(askedKind(q.kind));
  } catch (...) {
    catchNote("permission question");
  }
  askingPermission_ = false;
  answer(q.args.Get(), q.kind, q.origin, allow, q.generation == generation_);
  QM_NOTE_HR(q.deferral->Complete());
  if (!permissionQuestions_.empty()) dispatchToUi([this] { askNextPermission(); });
}

void webviewHost::onPermissionAsk(std::function<bool(askedPermission)> ask) { permissionAsk_ = std::move(ask); }

}  // namespace qm
