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
// with their script caches, and register again on the next load. A runtime older than the
// service workers' kind refuses a mask that holds it: the rest is cleared without it.
constexpr auto kCacheKinds = COREWEBVIEW2_BROWSING_DATA_KINDS(unsigned(COREWEBVIEW2_BROWSING_DATA_KINDS_DISK_CACHE) |
                                                              unsigned(COREWEBVIEW2_BROWSING_DATA_KINDS_CACHE_STORAGE));
constexpr auto kCacheAndWorkerKinds =
    COREWEBVIEW2_BROWSING_DATA_KINDS(unsigned(kCacheKinds) | unsigned(COREWEBVIEW2_BROWSING_DATA_KINDS_SERVICE_WORKERS));
// How often the closed browser's end is looked for, besides its event.
constexpr UINT kExitPollMs = 100;
// A restart refused because the old browser still runs is tried again this often, this long,
// before it counts as a failure.
constexpr UINT kInUseRetryMs = 1000;
constexpr ULONGLONG kRestartInUseMs = 30 * 1000;

}  // namespace

void webviewHost::goHome() {
  pendingNavigations_.clear();
  if (home_) show(*home_);
}

void webviewHost::clearCache(unsigned timeoutMs, std::function<void(bool)> done) {
  if (clearing_) return;  // one at a time: the first one's answer covers both
  clearing_ = std::move(done);
  HRESULT hr = clearBrowsingData(kCacheAndWorkerKinds);
  if (FAILED(hr) && hr != E_NOINTERFACE) hr = clearBrowsingData(kCacheKinds);
  if (FAILED(hr)) {
    dispatchToUi([this] { cacheCleared(false); });
    return;
  }
  SetTimer(hwnd_, kClearTimer, timeoutMs, nullptr);
}

HRESULT webviewHost::clearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS kinds) {
  ComPtr<ICoreWebView2Profile> profile;
  auto webview13 = queryAs<ICoreWebView2_13>(control_.webview);
  if (webview13) QM_NOTE_HR(webview13->get_Profile(profile.GetAddressOf()));
  auto profile2 = queryAs<ICoreWebView2Profile2>(profile);
  if (!profile2) return E_NOINTERFACE;
  auto completed = makeHandler<ICoreWebView2ClearBrowsingDataCompletedHandler>(
      [alive = std::weak_ptr<int>(alive_), this](HRESULT result) -> HRESULT {
        QM_NOTE_HR(result);
        if (!alive.expired()) dispatchToUi([this, result] { cacheCleared(SUCCEEDED(result)); });
        return S_OK;
      });
  return QM_NOTE_HR(profile2->ClearBrowsingData(kinds, completed.Get()));
}

// The first of the completion and the timeout decides; the other finds nothing to do.
void webviewHost::cacheCleared(bool cleared) {
  if (!clearing_) return;
  if (hwnd_) KillTimer(hwnd_, kClearTimer);
  logEvent("cache", {{"cleared", cleared ? "yes" : "no"}});
  std::exchange(clearing_, nullptr)(cleared);
}

// The browser ends only once every view on it has closed, its own and those of any other program
// sharing it, and then only once its processes have let go of the profile: its event says so,
// and its process is waited for as well. A new environment on the profile with other arguments
// fails until then.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment5#add_browserprocessexited
void webviewHost::closeBrowser(unsigned waitMs, std::function<void(bool)> ended) {
  if (startInFlight_ || closing_ || between_) {
    deferred_.push_back([this, waitMs, ended = std::move(ended)]() mutable { closeBrowser(waitMs, std::move(ended)); });
    return;
  }
  closing_ = true;
  browserEnded_ = std::move(ended);
  UINT32 pid = 0;
  if (control_.webview && SUCCEEDED(control_.webview->get_BrowserProcessId(&pid)) && pid)
    browserProcess_.reset(OpenProcess(SYNCHRONIZE, FALSE, pid));
  auto env5 = queryAs<ICoreWebView2Environment5>(env_);
  if (env5)
    browserExited_ = qm::listen(env5.Get(), &ICoreWebView2Environment5::add_BrowserProcessExited,
                                &ICoreWebView2Environment5::remove_BrowserProcessExited,
                                makeHandler<ICoreWebView2BrowserProcessExitedEventHandler>(
                                    [this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) -> HRESULT {
                                      if (hwnd_) PostMessageW(hwnd_, kBrowserGoneMsg, 0, 0);
                                      return S_OK;
                                    }));
  // No browser, or a runtime that cannot say when it ends: its process alone is waited for.
  exitReported_ = !browserExited_;
  exitDeadline_ = GetTickCount64() + waitMs;
  logEvent("browserRestart", {{"step", "closing"}, {"browserProcess", std::to_string(pid)}});
  closeControl();
  env_.Reset();
  pendingNavigations_.clear();
  SetTimer(hwnd_, kExitTimer, kExitPollMs, nullptr);
}

void webviewHost::checkBrowserGone() {
  if (!closing_) return;
  const bool processGone = !browserProcess_ || WaitForSingleObject(browserProcess_.get(), 0) != WAIT_TIMEOUT;
  const bool gone = exitReported_ && processGone;
  if (!gone && GetTickCount64() < exitDeadline_) return;
  if (hwnd_) KillTimer(hwnd_, kExitTimer);
  browserExited_.reset();
  browserProcess_.reset();
  closing_ = false;
  between_ = true;
  logEvent("browserRestart", {{"step", gone ? "ended" : "stillRunning"}});
  std::exchange(browserEnded_, nullptr)(gone);
}

void webviewHost::startBrowser() {
  if (!between_ || startInFlight_) return;
  between_ = false;
  if (hwnd_) KillTimer(hwnd_, kInUseTimer);
  logEvent("browserRestart", {{"step", "starting"}});
  restarting_ = true;
  HRESULT hr = beginStart();
  if (FAILED(hr)) browserStarted(hr);
}

// A restart refused for a profile still in use by a browser with other arguments: the reference
// asks hosts not to retry creation at once on that code; the old browser is let end instead.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment#createcorewebview2controller
bool webviewHost::waitOutFolderInUse(HRESULT hr) {
  if (hr != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) || !hwnd_) return false;
  const ULONGLONG now = GetTickCount64();
  if (!inUseSince_) inUseSince_ = now;
  if (now - inUseSince_ >= kRestartInUseMs) {
    inUseSince_ = 0;
    return false;
  }
  logEvent("browserRestart", {{"step", "profileInUse"}});
  between_ = true;
  SetTimer(hwnd_, kInUseTimer, kInUseRetryMs, nullptr);
  return true;
}

void webviewHost::runDeferred() {
  while (!deferred_.empty() && !startInFlight_ && !closing_ && !between_) {
    auto next = std::move(deferred_.front());
    deferred_.pop_front();
    next();
  }
}

bool webviewHost::onTimer(UINT_PTR id) {
  switch (id) {
    case kClearTimer: cacheCleared(false); return true;
    case kExitTimer: checkBrowserGone(); return true;
    case kInUseTimer: startBrowser(); return true;
    default: return false;
  }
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
