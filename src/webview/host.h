#pragma once
// The web view host: the top-level window, the WebView2 browser control inside it, the only
// message loop, and the bridge that lets page script call native functions.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webview/bridge.h"
#include "webview/keys.h"

namespace qm {

struct viewOptions {
  bool devMode = false;       // developer tools and default context menus
  std::string dataDir;        // the browser's user data folder
  bool autofocus = true;      // the control takes the focus whenever the window is activated
  std::string title;
  int width = 0, height = 0;  // outer size in physical pixels
  int iconId = 0;             // icon resource of the executable
  bool center = true;         // centred on the primary screen
  // Asked on the UI thread with the window as owner, never inside a runtime event: the page
  // stopped responding (true reloads it); the view failed three times within a minute (true
  // loads it again, false closes the window).
  std::function<bool(HWND owner)> reloadHungPage;
  std::function<bool(HWND owner)> retryAfterFailures;
  std::uint32_t background = 0xFFFFFF;  // 0xRRGGBB: the window's colour until the browser paints
  // Pages on the game site (its host name here) and on the start address's origin may call
  // bound functions, besides the boot page; the game site also keeps its pop-ups in the view.
  std::string gameHost;
  std::string startAddress;
  // Called once the window is first shown, before the browser starts.
  std::function<void()> shown;
  // Out of sight (in the tray or minimised) this long, the view is asked to use less memory.
  unsigned lowMemoryAfterMs = 5 * 60 * 1000;
};

// What the self-test reads of the runtime behind the view, on the UI thread.
struct runtimeProbe {
  std::string version;           // the browser's version; empty without an environment
  double zoom = 0;               // the control's zoom factor; 0 without a control
  DWORD browserPid = 0;          // 0 when the view does not give it
  HRESULT processList = E_NOINTERFACE;  // how the environment's process list answered
  std::vector<DWORD> renderers;  // the renderer processes in that list
  bool filtersFrames = false;    // the request filter also serves frames of another origin
};

// Why createView gave nothing, and where the start stopped: the loader or the runtime is missing
// (nothing to explain but where to get it), or the window, the environment or the controller
// could not be made, with the code the system or the runtime gave.
struct viewFailure {
  enum class stage { missing, window, environment, controller };
  stage at = stage::missing;
  HRESULT code = S_OK;
};

// What the game may use only with the player's leave, asked through onPermissionAsk.
enum class askedPermission { notifications, microphone, camera };

// A notification of the game's page that the host took from the runtime for the program to
// show. The program reports what became of it, each once and in this order: shown, then clicked
// or closed; one that the page closes itself (onPageClose) is not reported closed.
class pageNotification {
public:
  virtual ~pageNotification() = default;
  std::string origin, title, body, tag;  // as the page gave them: plain text, any length
  bool silent = false;                   // the page asks for no sound
  virtual void reportShown() = 0;
  virtual void reportClicked() = 0;
  virtual void reportClosed() = 0;
  // run is called inside the runtime's event when the page closes the notification: nothing
  // modal there.
  virtual void onPageClose(std::function<void()> run) = 0;
};

// The program only ever sets a minimum size, in logical pixels (at 96 dpi): the host scales it
// by the window's DPI whenever the system asks, so it follows the window between monitors.
enum class sizeHint { min };
inline constexpr sizeHint sizeHintMin = sizeHint::min;

// Why the message loop ended: the window closed (the player quit, or the program closed it), or
// Windows is ending the session (signing out, restarting, shutting down) and may end the process
// at any moment from now.
enum class loopEnd { closed, sessionEnding };

class view {
public:
  virtual ~view() = default;
  virtual HWND viewWindow() const = 0;
  virtual void setViewSize(int width, int height, sizeHint hint) = 0;
  virtual void bindFunction(const std::string& name, binding b) = 0;
  virtual void addDocumentScript(std::string_view script) = 0;
  virtual void loadHtml(std::string_view html) = 0;
  virtual void navigateTo(std::string_view url) = 0;
  virtual loopEnd runLoop() = 0;
  virtual void destroyView() = 0;
  // Queues a step for the UI thread's next loop turn; callable from any thread.
  virtual void dispatchToUi(std::function<void()> step) = 0;

