#pragma once
// The game's notifications as tray balloons, and what the game may use only with the player's
// leave: the questions, the remembered answer and the tray menu's "Game notifications" item.
#include <windows.h>

#include <memory>

#include "ground/rate_limit.h"
#include "shell/shell.h"
#include "webview/host.h"

namespace qm {

// The tray menu's other commands go on to next.
class gameNotifications final : public commandSink {
public:
  gameNotifications(view& v, appShell& shell, commandSink& next);
  ~gameNotifications() override;
  gameNotifications(const gameNotifications&) = delete;
  gameNotifications& operator=(const gameNotifications&) = delete;
  void run(UINT command) override;
  bool checked(UINT command) const override;

private:
  bool decide(askedPermission kind);
  void show(const std::shared_ptr<pageNotification>& n);

  view& view_;
  appShell& shell_;
  commandSink& next_;
  rateLimit limit_;
};

// "Reset game data": the game's notifications are asked about again.
void forgetGrantedPermissions(appShell& shell);

}  // namespace qm
