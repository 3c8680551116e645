#pragma once
// The window shell: minimise-to-tray, the tray icon and menu, the mini window, borderless
// fullscreen and the persisted window preferences, attached to the host's top-level window.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ground/geometry.h"
#include "shell/prefs.h"

namespace qm {

// Laid out like WINDOWPLACEMENT and MONITORINFO, so the system fills them in place.
struct windowPlacement {
  std::uint32_t Length = 0, Flags = 0, ShowCmd = 0;
  point MinPos, MaxPos;
  rect Normal;
};
struct monitorInfo {
  std::uint32_t Size = 0;
  rect Monitor, Work;
  std::uint32_t Flags = 0;
};
static_assert(sizeof(windowPlacement) == 44 && sizeof(windowPlacement) == sizeof(WINDOWPLACEMENT));
static_assert(offsetof(windowPlacement, Normal) == offsetof(WINDOWPLACEMENT, rcNormalPosition));
static_assert(sizeof(monitorInfo) == 40 && sizeof(monitorInfo) == sizeof(MONITORINFO));
static_assert(offsetof(monitorInfo, Work) == offsetof(MONITORINFO, rcWork));
static_assert(sizeof(rect) == sizeof(RECT) && sizeof(point) == sizeof(POINT));

// The tray icon's callback message; the low word of lParam carries the mouse message.
inline constexpr UINT trayCallbackMsg = WM_APP + 0x51;
// Tray menu command ids (fullscreen is 5 although it sits third).
enum trayCommand : UINT { cmdOpen = 1, cmdMini = 2, cmdHide = 3, cmdQuit = 4, cmdFull = 5 };
// Items that come and go, numbered apart from the fixed ones.
inline constexpr UINT cmdUpdate = 0x101;
// The program's own commands (the Troubleshooting submenu), in a range of their own: the shell
// shows them and hands the chosen one to the program's command sink.
inline constexpr UINT firstProgramCommand = 0x200, lastProgramCommand = 0x2FF;
enum programCommand : UINT {
  cmdBackToGame = 0x201,
  cmdClearCache = 0x202,
  cmdResetData = 0x203,
  cmdSafeGraphics = 0x204,
  cmdMute = 0x205,
  cmdSaveDiagnostics = 0x206,
  cmdNotifications = 0x207,
};

// Where the program's commands go. The shell never runs them itself; it only asks whether one
// shows a check mark when the menu opens.
struct commandSink {
  virtual ~commandSink() = default;
  virtual void run(UINT command) = 0;
  virtual bool checked(UINT command) const = 0;
};

// A balloon of the tray icon, and what becomes of it. One at a time: a newer one replaces it,
// and it then counts as gone.
struct trayBalloon {
  std::string title, text;
  bool silent = false;            // no sound with it
  std::function<void()> clicked;  // the player clicked it
  std::function<void()> gone;     // it went without a click: timed out, closed, replaced or removed
};

struct handleResult {
  LRESULT result = 0;
  bool handled = false;
};

// The one shell of the process. Made by newShell, never copied.
struct appShell {
  HWND hwnd = nullptr;
  std::string prefsPath;
  shellPrefs prefs;
  bool mini = false;
  windowPlacement normal;  // saved on entering the mini window; Length 0 until then
  HICON icon = nullptr;
  UINT_PTR taskbarMsg = 0;  // "TaskbarCreated", 0 if not registered
  UINT_PTR showMsg = 0;     // the single-instance show message, 0 if not registered
  std::function<void(int, int)> setMin;
  // The update item just above Quit, and what it does; no item while the text is empty.
  std::string updateItem;
  std::function<void()> onUpdateItem;
  commandSink* commands = nullptr;  // the program's commands; none until the program gives them
  std::optional<trayBalloon> balloon;  // the balloon shown now, until it is clicked or gone

  appShell() = default;
  appShell(const appShell&) = delete;
  appShell& operator=(const appShell&) = delete;
  ~appShell();

  // Decides one message of the window: handled ones go no further.
  handleResult handle(UINT msg, WPARAM wParam, LPARAM lParam);
  void show();
  void hide();
  // NIM_ADD, NIM_MODIFY or NIM_DELETE; a balloon only when text is not empty.
  void tray(DWORD message, std::string_view title, std::string_view text, bool silent = false);
  // Shows b from the tray icon in place of any balloon still shown; false when the tray took
  // none (b then counts as never shown: neither of its actions runs).
  bool showBalloon(trayBalloon b);
  // Takes the balloon away if it is still shown (its gone action runs).
  void removeBalloon();
  // The tray's word that the balloon was clicked (true) or went by itself (false).
  void balloonEnded(bool clicked);
  // Opens the tray menu and runs the chosen command once the menu has closed.
  void menu();
  void dispatch(UINT command);
  void toggleMini();
  rect miniRect();
  void rememberMini();
  double scale();
  void savePrefs();
  void rememberFull(bool on);
};

// Loads the preferences, registers the messages, hooks the window and adds the tray icon.
std::unique_ptr<appShell> newShell(HWND hwnd, const std::string& dataDir, std::function<void(int, int)> setMin);

// The live shell, set before the hook exists and cleared on WM_DESTROY.
extern appShell* currentShell;
LRESULT CALLBACK subclassFn(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR ref);
// Identifies the shell's subclass (with id 1) when it is installed and when it is removed.
extern const SUBCLASSPROC subclassCallback;
inline constexpr UINT_PTR subclassId = 1;

// Borderless fullscreen on the window's monitor, and back. Knows nothing of the shell or the
// preferences: callers leave the mini window first and record the state themselves.
void toggleFullscreen(HWND hwnd);
bool fullscreenOn();

// The preferences file: read when it is a file of at most maxPrefsFileSize bytes (defaults
// otherwise, and when unreadable or invalid), and written through a temporary file of this
// write's own in the same folder that then replaces it, creating missing folders. A folder or a
// link in the file's place is neither read nor replaced: the write fails.
shellPrefs readPrefsFile(const std::string& path);
[[nodiscard]] bool writePrefsFile(const std::string& path, const shellPrefs& prefs);

}  // namespace qm
