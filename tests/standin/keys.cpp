// Keys typed into the view. The real browser's windows belong to another process, so its keys
// never pass through the host's message loop; the host hears of them only through
// AcceleratorKeyPressed, raised before the browser's own shortcuts and the page see the key:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2controller#add_acceleratorkeypressed
// Here the view window lives on the host's thread, so a message hook takes its key messages out
// of the thread's queue before the host's loop (IsDialogMessage, TranslateMessage) sees them.
#include <algorithm>
#include <vector>

#include "standin.h"

namespace standin {
namespace {

// The event's arguments, fixed at the moment of the key message:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2acceleratorkeypressedeventargs
class keyArgs : public qm::comObject<ICoreWebView2AcceleratorKeyPressedEventArgs> {
public:
  explicit keyArgs(const MSG& m) : msg_(m) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* out) override {
    return giveOut(out, kindOf(msg_.message));
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* out) override { return giveOut(out, UINT(msg_.wParam)); }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* out) override { return giveOut(out, INT(msg_.lParam)); }
  // The fields of the message's lParam, as WM_KEYDOWN documents them.
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* out) override {
    const auto lp = static_cast<UINT32>(msg_.lParam);
    return giveOut(out, COREWEBVIEW2_PHYSICAL_KEY_STATUS{lp & 0xFFFF, (lp >> 16) & 0xFF, BOOL((lp >> 24) & 1),
                                                         BOOL((lp >> 29) & 1), BOOL((lp >> 30) & 1),
                                                         BOOL((lp >> 31) & 1)});
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return giveOut(out, handled_); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    handled_ = handled ? TRUE : FALSE;
    return S_OK;
  }

  static COREWEBVIEW2_KEY_EVENT_KIND kindOf(UINT message) {
    switch (message) {
      case WM_KEYUP: return COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
      case WM_SYSKEYDOWN: return COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN;
      case WM_SYSKEYUP: return COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
      default: return COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    }
  }

private:
  MSG msg_;
  BOOL handled_ = FALSE;
};

// The reference's rule: Ctrl or Alt held, or a key that types no character; Escape always; "a
// few specific keys are never accelerators, such as Shift". It names no other exception, so
// only the Shift keys are left out here.
bool isAccelerator(const MSG& m) {
  const auto vk = UINT(m.wParam);
  if (vk == VK_SHIFT || vk == VK_LSHIFT || vk == VK_RSHIFT) return false;
  if (vk == VK_ESCAPE || m.message == WM_SYSKEYDOWN || m.message == WM_SYSKEYUP) return true;
  if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) return true;
  return MapVirtualKeyW(vk, MAPVK_VK_TO_CHAR) == 0;
}

struct watchedView {
  HWND view;
  std::function<bool(ICoreWebView2AcceleratorKeyPressedEventArgs*)> raise;
};
thread_local std::vector<watchedView> watched;
thread_local int inKeyEvent = 0;
thread_local HHOOK hook = nullptr;

void deliver(const watchedView& w, MSG& m) {
  const char* kind[] = {"keyDown", "keyUp", "systemKeyDown", "systemKeyUp"};
  const int k = keyArgs::kindOf(m.message);
  if (isAccelerator(m)) {
    ComPtr<keyArgs> args = adopt(new keyArgs(m));
    ++inKeyEvent;
    bool handled = w.raise(args.Get());
    --inKeyEvent;
    logLine({{"call", "AcceleratorKeyPressed"}, {"kind", kind[k]}, {"vk", UINT(m.wParam)}, {"handled", handled}});
    if (handled) return;
  }
  // Not taken by the host: the page gets the key; what the page does not use (Alt+F4, say) the
  // browser passes on to the system. The reference says nothing of this last step; the stand-in
  // assumes the default handling of its own window.
  logLine({{"call", "PageKey"}, {"kind", kind[k]}, {"vk", UINT(m.wParam)}});
  DefWindowProcW(m.hwnd, m.message, m.wParam, m.lParam);
}

LRESULT CALLBACK keyHook(int code, WPARAM removed, LPARAM lp) {
  auto* m = reinterpret_cast<MSG*>(lp);
  const bool key = m->message == WM_KEYDOWN || m->message == WM_KEYUP || m->message == WM_SYSKEYDOWN ||
                   m->message == WM_SYSKEYUP;
  if (code == HC_ACTION && removed == PM_REMOVE && key) {
    for (const watchedView& w : std::vector<watchedView>(watched)) {
      if (m->hwnd != w.view && !IsChild(w.view, m->hwnd)) continue;
      MSG taken = *m;
      m->message = WM_NULL;  // the host's loop never sees it
      deliver(w, taken);
      break;
    }
  }
  return CallNextHookEx(nullptr, code, removed, lp);
}

}  // namespace

void watchKeys(HWND view, std::function<bool(ICoreWebView2AcceleratorKeyPressedEventArgs*)> raise) {
  if (!hook) hook = SetWindowsHookExW(WH_GETMESSAGE, keyHook, nullptr, GetCurrentThreadId());
  watched.push_back({view, std::move(raise)});
}

void unwatchKeys(HWND view) {
  std::erase_if(watched, [&](const watchedView& w) { return w.view == view; });
  if (watched.empty() && hook) {
    UnhookWindowsHookEx(hook);
    hook = nullptr;
  }
}

// In windowed mode the event is synchronous: until the handler returns (or sets Handled), the
// browser process waits, and the handler's cross-process calls fail with
// RPC_E_CANTCALLOUT_ININPUTSYNCCALL, so hosts do their work after it.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2controller#add_acceleratorkeypressed
bool inInputSyncCall() { return inKeyEvent > 0; }

}  // namespace standin
