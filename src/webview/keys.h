#pragma once
// The program's own keys, decided natively before the page sees them: pure, so the table of
// keys is tested without a window.
#include <cstdint>

namespace qm {

enum class shortcut { none, fullscreen, mini, reload, home, screenshot };

// One key event as the browser reports it, with the modifiers held at the time.
struct keyPress {
  bool down = true;     // a key-down or system-key-down; ups are never ours
  bool repeat = false;  // auto-repeat: the key was already down
  std::uint32_t vk = 0;
  std::uint32_t scanCode = 0;
  bool extended = false;
  bool ctrl = false, alt = false, shift = false;
};

struct keyDecision {
  shortcut action = shortcut::none;
  bool handled = false;  // the browser and the page never see the key
};

// F11 (any modifiers) and Alt+Enter toggle fullscreen; Ctrl+Shift+M (the M position, whatever
// the layout) the mini window; F5 and Ctrl+R reload (never with Alt). An auto-repeat of any of
// them is swallowed and does nothing. Alt+Home loads the first document again. F12 alone takes a
// screenshot, outside developer mode only: there it stays the browser's developer tools.
keyDecision decideKey(const keyPress& key, bool devMode = false);

}  // namespace qm
