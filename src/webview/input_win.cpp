// The keyboard stays with the page: the focus goes back into the browser control whenever the
// window gets it, and the program's own keys are taken before the browser and the page see them.
#include "webview/host_win.h"

namespace qm {
namespace {

// One key event as the runtime reports it, with the modifiers held on this thread. An event
// whose fields cannot be read counts as a key-up, which is never the program's.
keyPress readKey(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  COREWEBVIEW2_KEY_EVENT_KIND kind{};
  UINT vk = 0;
  COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
  if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&vk)) ||
      FAILED(args->get_PhysicalKeyStatus(&status)))
    return {.down = false};
  const bool system = kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN;
  keyPress k;
  k.down = system || kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
  k.repeat = status.WasKeyDown != FALSE;
  k.vk = vk;
  k.scanCode = status.ScanCode;
  k.extended = status.IsExtendedKey != FALSE;
  k.ctrl = GetKeyState(VK_CONTROL) < 0;
  k.shift = GetKeyState(VK_SHIFT) < 0;
  // A system key's own record says whether Alt was down when it was pressed.
  k.alt = GetKeyState(VK_MENU) < 0 || (system && status.IsMenuKeyDown);
  return k;
}

}  // namespace

// A press on the caption, or the default handling of an activation, gives the focus to the
// top-level window, where the page gets no keys until the player clicks into it.
void webviewHost::onFocusGained() {
  if (autofocus_ && control_.controller) focusControl();
}

// True when the activation was handled: its default handling would take the focus back from
// the control to the top-level window.
bool webviewHost::onActivated(WPARAM wp) {
  if (LOWORD(wp) == WA_INACTIVE || !autofocus_) return false;
  if (control_.controller) focusControl();
  else focusPending_ = true;
  return true;
}

// In windowed mode the browser waits while this event runs: the decision is made at once, and
// the switch itself runs on a later loop turn.
void webviewHost::attachKeys() {
  listen(control_.controller.Get(), &ICoreWebView2Controller::add_AcceleratorKeyPressed,
         &ICoreWebView2Controller::remove_AcceleratorKeyPressed,
         makeHandler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
             [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
               const keyDecision d = decideKey(readKey(args), options_.devMode);
               if (d.handled) args->put_Handled(TRUE);
               if (d.action != shortcut::none) dispatchToUi([this, s = d.action] { runShortcut(s); });
               return S_OK;
             }));
}

// Reload and home are the host's own: players use F5 to recover a stuck page and Alt+Home to
// leave one that wandered off the game, also where the browser's keys are off.
void webviewHost::runShortcut(shortcut s) {
  if (s == shortcut::reload) {
    if (control_.webview) control_.webview->Reload();
  } else if (s == shortcut::home) {
    goHome();
  } else if (shortcuts_) {
    shortcuts_(s);
  }
}

void webviewHost::onShortcut(std::function<void(shortcut)> run) { shortcuts_ = std::move(run); }

}  // namespace qm
