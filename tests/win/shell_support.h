#pragma once
// Reading and driving a popup menu and the tray icon from a test, in this or another process,
// and small window and file helpers shared by the shell tests.
#include <windows.h>
#include <shellapi.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ground/geometry.h"
#include "text/utf.h"
#include "winproc.h"

namespace qm {
// Failures show rectangles as coordinates rather than bytes.
inline void PrintTo(const rect& r, std::ostream* os) { *os << '(' << r.L << ", " << r.T << ", " << r.R << ", " << r.B << ')'; }
}  // namespace qm

namespace qmtest {

struct MenuItem {
  UINT id = 0, type = 0, state = 0;
  std::wstring text;
  std::vector<MenuItem> sub;  // a submenu's items
};

// The open popup menu (class #32768) of process pid, or null when none opens within ms.
inline HWND waitForPopupMenu(DWORD pid, DWORD ms = 10000) { return waitForWindow(pid, L"#32768", ms); }

inline std::vector<MenuItem> readMenu(HMENU menu) {
  std::vector<MenuItem> items;
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{sizeof info};
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU;
    info.dwTypeData = text;
    info.cch = 256;
    GetMenuItemInfoW(menu, i, TRUE, &info);
    items.push_back({info.wID, info.fType, info.fState, text, info.hSubMenu ? readMenu(info.hSubMenu) : std::vector<MenuItem>{}});
  }
  return items;
}
// Under Wine a menu handle is only valid in the process that made the menu.
inline std::vector<MenuItem> readMenu(HWND menuWindow) {
  return readMenu(reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0)));
}

// Keys must be posted, and paced, for the menu's own loop to take them.
inline void postKey(HWND w, UINT vk) {
  PostMessageW(w, WM_KEYDOWN, vk, 1);
  Sleep(150);
  PostMessageW(w, WM_KEYUP, vk, 0xC0000001);
  Sleep(150);
}

// Chooses the nth command (1-based, separators not counted) of an open menu with the keyboard,
// or the subNth command of the submenu there: Right opens a submenu on its first item. The menu
// loop takes the keys whichever of its windows they are posted to. False when the menu closed
// before the last key: nothing was chosen.
inline bool chooseMenuCommand(HWND menuWindow, int nth, int subNth = 0) {
  for (int i = 0; i < nth; ++i) postKey(menuWindow, VK_DOWN);
  if (subNth) {
    postKey(menuWindow, VK_RIGHT);
    for (int i = 1; i < subNth; ++i) postKey(menuWindow, VK_DOWN);
  }
  if (!IsWindowVisible(menuWindow)) return false;
  postKey(menuWindow, VK_RETURN);
  return true;
}

// The tray icon's callback, as the notification area sends it for a mouse message.
inline void postTrayClick(HWND w, UINT mouseMsg) { PostMessageW(w, WM_APP + 0x51, 1, mouseMsg); }

// Whether thread tid runs a menu's loop: only that loop takes the keys posted to a menu. Wine
// shows the menu's window before its loop starts, and a busy program (a late event of the
// runtime's) may dispatch a key meant for the loop to the menu window, where it is lost.
inline bool inMenuLoop(DWORD tid) {
  GUITHREADINFO g{sizeof g};
  return GetGUIThreadInfo(tid, &g) && (g.flags & GUI_INMENUMODE);
}

// Opens the tray menu of window w (process pid) as the notification area does and chooses its
// nth command, or the subNth command of the submenu there, with keys as a player would; nth 0
// dismisses it with Escape. Keys go only to a running menu loop, and a menu that closed before
// its last key (the view taking the focus closes it) is opened again, so a failure is the
// program's. False when no menu took the choice in three tries.
inline bool chooseTrayCommand(HWND w, DWORD pid, int nth, int subNth = 0) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 10000, nullptr);  // its queue is read
    postTrayClick(w, WM_RBUTTONUP);
    HWND menu = waitForPopupMenu(pid);
    if (!menu) continue;
    const DWORD tid = GetWindowThreadProcessId(menu, nullptr);
    if (!waitFor([&] { return inMenuLoop(tid) || !IsWindowVisible(menu); }, 5000) || !IsWindowVisible(menu)) continue;
    if (nth == 0) postKey(menu, VK_ESCAPE);
    else if (!chooseMenuCommand(menu, nth, subNth)) continue;
    if (waitFor([&] { return !inMenuLoop(tid); })) return true;
    postKey(menu, VK_ESCAPE);  // a menu left open by a lost key
    postKey(menu, VK_ESCAPE);
    waitFor([&] { return !inMenuLoop(tid); });
  }
  return false;
}

// A bare tray call on icon 1 of window w, as any process may make it.
inline bool trayCall(DWORD message, HWND w) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = w;
  d.uID = 1;
  return Shell_NotifyIconW(message, &d) != FALSE;
}
// True when the icon exists: only an existing icon can be modified.
inline bool trayIconExists(HWND w) { return trayCall(NIM_MODIFY, w); }

inline qm::rect windowRect(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return {r.left, r.top, r.right, r.bottom};
}

// The program's borderless fullscreen: no caption, the whole monitor.
inline bool fullscreen(HWND w) {
  MONITORINFO m{sizeof m};
  GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &m);
  return (GetWindowLongPtrW(w, GWL_STYLE) & WS_CAPTION) == 0 &&
         windowRect(w) == qm::rect{m.rcMonitor.left, m.rcMonitor.top, m.rcMonitor.right, m.rcMonitor.bottom};
}
inline bool topmost(HWND w) { return (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

inline std::wstring wide(std::string_view s) {
  std::u16string u = qm::toUtf16(s);
  return std::wstring(u.begin(), u.end());
}

inline void writeBytes(const std::wstring& path, std::string_view bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  WriteFile(f, bytes.data(), DWORD(bytes.size()), &n, nullptr);
  CloseHandle(f);
}

}  // namespace qmtest
