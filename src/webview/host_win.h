#pragma once
// The host's one object, shared by its parts: the window, loop and dispatch queue
// (host_win.cpp), the browser control and its events (control_win.cpp), the page's calls
// (calls_win.cpp), focus and keys (input_win.cpp), what pages may do beyond their calls
// (page_policy_win.cpp) and the window's DPI (dpi_win.cpp).
#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ground/com_win.h"
#include "ground/handle_win.h"
#include "webview/com.h"
#include "webview/host.h"

namespace qm {

class webviewHost final : public view {
public:
  ~webviewHost() override { destroyView(); }

  // Nothing once the control is in place; else why the browser did not start.
  std::optional<viewFailure> open(const viewOptions& o);

  HWND viewWindow() const override { return hwnd_; }
  void setViewSize(int width, int height, sizeHint hint) override;
  void bindFunction(const std::string& name, binding b) override;
  void addDocumentScript(std::string_view script) override;
  void loadHtml(std::string_view html) override;
  void navigateTo(std::string_view url) override;
  loopEnd runLoop() override;
  void destroyView() override;
  void dispatchToUi(std::function<void()> step) override;
  void onShortcut(std::function<void(shortcut)> run) override;
  void onPageFullscreen(std::function<void(bool)> run) override;
  void onOpenOutside(std::function<void(std::string_view)> open) override;
  void onPermissionAsk(std::function<bool(askedPermission)> ask) override;
  void onNotification(std::function<void(std::shared_ptr<pageNotification>)> show) override;
  void goHome() override;
  void clearCache(unsigned timeoutMs, std::function<void(bool cleared)> done) override;
  void closeBrowser(unsigned waitMs, std::function<void(bool ended)> ended) override;
  void startBrowser() override;
  std::string userDataFolder() const override { return userDataFolder_; }
  void setMuted(bool muted) override;
  void onGpuFailure(std::function<void()> run) override;
  void serveRequests(std::vector<std::string> prefixes,
                     std::function<std::optional<std::string>(std::string_view uri)> serve) override;
  void runScript(std::string_view script, std::function<void(std::string)> done) override;
  runtimeProbe probe() override;
  void onHiddenChanged(std::function<void(bool)> run) override;
  void onResume(std::function<void()> run) override;
  void capturePreview(unsigned timeoutMs, std::function<void(std::string)> done) override;

private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT onMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void runQueued();

  // control_win.cpp
  std::optional<viewFailure> embed();
  std::optional<viewFailure> startOnce();
  bool pumpMessages(const std::function<bool()>& done, DWORD ms);
  HRESULT beginStart();
  void browserStarted(HRESULT hr);
  HRESULT prepareControl();
  void attachEvents();
  void closeControl();
  void fitControl();
  void focusControl();
  void registerScript(const std::string& script);
  void scriptRefused();
  struct content {
    bool html = false;
    std::string text;
    bool first = false;  // the first document: one that cannot load leaves the view broken
  };
  void show(content c);
  void navigateWhenReady();
  void onProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void onViewBroken();
  void recover(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void recoverBroken(unsigned generation);
  bool reportedHungAgain();
  bool askToRetry();
  void restartBrowser();
  // Registers a handler of the control's for as long as the control lives.
  template <class Source, class Add, class Remove, class Handler>
  void listen(Source* source, Add add, Remove remove, const ComPtr<Handler>& handler) {
    if (eventToken token = qm::listen(source, add, remove, handler)) control_.events.push_back(std::move(token));
  }
  // f, run only while this host and the control it was made for still exist: completions of a
  // closed control (or of a host already gone) are dropped.
  template <class F> auto guarded(F f) {
    return [alive = std::weak_ptr<int>(alive_), generation = generation_, this, f](auto... args) -> HRESULT {
      if (alive.expired() || generation != generation_) return S_OK;
      return f(args...);
    };
  }

  // calls_win.cpp
  void onWebMessage(const std::string& text);

  // input_win.cpp
  void onFocusGained();
  bool onActivated(WPARAM wp);
  void attachKeys();
  void runShortcut(shortcut s);

  // troubleshoot_win.cpp
  static constexpr UINT kBrowserGoneMsg = WM_APP + 0x04;  // the closed browser reported its end
  static constexpr UINT_PTR kClearTimer = 1;  // a cache clearing took too long
  static constexpr UINT_PTR kExitTimer = 2;   // looks again whether the closed browser has ended
  static constexpr UINT_PTR kInUseTimer = 6;  // tries a start again that an old browser refused
  bool onTimer(UINT_PTR id);
  void attachTroubleshooting();
  void applyMuted();
  HRESULT clearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS kinds);
  void cacheCleared(bool cleared);
  void checkBrowserGone();
  bool waitOutFolderInUse(HRESULT hr);
  void runDeferred();

  // page_policy_win.cpp
  void tameBrowser(const ComPtr<ICoreWebView2Settings>& settings, bool devMode);
  bool fromCallingPage(ICoreWebView2WebMessageReceivedEventArgs* args) const;
  void attachPagePolicy();

  // permissions_win.cpp
  void attachPermissions();
  void askNextPermission();
  bool takesNotifications();
  // notifications_win.cpp
  void attachNotifications();

