// The tray icon, its one-time balloon and the tray menu.
#include <span>
#include <utility>

#include "ground/diag.h"
#include "ground/identity.h"
#include "i18n/messages.h"
#include "shell/shell.h"
#include "text/utf.h"

namespace qm {
namespace {

static_assert(sizeof(NOTIFYICONDATAW) == 976, "the full record, with balloon and GUID fields");

// Every call starts from this: the icon id, the always-present parts and the callback message.
const NOTIFYICONDATAW trayTemplate = [] {
  NOTIFYICONDATAW d{};
  d.uID = 1;
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = trayCallbackMsg;
  return d;
}();

// One row of the tray menu: a command, a separator (no key) or a submenu (sub). checked, when
// given, says whether the item shows a check mark as the menu opens.
struct menuEntry {
  UINT id;
  const char* key;
  std::span<const menuEntry> sub = {};
  bool (*checked)(const appShell&) = nullptr;
};

bool miniChecked(const appShell& shell) { return shell.mini; }
bool fullChecked(const appShell&) { return fullscreenOn(); }
template <UINT command> bool programChecked(const appShell& shell) {
  return shell.commands && shell.commands->checked(command);
}

constexpr menuEntry troubleshootingEntries[] = {
    {cmdBackToGame, msg::backToGame},
    {cmdClearCache, msg::clearCache},
    {cmdResetData, msg::resetData},
    {cmdSafeGraphics, msg::safeGraphics, {}, programChecked<cmdSafeGraphics>},
    {cmdMute, msg::mute, {}, programChecked<cmdMute>},
    {0, nullptr},
    {cmdSaveDiagnostics, msg::saveDiagnostics},
};
constexpr menuEntry menuEntries[] = {
    {cmdOpen, "open"},
    {cmdMini, "mini", {}, miniChecked},
    {cmdFull, "full", {}, fullChecked},
    {cmdHide, "hide"},
    {0, nullptr},
    {0, msg::troubleshooting, troubleshootingEntries},
    // A choice of the player's, not a repair: beside Troubleshooting rather than in it, below it
    // so that the items above keep their places.
    {cmdNotifications, msg::notifications, {}, programChecked<cmdNotifications>},
    {0, nullptr},
    {cmdQuit, "quit"},
};

// The menu as the entries say, submenus included; the update item, when there is one, just
// above Quit.
HMENU buildMenu(const appShell& shell, std::span<const menuEntry> entries) {
  HMENU menu = CreatePopupMenu();
  for (const menuEntry& e : entries) {
    if (e.id == cmdQuit && !shell.updateItem.empty()) AppendMenuW(menu, MF_STRING, cmdUpdate, u16(shell.updateItem));
    if (!e.key) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else if (!e.sub.empty()) {
      AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(buildMenu(shell, e.sub)), u16(tr(e.key)));
    } else {
      const UINT flags = MF_STRING | (e.checked && e.checked(shell) ? MF_CHECKED : 0);
      AppendMenuW(menu, flags, e.id, u16(tr(e.key)));
    }
  }
  return menu;
}

}  // namespace

void appShell::tray(DWORD message, std::string_view title, std::string_view text, bool silent) {
  NOTIFYICONDATAW d = trayTemplate;
  d.hWnd = hwnd;
  d.hIcon = icon;
  d.cbSize = sizeof d;
  // The tip says when the game's sound is off, since nothing else on screen does.
  copyU16(d.szTip, prefs.Muted ? tr(msg::trayMuted) : std::string(productName));
  if (!text.empty()) {
    d.uFlags |= NIF_INFO;
    d.dwInfoFlags = NIIF_USER | (silent ? NIIF_NOSOUND : 0);
    copyU16(d.szInfoTitle, title);
    copyU16(d.szInfo, text);
  }
  QM_NOTE_BOOL(Shell_NotifyIconW(message, &d));
}

bool appShell::showBalloon(trayBalloon b) {
  if (b.text.empty()) return false;
  std::optional<trayBalloon> replaced = std::exchange(balloon, std::nullopt);
  NOTIFYICONDATAW d = trayTemplate;
  d.cbSize = sizeof d;
  d.hWnd = hwnd;
  d.uFlags = NIF_INFO;
  d.dwInfoFlags = NIIF_USER | (b.silent ? NIIF_NOSOUND : 0);
  d.hIcon = icon;
  copyU16(d.szInfoTitle, b.title);
  copyU16(d.szInfo, b.text);
  const bool shown = QM_NOTE_BOOL(Shell_NotifyIconW(NIM_MODIFY, &d));
  if (shown) balloon = std::move(b);
  // The tray says nothing of a balloon that another one replaced: it is gone now.
  if (replaced && replaced->gone) replaced->gone();
  return shown;
}

// An empty text takes the balloon down.
void appShell::removeBalloon() {
  if (!balloon) return;
  NOTIFYICONDATAW d = trayTemplate;
  d.cbSize = sizeof d;
  d.hWnd = hwnd;
  d.uFlags = NIF_INFO;
  QM_NOTE_BOOL(Shell_NotifyIconW(NIM_MODIFY, &d));
  balloonEnded(false);
}

// Taken out first: an action may show the next balloon.
void appShell::balloonEnded(bool clicked) {
  std::optional<trayBalloon> ended = std::exchange(balloon, std::nullopt);
  if (!ended) return;
  if (clicked && ended->clicked) ended->clicked();
  if (!clicked && ended->gone) ended->gone();
}

// The menu is gone before its command runs, so a command that re-enters the shell (quit
// destroys the window from in here) never meets a live menu.
void appShell::menu() {
  HMENU popup = buildMenu(*this, menuEntries);
  SetMenuDefaultItem(popup, cmdOpen, FALSE);
  POINT at{};
  GetCursorPos(&at);
  SetForegroundWindow(hwnd);
  const UINT command = UINT(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0,
                                           hwnd, nullptr));
  // Without this the menu may not close when the user clicks outside it.
  PostMessageW(hwnd, WM_NULL, 0, 0);
  DestroyMenu(popup);  // with its submenus
  dispatch(command);
}

void appShell::dispatch(UINT command) {
  switch (command) {
    case cmdOpen: show(); break;
    case cmdMini:
      toggleMini();
      show();
      break;
    case cmdHide: hide(); break;
    case cmdQuit: DestroyWindow(hwnd); break;
    case cmdUpdate:
      if (onUpdateItem) onUpdateItem();
      break;
    case cmdFull:
      if (mini) toggleMini();
      toggleFullscreen(hwnd);
      rememberFull(fullscreenOn());
      show();
      break;
    default:
      if (command >= firstProgramCommand && command <= lastProgramCommand && commands) commands->run(command);
      break;
  }
}

}  // namespace qm
