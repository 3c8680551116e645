// The browser control inside the host's window: starting the runtime's environment and
// controller (again after the browser process failed), the control's settings and events, its
// size and focus, document scripts and navigation.
#include "webview/host_win.h"

#include <utility>

#include "ground/diag.h"
#include "text/utf.h"
#include "webview/diag_win.h"
#include "webview/loader.h"

namespace qm {
namespace {

// A completion's outcome as one code: success without the object it promised counts as E_FAIL.
HRESULT outcome(HRESULT hr, const void* made) { return FAILED(hr) ? hr : made ? S_OK : E_FAIL; }

constexpr ULONGLONG kFailureWindowMs = 60 * 1000;
constexpr int kStartRetries = 2;
constexpr DWORD kStartRetryDelayMs = 500;
// The program is single-instance, so a profile in use at the first start is the previous run's
// browser, still ending (it may have had other arguments, such as graphics safe mode): waited
// for, a try about every second, before the start is reported as failed.
constexpr ULONGLONG kFirstStartInUseMs = 15 * 1000;
constexpr DWORD kInUseRetryMs = 1000;
const HRESULT kNoLoader = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
// The environment's answer when no runtime is installed:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#createcorewebview2environmentwithoptions
const HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
const HRESULT kFolderInUse = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
constexpr size_t kFailuresBeforeAsking = 3;
// A page is taken for hung when the runtime reports it unresponsive twice within this time; a
// single report may be a long script that finishes.
constexpr ULONGLONG kHungReportWindowMs = 20 * 1000;

}  // namespace

std::optional<viewFailure> webviewHost::embed() {
  scripts_.push_back(externalScript());
  starting_ = true;
  std::optional<viewFailure> failed;
  // The reference asks for another try from a new environment after a failed controller (a quick
  // close and reopen is known to fail once), except when the data folder is in use with other
  // options; a new environment is what a failed environment needs too:
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment#createcorewebview2controller
  // A folder in use is not tried again at once: its browser is waited for instead.
  const ULONGLONG began = GetTickCount64();
  for (int attempt = 0;;) {
    failed = startOnce();
    if (!failed || failed->at == viewFailure::stage::missing) break;
    const bool inUse = failed->code == kFolderInUse;
    if (inUse ? GetTickCount64() - began >= kFirstStartInUseMs : attempt++ == kStartRetries) break;
    if (inUse) logEvent("start", {{"profile", "inUse"}});
    if (!pumpMessages([] { return false; }, inUse ? kInUseRetryMs : kStartRetryDelayMs)) {
      failed.reset();  // closed meanwhile: the program ends as after any close
      break;
    }
  }
  starting_ = false;
  return failed;
}

// One try at the first start: nothing once the control is in place or the window was closed.
std::optional<viewFailure> webviewHost::startOnce() {
  startFailure_ = viewFailure{viewFailure::stage::environment, S_OK};
  HRESULT hr = beginStart();
  if (FAILED(hr)) {
    bool missing = hr == kNoLoader || hr == kNoRuntime;
    return viewFailure{missing ? viewFailure::stage::missing : viewFailure::stage::environment, hr};
  }
  // The runtime completes on this thread's message queue. A window closed meanwhile ends the
  // wait; the loop then finds the quit message again and the program ends as after any close.
  pumpMessages([this] { return control_.webview || FAILED(startFailure_.code); }, INFINITE);
  if (FAILED(startFailure_.code)) return startFailure_;
  return std::nullopt;
}

// Runs this thread's messages until done() or for at most ms; false when the quit message
// came, which is posted again for the loop that ends the program.
bool webviewHost::pumpMessages(const std::function<bool()>& done, DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  while (!done()) {
    DWORD wait = INFINITE;
    if (ms != INFINITE) {
      const ULONGLONG now = GetTickCount64();
      if (now >= end) return true;
      wait = DWORD(end - now);
    }
    MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (!done() && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(int(msg.wParam));
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

// The environment, then the controller in the host's window; both complete later, on this
// thread, and end in browserStarted. One start at a time, and only without a control: the
// window never holds two.
HRESULT webviewHost::beginStart() {
  auto create =
      loaderFunction<decltype(CreateCoreWebView2EnvironmentWithOptions)>("CreateCoreWebView2EnvironmentWithOptions");
  if (!create) return kNoLoader;
  ++generation_;
  startInFlight_ = true;
  auto onEnvironment = makeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      guarded([this](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
        if (HRESULT failed = outcome(hr, env); FAILED(failed)) {
          browserStarted(failed);
          return S_OK;
        }
        env_ = hold(env);
        startFailure_.at = viewFailure::stage::controller;
        logEnvironment(env);
        // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment7#get_userdatafolder
        coTaskText folder;
        if (auto env7 = queryAs<ICoreWebView2Environment7>(env); env7 && SUCCEEDED(env7->get_UserDataFolder(folder.put())) && folder)
          userDataFolder_ = folder.utf8();
        if (!hwnd_) return S_OK;  // closed while the browser started
        auto onController = makeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            guarded([this](HRESULT hr2, ICoreWebView2Controller* controller) -> HRESULT {
              if (HRESULT failed = outcome(hr2, controller); FAILED(failed)) {
                browserStarted(failed);
                return S_OK;
              }
              control_.controller = hold(controller);
              browserStarted(prepareControl());
              return S_OK;
            }));
        HRESULT started = env_->CreateCoreWebView2Controller(hwnd_, onController.Get());
        if (FAILED(started)) browserStarted(started);
        return S_OK;
      }));
  const HRESULT hr = create(nullptr, u16(options_.dataDir), nullptr, onEnvironment.Get());
  if (FAILED(hr)) startInFlight_ = false;
  return hr;
}

// The end of a start. A restart that failed counts as one more failure of the browser, unless an
// old browser with other arguments still runs on the profile: that one is waited for. What was
// asked meanwhile runs next, once the window holds a control or none, and never inside the
// runtime's completion.
void webviewHost::browserStarted(HRESULT hr) {
  startInFlight_ = false;
  if (SUCCEEDED(hr)) {
    restarting_ = false;
    inUseSince_ = 0;
  } else {
    closeControl();
    env_.Reset();
    if (starting_) {
      startFailure_.code = hr;
    } else if (!waitOutFolderInUse(hr)) {
      onProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    }
  }
  if (!deferred_.empty()) dispatchToUi([this] { runDeferred(); });
}

// A new control: settings, events, every document script, size and focus; after a restart,
// the first document again.
HRESULT webviewHost::prepareControl() {
  HRESULT hr = control_.controller->get_CoreWebView2(control_.webview.ReleaseAndGetAddressOf());
  if (FAILED(hr = outcome(hr, control_.webview.Get()))) return hr;
  ComPtr<ICoreWebView2Settings> settings;
  hr = control_.webview->get_Settings(settings.GetAddressOf());
  if (FAILED(hr = outcome(hr, settings.Get()))) return hr;
  HRESULT devTools = settings->put_AreDevToolsEnabled(options_.devMode);
  HRESULT menus = settings->put_AreDefaultContextMenusEnabled(options_.devMode);
  // No host object is ever added: none may reach the page, in any mode.
  settings->put_AreHostObjectsAllowed(FALSE);
  tameBrowser(settings, options_.devMode);
  if (FAILED(devTools)) return devTools;
  if (FAILED(menus)) return menus;

  attachEvents();
  control_.pendingScripts = 0;
  for (const auto& script : scripts_) registerScript(script);
  fitControl();
  if (focusPending_ || GetActiveWindow() == hwnd_) focusControl();
  if (restarting_ && home_) show(*home_);
  return S_OK;
}

void webviewHost::attachEvents() {
  ICoreWebView2* webview = control_.webview.Get();
  listen(webview, &ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
         makeHandler<ICoreWebView2WebMessageReceivedEventHandler>(
             [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
               unresponsiveSince_ = 0;  // a page that posts runs again
               if (!fromCallingPage(args)) return S_OK;  // dropped, never settled
               coTaskText text;
               if (SUCCEEDED(args->TryGetWebMessageAsString(text.put())) && text) onWebMessage(text.utf8());
               return S_OK;
             }));
  listen(webview, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
         makeHandler<ICoreWebView2ProcessFailedEventHandler>(
             [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
               COREWEBVIEW2_PROCESS_FAILED_KIND kind;
               logProcessFailed(args);
               if (!args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
               if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE || reportedHungAgain())
                 onProcessFailed(kind);
               return S_OK;
             }));
  // A new document in the view (not a navigation within one): replies to calls of the one
  // before are dropped from here on.
  listen(webview, &ICoreWebView2::add_ContentLoading, &ICoreWebView2::remove_ContentLoading,
         makeHandler<ICoreWebView2ContentLoadingEventHandler>(
             [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
               ++document_;
               unresponsiveSince_ = 0;
               return S_OK;
             }));
  attachKeys();
  attachPagePolicy();
  attachPermissions();
  attachNotifications();
  attachTroubleshooting();
  attachServing();
  attachAway();
}

// Handlers first, then the controller; the window and the environment stay.
void webviewHost::closeControl() {
  control_.events.clear();
  if (control_.controller) control_.controller->Close();
  control_ = control{};
  ++generation_;  // completions still on their way belong to the closed control
  ++document_;
}

void webviewHost::fitControl() {
  if (!control_.controller) return;
  RECT r;
  GetClientRect(hwnd_, &r);
  control_.controller->put_Bounds(r);
}

void webviewHost::focusControl() {
  focusPending_ = false;
  if (control_.controller) control_.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void webviewHost::addDocumentScript(std::string_view script) {
  scripts_.emplace_back(script);
  if (control_.webview) registerScript(scripts_.back());
}

// A script is certain to run in a document only once the runtime has completed adding it;
// navigations wait for that. A script that cannot be added leaves the game without its
// functions: the view is broken.
void webviewHost::registerScript(const std::string& script) {
  ++control_.pendingScripts;
  auto done = makeHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      guarded([this](HRESULT hr, LPCWSTR) -> HRESULT {
        --control_.pendingScripts;
        if (FAILED(hr)) scriptRefused();
        else navigateWhenReady();
        return S_OK;
      }));
  if (FAILED(control_.webview->AddScriptToExecuteOnDocumentCreated(u16(script), done.Get()))) {
    --control_.pendingScripts;
    scriptRefused();
  }
}

void webviewHost::scriptRefused() {
  control_.scriptFailed = true;
  onViewBroken();
}

void webviewHost::loadHtml(std::string_view html) { show({true, std::string(html)}); }

void webviewHost::navigateTo(std::string_view url) { show({false, std::string(url)}); }

void webviewHost::show(content c) {
  if (!home_) {
    c.first = true;
    home_ = c;
  }
  pendingNavigations_.push_back(std::move(c));
  navigateWhenReady();
}

void webviewHost::navigateWhenReady() {
  while (control_.webview && control_.pendingScripts == 0 && !control_.scriptFailed && !pendingNavigations_.empty()) {
    content c = std::move(pendingNavigations_.front());
    pendingNavigations_.pop_front();
    HRESULT hr = QM_NOTE_HR(c.html ? control_.webview->NavigateToString(u16(c.text))
                                   : control_.webview->Navigate(u16(c.text)));
    if (FAILED(hr) && c.first) onViewBroken();
  }
}

void webviewHost::recover(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (!hwnd_) return;
  if (startInFlight_ || closing_ || between_) {
    // A failure of a control already gone: the browser that comes next is on its way.
    logEvent("recovery", {{"action", "none"}, {"reason", "betweenBrowsers"}});
    return;
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    // The runtime repeats this every few seconds while the page hangs: one question at a time.
    if (askingHung_) return;
    askingHung_ = true;
    bool reload = options_.reloadHungPage && options_.reloadHungPage(hwnd_);
    askingHung_ = false;
    logEvent("recovery", {{"action", reload ? "reload" : "wait"}});
    if (std::exchange(browserLost_, false)) recover(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    else if (reload && control_.webview) QM_NOTE_HR(control_.webview->Reload());
    return;
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED && gpuFailed_) gpuFailed_();
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED &&
      kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
    return;  // the runtime restarts its other processes itself
  if (askingRetry_ || askingHung_) {
    // The player's answer decides what happens next; a browser that is gone meanwhile has to
    // be started again then, since its view is closed for good.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) browserLost_ = true;
    return;
  }

  const ULONGLONG now = GetTickCount64();
  failures_.push_back(now);
  while (now - failures_.front() > kFailureWindowMs) failures_.pop_front();
  if (failures_.size() >= kFailuresBeforeAsking) {
    // Something keeps killing the view: stop trying on our own and let the player decide.
    if (!askToRetry()) return;
    if (std::exchange(browserLost_, false)) kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  }
  const bool restart = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED || !control_.webview;
  logEvent("recovery", {{"action", restart ? "restartBrowser" : "reloadPage"}});
  if (restart) {
    restartBrowser();
  } else {
    pendingNavigations_.clear();
    if (home_) show(*home_);
  }
}

// The runtime reports a hung page every few seconds while it hangs: a page is taken for hung at
// the second report within the window, not at a single one (a long script that then ends).
// Read as the report comes, before any later message of the page's says it runs again.
bool webviewHost::reportedHungAgain() {
  const ULONGLONG now = GetTickCount64();
  if (!unresponsiveSince_ || now - unresponsiveSince_ > kHungReportWindowMs) {
    unresponsiveSince_ = now;
    return false;
  }
  unresponsiveSince_ = 0;
  return true;
}

// A script the runtime would not add, or a first document it would not load: the same question
// as after repeated failures, and Yes starts the browser again. Reports about a control that has
// been replaced since are stale.
void webviewHost::recoverBroken(unsigned generation) {
  if (!hwnd_ || askingRetry_ || generation != generation_) return;
  if (!askToRetry()) return;
  browserLost_ = false;
  restartBrowser();
}

// Asks whether to load the view again; No closes the window (and gives false).
bool webviewHost::askToRetry() {
  askingRetry_ = true;
  bool again = options_.retryAfterFailures && options_.retryAfterFailures(hwnd_);
  askingRetry_ = false;
  if (!again) {
    browserLost_ = false;
    logEvent("recovery", {{"action", "quit"}});
    if (hwnd_) DestroyWindow(hwnd_);
    return false;
  }
  failures_.clear();
  return true;
}

// The browser process is gone and with it every control of its environment: start both again
// in the same window, with the same scripts and bindings; the window and the shell stay.
void webviewHost::restartBrowser() {
  closeControl();
  env_.Reset();
  pendingNavigations_.clear();
  restarting_ = true;
  HRESULT hr = beginStart();
  if (FAILED(hr)) browserStarted(hr);
}

}  // namespace qm
