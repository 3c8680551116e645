#include "webview/keys.h"

namespace qm {
namespace {

constexpr std::uint32_t vkReturn = 0x0D, vkHome = 0x24, vkF5 = 0x74, vkF11 = 0x7A, vkF12 = 0x7B;
// The scan code of the key in the M position of a PC keyboard (the page's "KeyM").
constexpr std::uint32_t scanM = 0x32;

shortcut shortcutOf(const keyPress& k, bool devMode) {
  if (k.vk == vkF11) return shortcut::fullscreen;
  if (k.vk == vkF12 && !devMode && !k.ctrl && !k.alt && !k.shift) return shortcut::screenshot;
  if (k.vk == vkReturn && k.alt && !k.ctrl && !k.shift) return shortcut::fullscreen;
  // Injected input may carry no scan code; its virtual key is all there is.
  const bool mPosition = k.scanCode == 0 ? k.vk == 'M' : k.scanCode == scanM && !k.extended;
  if (mPosition && k.ctrl && k.shift && !k.alt) return shortcut::mini;
  if (k.vk == vkHome && k.alt && !k.ctrl && !k.shift) return shortcut::home;
  if (!k.alt && (k.vk == vkF5 || (k.vk == 'R' && k.ctrl))) return shortcut::reload;
  return shortcut::none;
}

}  // namespace

keyDecision decideKey(const keyPress& key, bool devMode) {
  if (!key.down) return {};
  const shortcut s = shortcutOf(key, devMode);
  if (s == shortcut::none) return {};
  return {key.repeat ? shortcut::none : s, true};
}

}  // namespace qm
