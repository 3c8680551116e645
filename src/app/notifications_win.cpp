#include "app/notifications_win.h"

#include <utility>

#include "app/notifications.h"
#include "ground/diag.h"
#include "ground/identity.h"
#include "ground/logline.h"
#include "ground/msgbox.h"
#include "i18n/messages.h"

namespace qm {
namespace {

bool askPlayer(HWND owner, const char* key, unsigned flags) {
  const bool yes = messageBox(tr(key), productName, MB_YESNO | flags, owner) == IDYES;
  logEvent("question", {{"key", key}, {"answer", yes ? "yes" : "no"}});
  return yes;
}

// The taskbar button flashes until the window comes to the front, where there is a button (not
// while the window is hidden in the tray) and the window is not in front already.
bool flashTaskbarButton(HWND hwnd) {
  if (!IsWindowVisible(hwnd) || GetForegroundWindow() == hwnd) return false;
  FLASHWINFO flash{sizeof flash, hwnd, FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
  FlashWindowEx(&flash);
  return true;
}

}  // namespace

gameNotifications::gameNotifications(view& v, appShell& shell, commandSink& next)
    : view_(v), shell_(shell), next_(next), limit_(notificationBurst, notificationIntervalMs) {
  view_.onPermissionAsk([this](askedPermission kind) { return decide(kind); });
  view_.onNotification([this](std::shared_ptr<pageNotification> n) { show(n); });
}

gameNotifications::~gameNotifications() {
  view_.onPermissionAsk(nullptr);
  view_.onNotification(nullptr);
}

void gameNotifications::run(UINT command) {
  if (command != cmdNotifications) return next_.run(command);
  shell_.prefs.Notifications = !shell_.prefs.Notifications.value_or(false);
  shell_.savePrefs();
  logEvent("notifications", {{"allowed", *shell_.prefs.Notifications ? "yes" : "no"}});
}

bool gameNotifications::checked(UINT command) const {
  return command == cmdNotifications ? shell_.prefs.Notifications.value_or(false) : next_.checked(command);
}

// Notifications are asked about once and the answer kept; the microphone and the camera every
// time, with No as the default.
bool gameNotifications::decide(askedPermission kind) {
  switch (kind) {
    case askedPermission::notifications:
      if (!shell_.prefs.Notifications) {
        shell_.prefs.Notifications = askPlayer(shell_.hwnd, msg::notificationsAsk, MB_ICONINFORMATION);
        shell_.savePrefs();
      }
      return *shell_.prefs.Notifications;
    case askedPermission::microphone: return askPlayer(shell_.hwnd, msg::microphoneAsk, MB_ICONWARNING | MB_DEFBUTTON2);
    case askedPermission::camera: return askPlayer(shell_.hwnd, msg::cameraAsk, MB_ICONWARNING | MB_DEFBUTTON2);
  }
  return false;
}

// One balloon at a time: a newer one replaces it, and the page hears that the older one closed.
// A click shows the window as Open does.
void gameNotifications::show(const std::shared_ptr<pageNotification>& n) {
  const std::string origin = addressOrigin(n->origin), tag = tagForLog(n->tag);
  auto note = [&](const char* action, const char* flash = "no") {
    logEvent("notification", {{"origin", origin}, {"tag", tag}, {"action", action}, {"flash", flash}});
  };
  // The player turned them off after the page was allowed: the page's permission lasts as long
  // as its document.
  if (!shell_.prefs.Notifications.value_or(false)) return note("off");
  if (!limit_.take(GetTickCount64())) return note("limited");
  const balloonWords words = notificationBalloon(n->title, n->body, productName);
  auto showing = std::make_shared<bool>(false);
  trayBalloon balloon{words.title, words.text, n->silent,
                      [this, n, showing] {
                        *showing = false;
                        shell_.show();
                        n->reportClicked();
                        n->reportClosed();
                      },
                      [n, showing] {
                        if (std::exchange(*showing, false)) n->reportClosed();
                      }};
  if (!shell_.showBalloon(std::move(balloon))) return note("failed");
  *showing = true;
  n->reportShown();
  // The page closed it itself: it needs no word back.
  n->onPageClose([this, showing] {
    if (std::exchange(*showing, false)) shell_.removeBalloon();
  });
  note("shown", flashTaskbarButton(shell_.hwnd) ? "yes" : "no");
}

void forgetGrantedPermissions(appShell& shell) {
  if (!shell.prefs.Notifications) return;
  shell.prefs.Notifications.reset();
  shell.savePrefs();
}

}  // namespace qm
