#pragma once
// The native functions page script calls (qmOpenExternal, qmFullscreen and qmMini), and the
// page's other ways to the same effects: its pop-ups, the program's keys and the page's own
// element fullscreen.
#include <windows.h>

#include <functional>
#include <string_view>

namespace qm {

class view;
struct appShell;

// How often a page may open the user's browser: a few at once, then one more every 10 seconds.
// A player's clicks never come near it; a page calling in a loop gets a handful of tabs, not dozens.
inline constexpr unsigned pageOpenBurst = 5;
inline constexpr unsigned pageOpenIntervalMs = 10'000;

// Opens an http or https address a page asked for in the user's browser, within the limit above.
void openFromPage(std::string_view address);

// qmOpenExternal(address): opens the address at once (openFromPage); pop-ups that leave the
// game site go the same way.
// The self-test passes its own opener, which only records the address.
void bindOpenExternal(view& v, std::function<void(std::string_view)> open = openFromPage);
// qmFullscreen() and qmMini(): the switch is queued for the UI thread's next turn, which runs
// it before the page's promise settles, so the window has switched when the page hears back.
// F11, Alt+Enter and Ctrl+Shift+M do the same; the page's element fullscreen fills the screen.
// F12 (outside developer mode) runs screenshot.
void bindWindowFunctions(view& v, appShell& shell, HWND hwnd, std::function<void()> screenshot);
// Tells the page, through the init script's events, when the computer woke and when the window
// goes out of sight and comes back; resumed runs first on each wake.
void tellPageAboutWindow(view& v, std::function<void()> resumed);

}  // namespace qm
