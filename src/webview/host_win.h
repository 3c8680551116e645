#pragma once
// The host's one object, shared by its parts: the window, loop and dispatch queue
// (host_win.cpp), the browser control and its events (control_win.cpp), and the page's calls
// (calls_win.cpp).
#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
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

  bool open(const viewOptions& o);

  HWND viewWindow() const override { return hwnd_; }
  void setViewSize(int width, int height, sizeHint hint) override;
  void bindFunction(const std::string& name, binding b) override;
  void addDocumentScript(std::string_view script) override;
  void loadHtml(std::string_view html) override;
  void navigateTo(std::string_view url) override;
  void runLoop() override;
  void destroyView() override;
  void dispatchToUi(std::function<void()> step) override;

private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT onMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void runQueued();

  // control_win.cpp
  bool embed(const viewOptions& o);
  void attachEvents();
  void detachEvents();
  void fitControl();
  void focusControl();
  // Remembers how to remove an event handler, for detachEvents.
  template <class Source, class Remove> void track(Source* source, Remove remove, EventRegistrationToken token) {
    source->AddRef();
    removers_.push_back([source, remove, token] {
      (source->*remove)(token);
      source->Release();
    });
  }

  // calls_win.cpp
  void onWebMessage(const std::string& text);

  HWND hwnd_ = nullptr;
  DWORD uiThread_ = GetCurrentThreadId();
  bool autofocus_ = true;
  bool focusPending_ = false;  // activated before the control existed
  bool quitOnDestroy_ = true;
  POINT minSize_{0, 0};
  ICoreWebView2Environment* env_ = nullptr;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* webview_ = nullptr;
  std::vector<std::function<void()>> removers_;

  std::mutex lock_;  // guards queue_ and bindings_
  std::deque<std::function<void()>> queue_;
  std::map<std::string, binding, std::less<>> bindings_;
};

}  // namespace qm
