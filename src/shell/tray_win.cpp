// The tray icon, its one-time balloon and the tray menu.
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

struct menuEntry {
  UINT id;
  const char* key;  // null for the separator
};
constexpr menuEntry menuEntries[] = {{cmdOpen, "open"},
                                     {cmdMini, "mini"},
                                     {cmdFull, "full"},
                                     {cmdHide, "hide"},
                                     {0, nullptr},
                                     // Save diagnostics, with a separator of its own
                                     {cmdSaveDiagnostics, "saveDiagnostics"},
                                     {0, nullptr},
                                     {cmdQuit, "quit"}};

}  // namespace

void appShell::tray(DWORD message, std::string_view title, std::string_view text) {
  NOTIFYICONDATAW d = trayTemplate;
  d.hWnd = hwnd;
  d.hIcon = icon;
  d.cbSize = sizeof d;
  copyU16(d.szTip, productName);
  if (!text.empty()) {
    d.uFlags |= NIF_INFO;
    d.dwInfoFlags = NIIF_USER;
    copyU16(d.szInfoTitle, title);
    copyU16(d.szInfo, text);
  }
  QM_NOTE_BOOL(Shell_NotifyIconW(message, &d));
}

// The menu is gone before its command runs, so a command that re-enters the shell (quit
// destroys the window from in here) never meets a live menu.
void appShell::menu() {
  HMENU popup = CreatePopupMenu();
  const bool miniOn = mini, fullOn = fullscreenOn();
  for (const menuEntry& e : menuEntries) {
    UINT flags = MF_STRING;
    if (!e.key) flags = MF_SEPARATOR;
    if (e.id == cmdQuit && !updateItem.empty()) AppendMenuW(popup, MF_STRING, cmdUpdate, u16(updateItem));
    if ((e.id == cmdMini && miniOn) || (e.id == cmdFull && fullOn)) flags |= MF_CHECKED;
    AppendMenuW(popup, flags, e.id, e.key ? static_cast<const wchar_t*>(u16(tr(e.key))) : nullptr);
  }
  SetMenuDefaultItem(popup, cmdOpen, FALSE);
  POINT at{};
  GetCursorPos(&at);
  SetForegroundWindow(hwnd);
  const UINT command = UINT(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0,
                                           hwnd, nullptr));
  // Without this the menu may not close when the user clicks outside it.
  PostMessageW(hwnd, WM_NULL, 0, 0);
  DestroyMenu(popup);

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
    case cmdSaveDiagnostics:
      if (onSaveDiagnostics) onSaveDiagnostics();
      break;
    case cmdFull:
      if (mini) toggleMini();
      toggleFullscreen(hwnd);
      rememberFull(fullscreenOn());
      show();
      break;
    default: break;
  }
}

}  // namespace qm
