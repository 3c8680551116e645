#pragma once
// The native functions page script calls: qmOpenExternal, qmFullscreen and qmMini.
#include <windows.h>

namespace qm {

class view;
struct appShell;

// qmOpenExternal(address): opens an http or https address in the user's browser, at once.
void bindOpenExternal(view& v);
// qmFullscreen() and qmMini(): the switch is queued for the UI thread's next turn, which runs
// it before the page's promise settles, so the window has switched when the page hears back.
void bindWindowFunctions(view& v, appShell& shell, HWND hwnd);

}  // namespace qm