  // probe_win.cpp
  void attachServing();

  // dpi_win.cpp
  void followDpiChange(const RECT& suggested);
  POINT minTrackSize() const;

  // away_win.cpp: sleep and resume, the window out of sight, the view's picture
  static constexpr UINT_PTR kAliveTimer = 3;      // the page gave no sign of life after a resume
  static constexpr UINT_PTR kLowMemoryTimer = 4;  // long enough out of sight
  static constexpr UINT_PTR kCaptureTimer = 5;    // the view's picture took too long
  void watchPower();
  void forgetPower();
  void onPower(WPARAM event);
  void noSignOfLife();
  void followVisibility();
  bool onAwayTimer(UINT_PTR id);
  void setMemoryLow(bool low);
  void attachAway();
  void captured(unsigned capture, std::string png);
  HPOWERNOTIFY powerNotify_ = nullptr;
  bool hidden_ = false;            // the window is in the tray or minimised
  bool memoryLow_ = false;         // the view was asked to use less memory
  std::optional<unsigned> signOfLifeFrom_;  // the control asked for a sign of life, until it answers
  std::function<void(bool)> hiddenChanged_;
  std::function<void()> resumed_;
  unsigned capture_ = 0;           // one per picture asked for
  std::function<void(std::string)> capturing_;  // a picture under way, until it comes or times out

  // The browser control needs this thread in a single-threaded apartment while the host lives
  // (balanced, and S_FALSE where the program has set one up already).
  comApartment apartment_;
  // The window and what the program asked of it; they live as long as the host.
  HWND hwnd_ = nullptr;
  bool autofocus_ = true;
  bool focusPending_ = false;  // activated before the control existed
  bool quitOnDestroy_ = true;
  bool sessionEnding_ = false;  // the loop ends because Windows ends the session
  POINT minSize_{0, 0};  // logical pixels
  viewOptions options_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  unsigned generation_ = 0;       // one per control: a restarted browser gets a new one
  bool starting_ = false;         // the first start is under way
  bool restarting_ = false;       // a start after the browser process failed
  bool startInFlight_ = false;    // an environment or a controller is being made
  viewFailure startFailure_;      // where and how the first start's current try failed
  std::vector<std::string> scripts_;  // every document script, for a restarted browser
  std::deque<content> pendingNavigations_;
  std::optional<content> home_;   // the first document, loaded again after a failure
  std::deque<ULONGLONG> failures_;  // when the browser or the page's process ended
  bool askingHung_ = false;       // the hung-page question is on screen
  bool askingRetry_ = false;      // the question after repeated failures is on screen
  bool browserLost_ = false;      // the browser process ended while a question was on screen
  ULONGLONG unresponsiveSince_ = 0;  // the first report of a page that may hang
  unsigned document_ = 0;         // one per document the control loads: replies go to their own
  std::function<void(shortcut)> shortcuts_;
  std::function<void(bool)> pageFullscreen_;
  std::function<void(std::string_view)> openOutside_;
  std::function<void()> gpuFailed_;
  bool muted_ = false;
  std::function<void(bool)> clearing_;  // a cache clearing under way, until it ends or times out
  // Between two browsers: closeBrowser waits for the old one's end (its event and its process),
  // then the window has none until startBrowser, or until a refused start is tried again.
  bool closing_ = false, between_ = false;
  std::function<void(bool)> browserEnded_;
  ULONGLONG exitDeadline_ = 0;
  bool exitReported_ = false;
  uniqueHandle browserProcess_;
  eventToken browserExited_;
  ULONGLONG inUseSince_ = 0;  // when starts began to be refused for a profile in use
  std::deque<std::function<void()>> deferred_;  // asked while a start was under way
  std::string userDataFolder_;
  // Requests waiting for the player, asked one at a time; their runtime's answer is deferred.
  struct permissionQuestion {
    int kind;  // COREWEBVIEW2_PERMISSION_KIND
    std::string origin;
    ComPtr<ICoreWebView2PermissionRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
    unsigned generation;  // of the control whose page asked
  };
  std::deque<permissionQuestion> permissionQuestions_;
  bool askingPermission_ = false;
  std::function<bool(askedPermission)> permissionAsk_;
  std::function<void(std::shared_ptr<pageNotification>)> notify_;
  std::vector<std::string> servedPrefixes_;
  std::function<std::optional<std::string>(std::string_view)> serve_;

  // The browser: one environment per browser process, started again after the process failed.
  ComPtr<ICoreWebView2Environment> env_;
  // Everything that lives and dies with one browser control; all empty when there is none.
  // closeControl removes the handlers, closes the control, then resets the rest.
  struct control {
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> webview;
    std::vector<eventToken> events;
    int pendingScripts = 0;  // added but not yet reported ready by the runtime
    bool scriptFailed = false;  // a document script was refused: nothing loads without it
  };
  control control_;

  std::mutex lock_;  // guards queue_, bindings_ and the window handle as dispatchToUi reads it
  std::deque<std::function<void()>> queue_;
  std::map<std::string, binding, std::less<>> bindings_;
};

}  // namespace qm
