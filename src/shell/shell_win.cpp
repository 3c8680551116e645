// The shell record, its creation and the routing of the window's messages.
#include "shell/shell.h"

#include "ground/diag.h"
#include "ground/identity.h"
#include "i18n/messages.h"
#include "text/utf.h"

namespace qm {

appShell* currentShell = nullptr;
const SUBCLASSPROC subclassCallback = subclassFn;

std::unique_ptr<appShell> newShell(HWND hwnd, const std::string& dataDir, std::function<void(int, int)> setMin) {
  auto shell = std::make_unique<appShell>();
  shell->hwnd = hwnd;
  shell->prefsPath = prefsPathIn(dataDir);
  shell->setMin = std::move(setMin);
  shell->prefs = readPrefsFile(shell->prefsPath);
  shell->icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  shell->taskbarMsg = RegisterWindowMessageW(L"TaskbarCreated");
  shell->showMsg = RegisterWindowMessageW(u16(showMessageName));
  currentShell = shell.get();
  SetWindowSubclass(hwnd, subclassCallback, subclassId, 0);
  shell->tray(NIM_ADD, "", "");
  return shell;
}

// Normally the window is gone (and WM_DESTROY has detached the shell) before the shell is
// released; if not, detach here so that the hook never reaches a freed record.
appShell::~appShell() {
  if (currentShell == this) {
    tray(NIM_DELETE, "", "");
    RemoveWindowSubclass(hwnd, subclassCallback, subclassId);
    currentShell = nullptr;
  }
  if (icon) DestroyIcon(icon);
}

LRESULT CALLBACK subclassFn(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  // No exception may cross into the system's dispatch; a failed step passes the message on.
  try {
    if (appShell* shell = currentShell) {
      if (handleResult r = shell->handle(msg, wParam, lParam); r.handled) return r.result;
    }
  } catch (...) {
    catchNote("shell message");
  }
  return DefSubclassProc(hwnd, msg, wParam, lParam);
}

handleResult appShell::handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  const handleResult handled{0, true}, passedOn{0, false};
  if (msg == trayCallbackMsg) {
    switch (LOWORD(lParam)) {
      case WM_LBUTTONUP: show(); break;
      case WM_RBUTTONUP: menu(); break;
      case NIN_BALLOONUSERCLICK: balloonEnded(true); break;
      case NIN_BALLOONTIMEOUT:
      case NIN_BALLOONHIDE: balloonEnded(false); break;
      default: break;
    }
    return handled;
  }
  if (msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_MINIMIZE) {
    hide();
    return handled;
  }
  if (msg == WM_EXITSIZEMOVE && mini) {
    rememberMini();
    return passedOn;
  }
  if (msg == WM_DESTROY) {
    if (mini) rememberMini();
    tray(NIM_DELETE, "", "");
    RemoveWindowSubclass(hwnd, subclassCallback, subclassId);
    currentShell = nullptr;
    return passedOn;
  }
  if (taskbarMsg != 0 && msg == taskbarMsg) {
    tray(NIM_ADD, "", "");
    return passedOn;
  }
  if (showMsg != 0 && msg == showMsg) {
    show();
    return handled;
  }
  return passedOn;
}

void appShell::show() {
  if (!IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOW);
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
}

// The balloon is asked for once per data folder: the flag is written before it is shown.
void appShell::hide() {
  ShowWindow(hwnd, SW_HIDE);
  if (prefs.TipShown) return;
  prefs.TipShown = true;
  savePrefs();
  (void)showBalloon({tr("tipTitle"), tr("tip")});
}

}  // namespace qm
