// The game lives in the tray for hours: the host follows the computer's sleep and resume and
// brings back a page that did not survive it, tells the program when its window goes out of
// sight and comes back, asks the view for less memory while nobody looks, and hands over a
// picture of what the view shows.
#include <objidl.h>

#include <utility>

#include "ground/diag.h"
#include "webview/host_win.h"

namespace qm {
namespace {

// A page that has not run a one-line script this long after the computer woke is taken for one
// that did not survive the sleep. A live page runs it at once, however busy its game is.
constexpr UINT kSignOfLifeMs = 10 * 1000;
// A picture larger than this is no picture of one view.
constexpr ULONGLONG kMaxPictureBytes = 256ull << 20;

// The bytes the runtime wrote into the stream, from its start.
std::string streamBytes(IStream* stream) {
  STATSTG stat{};
  if (FAILED(QM_NOTE_HR(stream->Stat(&stat, STATFLAG_NONAME))) || stat.cbSize.QuadPart > kMaxPictureBytes) return {};
  std::string bytes(std::size_t(stat.cbSize.QuadPart), '\0');
  LARGE_INTEGER start{};
  ULONG got = 0;
  if (FAILED(QM_NOTE_HR(stream->Seek(start, STREAM_SEEK_SET, nullptr))) ||
      FAILED(QM_NOTE_HR(stream->Read(bytes.data(), ULONG(bytes.size()), &got))) || got != bytes.size())
    return {};
  return bytes;
}

}  // namespace

// WM_POWERBROADCAST alone misses the suspend and resume of modern standby; registered, the
// window hears of both:
// https://learn.microsoft.com/en-us/windows/win32/api/winuser/nf-winuser-registersuspendresumenotification
void webviewHost::watchPower() {
  powerNotify_ = RegisterSuspendResumeNotification(hwnd_, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (!powerNotify_) note("RegisterSuspendResumeNotification", std::uint32_t(GetLastError()));
}

void webviewHost::forgetPower() {
  if (powerNotify_) QM_NOTE_BOOL(UnregisterSuspendResumeNotification(std::exchange(powerNotify_, nullptr)));
}

// Every resume brings PBT_APMRESUMEAUTOMATIC, with or without a player at the keyboard; the
// PBT_APMRESUMESUSPEND that may follow it is the same resume:
// https://learn.microsoft.com/en-us/windows/win32/power/pbt-apmresumeautomatic
void webviewHost::onPower(WPARAM event) {
  if (event == PBT_APMSUSPEND) {
    logEvent("power", {{"event", "suspend"}});
    return;
  }
  if (event != PBT_APMRESUMEAUTOMATIC) return;
  logEvent("power", {{"event", "resume"}});
  if (resumed_) dispatchToUi([this] { if (resumed_) resumed_(); });
  // One question at a time; a browser being started again has no page to ask.
  if (signOfLifeFrom_ || !control_.webview) return;
  const unsigned asked = generation_;
  auto answered = makeHandler<ICoreWebView2ExecuteScriptCompletedHandler>(
      [alive = std::weak_ptr<int>(alive_), this, asked](HRESULT, LPCWSTR) -> HRESULT {
        // Any answer, even a script error, comes from a page that runs.
        if (!alive.expired() && signOfLifeFrom_ == asked) {
          signOfLifeFrom_.reset();
          if (hwnd_) KillTimer(hwnd_, kAliveTimer);
          logEvent("signOfLife", {{"answer", "yes"}});
        }
        return S_OK;
      });
  if (FAILED(QM_NOTE_HR(control_.webview->ExecuteScript(L"0", answered.Get())))) return;
  signOfLifeFrom_ = asked;
  SetTimer(hwnd_, kAliveTimer, kSignOfLifeMs, nullptr);
}

// The page did not answer: it goes the way of a page whose process ended, so that repeated
// failures still end in the player's question. A control replaced meanwhile has a new page.
void webviewHost::noSignOfLife() {
  const bool samePage = std::exchange(signOfLifeFrom_, std::nullopt) == generation_;
  logEvent("signOfLife", {{"answer", samePage ? "none" : "replaced"}});
  if (samePage) onProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
}

// Out of sight means hidden or minimised; the view itself stays visible on purpose, so the
// document never knows unless the program tells it. What follows a change runs on the next loop
// turn, which a window being destroyed (hidden on its way out) never gets.
void webviewHost::followVisibility() {
  const bool hidden = !IsWindowVisible(hwnd_) || IsIconic(hwnd_);
  if (hidden == hidden_) return;
  hidden_ = hidden;
  if (!hidden) {
    KillTimer(hwnd_, kLowMemoryTimer);
    if (memoryLow_) setMemoryLow(false);
  }
  dispatchToUi([this, hidden] {
    logEvent("window", {{"hidden", hidden ? "yes" : "no"}});
    // One timer, and only while out of sight: a window in view never wakes for it.
    if (hidden && hidden_ && hwnd_) SetTimer(hwnd_, kLowMemoryTimer, options_.lowMemoryAfterMs, nullptr);
    if (hiddenChanged_) hiddenChanged_(hidden);
  });
}

// Scripts keep running at the low level, which TrySuspend would stop: the game goes on in the
// tray, only leaner. https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_19#put_memoryusagetargetlevel
void webviewHost::setMemoryLow(bool low) {
  memoryLow_ = low;
  logEvent("memoryTarget", {{"level", low ? "low" : "normal"}});
  if (auto webview19 = queryAs<ICoreWebView2_19>(control_.webview))
    QM_NOTE_HR(webview19->put_MemoryUsageTargetLevel(low ? COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW
                                                         : COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL));
}

bool webviewHost::onAwayTimer(UINT_PTR id) {
  if (id != kAliveTimer && id != kLowMemoryTimer && id != kCaptureTimer) return false;
  KillTimer(hwnd_, id);  // each waits once
  if (id == kAliveTimer) noSignOfLife();
  else if (id == kLowMemoryTimer && hidden_ && !memoryLow_) setMemoryLow(true);
  else if (id == kCaptureTimer) captured(capture_, {});
  return true;
}

// A new view starts at the normal level; a document that loads out of sight is told so, as it
// cannot tell by itself.
void webviewHost::attachAway() {
  if (memoryLow_) setMemoryLow(true);
  listen(control_.webview.Get(), &ICoreWebView2::add_NavigationCompleted, &ICoreWebView2::remove_NavigationCompleted,
         makeHandler<ICoreWebView2NavigationCompletedEventHandler>(
             [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
               if (hidden_ && hiddenChanged_) dispatchToUi([this] { if (hidden_ && hiddenChanged_) hiddenChanged_(true); });
               return S_OK;
             }));
}

void webviewHost::onHiddenChanged(std::function<void(bool)> run) { hiddenChanged_ = std::move(run); }

void webviewHost::onResume(std::function<void()> run) { resumed_ = std::move(run); }

// The reference lets the completion wait as long as the view is not drawn (a window out of
// sight, say), so the wait has an end of the host's own:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2#capturepreview
void webviewHost::capturePreview(unsigned timeoutMs, std::function<void(std::string)> done) {
  ComPtr<IStream> stream;
  if (capturing_ || !control_.webview || FAILED(QM_NOTE_HR(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf())))) {
    dispatchToUi([done = std::move(done)] { done({}); });  // one picture at a time
    return;
  }
  capturing_ = std::move(done);
  const unsigned capture = ++capture_;
  auto completed = makeHandler<ICoreWebView2CapturePreviewCompletedHandler>(
      [alive = std::weak_ptr<int>(alive_), this, capture, stream](HRESULT hr) -> HRESULT {
        if (alive.expired()) return S_OK;
        std::string png = SUCCEEDED(QM_NOTE_HR(hr)) ? streamBytes(stream.Get()) : std::string();
        dispatchToUi([this, capture, png = std::move(png)]() mutable { captured(capture, std::move(png)); });
        return S_OK;
      });
  if (FAILED(QM_NOTE_HR(control_.webview->CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG, stream.Get(),
                                                         completed.Get())))) {
    dispatchToUi([this, capture] { captured(capture, {}); });
    return;
  }
  SetTimer(hwnd_, kCaptureTimer, timeoutMs, nullptr);
}

// The first of the picture and the timeout decides; the other finds nothing to do.
void webviewHost::captured(unsigned capture, std::string png) {
  if (capture != capture_ || !capturing_) return;
  if (hwnd_) KillTimer(hwnd_, kCaptureTimer);
  logEvent("capture", {{"bytes", std::to_string(png.size())}});
  std::exchange(capturing_, nullptr)(std::move(png));
}

}  // namespace qm