  // What the program does with the page's other requests. The program's keys (F11, Alt+Enter,
  // Ctrl+Shift+M) arrive on a later loop turn, never inside the key's event; F5 and Ctrl+R
  // reload without the program.
  virtual void onShortcut(std::function<void(shortcut)> run) = 0;
  // The page's own element fullscreen began (true) or ended (false).
  virtual void onPageFullscreen(std::function<void(bool)> run) = 0;
  // A pop-up's web address off the game site, for the user's browser.
  virtual void onOpenOutside(std::function<void(std::string_view)> open) = 0;
  // The game's requests for what the player decides, one at a time, each on a later loop turn
  // (a box may open there): true allows. Unset, they are refused. The game's local saves are
  // kept through low disk space without asking; every other kind, and every request of another
  // origin, is refused without asking. No answer is saved in the browser's profile.
  virtual void onPermissionAsk(std::function<bool(askedPermission)> ask) = 0;
  // Notifications of the game site's origin, each on a later loop turn; every other origin's
  // are taken from the runtime and never shown. Unset, notifications are refused.
  virtual void onNotification(std::function<void(std::shared_ptr<pageNotification>)> show) = 0;

  // The player's ways out, all in the same window. Loads the first document again (the boot
  // page or the start address), whatever the view shows; Alt+Home does the same.
  virtual void goHome() = 0;
  // Clears the profile's caches (disk cache, cache storage, service workers), keeping cookies
  // and site storage. done(true) once the runtime has cleared them; done(false) when it refused,
  // has no way to, or gave no answer within timeoutMs. done runs on a later loop turn, once.
  virtual void clearCache(unsigned timeoutMs, std::function<void(bool cleared)> done) = 0;
  // Closes the view and waits, at most waitMs, until the browser's processes have ended (so that
  // nothing holds the profile and a browser with other arguments may start): ended(true) then,
  // ended(false) past the bound, with the browser perhaps still running. Meanwhile the window
  // has no view and a failure of the old browser starts nothing. A start still under way is
  // finished first. ended runs on a later loop turn.
  virtual void closeBrowser(unsigned waitMs, std::function<void(bool ended)> ended) = 0;
  // After closeBrowser: starts the browser with a new view in the same window, which loads the
  // first document. A refusal because an old browser with other arguments still runs on the
  // profile is tried again about once a second, never counted as a failure.
  virtual void startBrowser() = 0;
  // The user data folder the runtime uses, as the last browser's environment named it (the
  // runtime honours policy and environment overrides); empty when it could not say.
  virtual std::string userDataFolder() const = 0;
  // The view's sound, set on every new view and again after each completed navigation.
  virtual void setMuted(bool muted) = 0;
  // The browser's GPU process ended (the runtime starts another one by itself). Runs on a later
  // loop turn, never inside the runtime's event.
  virtual void onGpuFailure(std::function<void()> run) = 0;
  // For the self-test only. Every request of the view whose address starts with one of the
  // prefixes is answered by serve (an HTML text, or nothing for 404) and never reaches the
  // network; the view keeps this across browser restarts.
  virtual void serveRequests(std::vector<std::string> prefixes,
                             std::function<std::optional<std::string>(std::string_view uri)> serve) = 0;
  // Runs a script in the current document; done gets its result as JSON, or "" when it could
  // not run.
  virtual void runScript(std::string_view script, std::function<void(std::string)> done) = 0;
  virtual runtimeProbe probe() = 0;

  // The window went out of sight, to the tray or minimised (true), or came back (false); true
  // again for each document that loads while it is out of sight. Runs on a later loop turn.
  virtual void onHiddenChanged(std::function<void(bool hidden)> run) = 0;
  // The computer woke from sleep. Runs on a later loop turn; meanwhile the view asks the page
  // for a sign of life, and reloads it through the usual recovery when none comes.
  virtual void onResume(std::function<void()> run) = 0;
  // What the view shows, as PNG bytes; "" when the runtime gave no picture within timeoutMs.
  // done runs on a later loop turn, once.
  virtual void capturePreview(unsigned timeoutMs, std::function<void(std::string png)> done) = 0;
};

// Opens the window and embeds the browser; nothing when the browser cannot start, with the
// reason in failure. Returns once the control is in place (or the window was closed meanwhile).
std::unique_ptr<view> createView(const viewOptions& options, viewFailure* failure = nullptr);

}  // namespace qm
