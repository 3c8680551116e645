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

#include "webview/com.h"
#include "webview/host.h"

namespace qm {

template <class T> void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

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
  void runLoop() override;
  void destroyView() override;
  void dispatchToUi(std::function<void()> step) override;
  void onShortcut(std::function<void(shortcut)> run) override;
  void onPageFullscreen(std::function<void(bool)> run) override;
  void onOpenOutside(std::function<void(std::string_view)> open) override;

private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT onMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void runQueued();

  // control_win.cpp
  std::optional<viewFailure> embed();
  HRESULT startBrowser();
  void browserStarted(HRESULT hr);
  HRESULT prepareControl();
  void attachEvents();
  void detachEvents();
  void closeControl();
  void fitControl();
  void focusControl();
  void registerScript(const std::string& script);
  struct content {
    bool html = false;
    std::string text;
  };
  void show(content c);
  void navigateWhenReady();
  void onProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void recover(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void restartBrowser();
  // Remembers how to remove an event handler, for detachEvents.
  template <class Source, class Remove> void track(Source* source, Remove remove, EventRegistrationToken token) {
    source->AddRef();
    removers_.push_back([source, remove, token] {
      (source->*remove)(token);
      source->Release();
    });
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

  // page_policy_win.cpp
  void tameBrowser(ICoreWebView2Settings* settings, bool devMode);
  bool fromCallingPage(ICoreWebView2WebMessageReceivedEventArgs* args) const;
  void attachPagePolicy();

  // dpi_win.cpp
  void followDpiChange(const RECT& suggested);
  POINT minTrackSize() const;

  HWND hwnd_ = nullptr;
  bool autofocus_ = true;
  bool focusPending_ = false;  // activated before the control existed
  bool quitOnDestroy_ = true;
  POINT minSize_{0, 0};  // logical pixels
  viewOptions options_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  unsigned generation_ = 0;       // one per control: a restarted browser gets a new one
  bool starting_ = false;         // the first start is under way
  bool restarting_ = false;       // a start after the browser process failed
  HRESULT startError_ = S_OK;     // how the first start failed
  std::vector<std::string> scripts_;  // every document script, for a restarted browser
  int pendingScripts_ = 0;        // added but not yet reported ready by the runtime
  std::deque<content> pendingNavigations_;
  std::optional<content> home_;   // the first document, loaded again after a failure
  std::deque<ULONGLONG> failures_;  // when the browser or the page's process ended
  bool askingHung_ = false;       // the hung-page question is on screen
  bool askingRetry_ = false;      // the question after repeated failures is on screen
  std::function<void(shortcut)> shortcuts_;
  std::function<void(bool)> pageFullscreen_;
  std::function<void(std::string_view)> openOutside_;
  ICoreWebView2Environment* env_ = nullptr;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* webview_ = nullptr;
  std::vector<std::function<void()>> removers_;

  std::mutex lock_;  // guards queue_, bindings_ and the window handle as dispatchToUi reads it
  std::deque<std::function<void()>> queue_;
  std::map<std::string, binding, std::less<>> bindings_;
};

}  // namespace qm
