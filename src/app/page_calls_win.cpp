#include "app/page_calls.h"

#include <string>
#include <vector>

#include "ground/open_external.h"
#include "ground/rate_limit.h"
#include "page/page.h"
#include "shell/shell.h"
#include "webview/host.h"

namespace qm {
namespace {

// Set while the window is in fullscreen because the page's element asked for it.
bool fullscreenForPage = false;

// Fullscreen and the mini window exclude each other; the player's fullscreen is remembered, and
// from then on it is the player's, whatever the page's element does.
void fullscreenStep(appShell& shell, HWND hwnd) {
  fullscreenForPage = false;
  if (shell.mini) shell.toggleMini();
  toggleFullscreen(hwnd);
  shell.rememberFull(fullscreenOn());
}

// The page's element fullscreen belongs to the page, so it is never written to the preferences.
// A window already in fullscreen stays as the player chose; leaving returns the window to where
// fullscreen found it, unless the player has left fullscreen meanwhile.
void followPageFullscreen(appShell& shell, HWND hwnd, bool on) {
  if (on) {
    if (fullscreenOn()) return;
    if (shell.mini) shell.toggleMini();
    toggleFullscreen(hwnd);
    fullscreenForPage = true;
  } else if (fullscreenForPage) {
    fullscreenForPage = false;
    if (fullscreenOn()) toggleFullscreen(hwnd);
  }
}

}  // namespace

void openFromPage(std::string_view address) {
  static rateLimit limit(pageOpenBurst, pageOpenIntervalMs);
  if (isWebAddress(address) && limit.take(GetTickCount64())) openExternal(address);
}

void bindOpenExternal(view& v, std::function<void(std::string_view)> open) {
  v.bindFunction("qmOpenExternal", binding{1, false, [open](const std::vector<jsonValue>& params) -> callResult {
                   std::string error;
                   std::optional<std::string> address = stringParam(params[0], error);
                   if (!address) return {nullptr, error};
                   open(*address);
                   return {};
                 }});
  v.onOpenOutside(open);
}

void bindWindowFunctions(view& v, appShell& shell, HWND hwnd, std::function<void()> screenshot) {
  v.bindFunction("qmFullscreen", binding{0, false, [&v, &shell, hwnd](const std::vector<jsonValue>&) -> callResult {
                   v.dispatchToUi([&shell, hwnd] { fullscreenStep(shell, hwnd); });
                   return {};
                 }});
  v.bindFunction("qmMini", binding{0, false, [&v, &shell](const std::vector<jsonValue>&) -> callResult {
                   v.dispatchToUi([&shell] { shell.toggleMini(); });
                   return {};
                 }});
  // The host runs these on a later loop turn, never inside the key's event.
  v.onShortcut([&shell, hwnd, screenshot = std::move(screenshot)](shortcut s) {
    if (s == shortcut::fullscreen) fullscreenStep(shell, hwnd);
    else if (s == shortcut::mini) shell.toggleMini();
    else if (s == shortcut::screenshot && screenshot) screenshot();
  });
  v.onPageFullscreen([&shell, hwnd](bool on) { followPageFullscreen(shell, hwnd, on); });
}

void tellPageAboutWindow(view& v, std::function<void()> resumed) {
  const auto tell = [&v](windowEvent e) { v.runScript(windowEventScript(e), [](std::string) {}); };
  v.onResume([tell, resumed = std::move(resumed)] {
    if (resumed) resumed();
    tell(windowEvent::resumed);
  });
  v.onHiddenChanged([tell](bool hidden) { tell(hidden ? windowEvent::hidden : windowEvent::shown); });
}

}  // namespace qm
