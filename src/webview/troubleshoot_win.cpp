// The player's ways out, in the same window: the first document again, the profile's caches
// cleared, the browser started again once its processes have ended (a reset profile, other
// browser arguments), the view's sound, and word of the GPU process's failures.
#include "webview/host_win.h"

#include <memory>
#include <utility>

#include "ground/diag.h"

namespace qm {
namespace {

// The runtime's caches only: cookies and site storage (sign-ins, local saves) stay.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2profile2#clearbrowsingdata
// Disk cache is the HTTP cache; cache storage is the pages' CacheStorage; service workers go
// with their script caches, and register again on the next load.
constexpr auto kCacheKinds = COREWEBVIEW2_BROWSING_DATA_KINDS(unsigned(COREWEBVIEW2_BROWSING_DATA_KINDS_DISK_CACHE) |
                                                              unsigned(COREWEBVIEW2_BROWSING_DATA_KINDS_CACHE_STORAGE) |
                                                              unsigned(COREWEBVIEW2_BROWSING_DATA_KINDS_SERVICE_WORKERS));
// A browser that never reports its end is not waited for longer than this: the new one then
// starts anyway (and, should the old one still hold the profile, fails and is recovered as any
// failed start).
constexpr UINT kBrowserExitWaitMs = 10 * 1000;

}  // namespace

void webviewHost::goHome() {
  pendingNavigations_.clear();
  if (home_) show(*home_);
}

void webviewHost::clearCache(unsigned timeoutMs, std::function<void(bool)> done) {
  if (clearing_) return;  // one at a time: the first one's answer covers both
  clearing_ = std::move(done);
  ComPtr<ICoreWebView2Profile> profile;
  auto webview13 = queryAs<ICoreWebView2_13>(control_.webview);
  if (webview13) QM_NOTE_HR(webview13->get_Profile(profile.GetAddressOf()));
  auto profile2 = queryAs<ICoreWebView2Profile2>(profile);
  HRESULT hr = E_NOINTERFACE;
  if (profile2) {
    auto completed = makeHandler<ICoreWebView2ClearBrowsingDataCompletedHandler>(
        [alive = std::weak_ptr<int>(alive_), this](HRESULT result) -> HRESULT {
          QM_NOTE_HR(result);
          if (!alive.expired()) dispatchToUi([this, result] { cacheCleared(SUCCEEDED(result)); });
          return S_OK;
        });
    hr = QM_NOTE_HR(profile2->ClearBrowsingData(kCacheKinds, completed.Get()));
  }
  if (FAILED(hr)) {
    dispatchToUi([this] { cacheCleared(false); });
    return;
  }
  SetTimer(hwnd_, kClearTimer, timeoutMs, nullptr);
}

// The first of the completion and the timeout decides; the other finds nothing to do.
void webviewHost::cacheCleared(bool cleared) {
  if (!clearing_) return;
  if (hwnd_) KillTimer(hwnd_, kClearTimer);
  logEvent("cache", {{"cleared", cleared ? "yes" : "no"}});
  std::exchange(clearing_, nullptr)(cleared);
}

// The reference has a new environment on a profile still in use by a browser with other
// arguments fail, and the browser ends only once its last view has closed:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment5#add_browserprocessexited
void webviewHost::startBrowserAgain(std::function<void()> between) {
  if (betweenStarts_) {
    // Already waiting for the browser to end: do both once it has.
    betweenStarts_ = [first = std::move(betweenStarts_), then = std::move(between)] {
      first();
      then();
    };
    return;
  }
  betweenStarts_ = std::move(between);
  auto env5 = queryAs<ICoreWebView2Environment5>(env_);
  if (env5)
    browserExited_ = qm::listen(env5.Get(), &ICoreWebView2Environment5::add_BrowserProcessExited,
                            &ICoreWebView2Environment5::remove_BrowserProcessExited,
                            makeHandler<ICoreWebView2BrowserProcessExitedEventHandler>(
                                [this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) -> HRESULT {
                                  if (hwnd_) PostMessageW(hwnd_, kBrowserGoneMsg, 0, 0);
                                  return S_OK;
                                }));
  logEvent("browserRestart", {{"step", "closing"}});
  closeControl();
  env_.Reset();
  pendingNavigations_.clear();
  if (!browserExited_) {
    // No browser, or a runtime that cannot say when it ends: nothing to wait for.
    if (hwnd_) PostMessageW(hwnd_, kBrowserGoneMsg, 0, 0);
    return;
  }
  SetTimer(hwnd_, kExitTimer, kBrowserExitWaitMs, nullptr);
}

void webviewHost::browserGone() {
  if (!betweenStarts_) return;
  if (hwnd_) KillTimer(hwnd_, kExitTimer);
  browserExited_.reset();
  logEvent("browserRestart", {{"step", "starting"}});
  std::exchange(betweenStarts_, nullptr)();
  restarting_ = true;
  HRESULT hr = startBrowser();
  if (FAILED(hr)) browserStarted(hr);
}

bool webviewHost::onTimer(UINT_PTR id) {
  if (id == kClearTimer) {
    cacheCleared(false);
    return true;
  }
  if (id == kExitTimer) {
    logEvent("browserRestart", {{"step", "exitNotReported"}});
    browserGone();
    return true;
  }
  return false;
}

void webviewHost::setMuted(bool muted) {
  muted_ = muted;
  applyMuted();
}

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_8#put_ismuted
void webviewHost::applyMuted() {
  if (auto webview8 = queryAs<ICoreWebView2_8>(control_.webview)) QM_NOTE_HR(webview8->put_IsMuted(muted_));
}

// A new view starts with sound; the runtime has been seen to drop a setting made before the
// first document, so it is set again whenever a navigation completes.
void webviewHost::attachTroubleshooting() {
  if (muted_) applyMuted();
  listen(control_.webview.Get(), &ICoreWebView2::add_NavigationCompleted, &ICoreWebView2::remove_NavigationCompleted,
         makeHandler<ICoreWebView2NavigationCompletedEventHandler>(
             [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
               if (muted_) applyMuted();
               return S_OK;
             }));
}

void webviewHost::onGpuFailure(std::function<void()> run) { gpuFailed_ = std::move(run); }

}  // namespace qm
