#pragma once
// One way to be a COM object: a reference count and QueryInterface for one interface, and one
// handler template that forwards a WebView2 handler's Invoke to a lambda. And one way to hold
// them: ComPtr, with adopt and queryAs in place of MinGW's Attach (which adds a reference of
// its own, unlike the original) and As (which needs __uuidof, which MinGW cannot link for
// WebView2's interfaces); event registrations and runtime-allocated texts that free themselves.
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "WebView2.h"
#include "ground/diag.h"
#include "text/utf.h"

namespace qm {

using Microsoft::WRL::ComPtr;

// The IID of a WebView2 interface, from the SDK header's IID_ constants (MinGW cannot link
// __uuidof for them).
template <class I> struct iidOf;
#define QM_IID(I) \
  template <> struct iidOf<I> { static const IID& get() { return IID_##I; } }

template <class I> class comObject : public I {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iidOf<I>::get())) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

protected:
  comObject() = default;
  virtual ~comObject() = default;

private:
  std::atomic<ULONG> refs_{1};
};

// Every WebView2 completion and event handler has Invoke(first, second).
template <class I, class M> class handlerOf;
template <class I, class A, class B>
class handlerOf<I, HRESULT (STDMETHODCALLTYPE I::*)(A, B)> : public comObject<I> {
public:
  template <class F> explicit handlerOf(F&& f) : f_(std::forward<F>(f)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override {
    try {
      return f_(a, b);
    } catch (...) {
      catchNote("runtime handler");
      return E_FAIL;  // never let an exception cross into the runtime
    }
  }

private:
  std::function<HRESULT(A, B)> f_;
};

// A completion with the outcome alone (clearing browsing data).
template <class I, class A> class handlerOf<I, HRESULT (STDMETHODCALLTYPE I::*)(A)> : public comObject<I> {
public:
  template <class F> explicit handlerOf(F&& f) : f_(std::forward<F>(f)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A a) override {
    try {
      return f_(a);
    } catch (...) {
      catchNote("runtime handler");
      return E_FAIL;
    }
  }

private:
  std::function<HRESULT(A)> f_;
};

// Takes over the one reference the caller holds on p (no AddRef).
template <class T> ComPtr<T> adopt(T* p) {
  ComPtr<T> c;
  *c.GetAddressOf() = p;
  return c;
}
// A new counted reference to p, for someone who keeps it beyond the call that lent it.
template <class T> ComPtr<T> hold(T* p) { return ComPtr<T>(p); }

// p as interface I when the object offers it (a newer runtime's interface, say); else empty.
template <class I, class T> ComPtr<I> queryAs(T* p) {
  I* out = nullptr;
  if (!p || FAILED(p->QueryInterface(iidOf<I>::get(), reinterpret_cast<void**>(&out)))) return {};
  return adopt(out);
}
template <class I, class T> ComPtr<I> queryAs(const ComPtr<T>& p) { return queryAs<I>(p.Get()); }

// A new handler object for interface I calling f.
template <class I, class F> ComPtr<I> makeHandler(F&& f) {
  return adopt<I>(new handlerOf<I, decltype(&I::Invoke)>(std::forward<F>(f)));
}

// An event handler's registration, removed when this goes (or is reset): a handler never
// outlives the object that holds its registration.
class eventToken {
public:
  eventToken() = default;
  template <class Source>
  eventToken(ComPtr<Source> source, HRESULT (STDMETHODCALLTYPE Source::*remove)(EventRegistrationToken),
             EventRegistrationToken token)
      : remove_([source = std::move(source), remove, token] { (source.Get()->*remove)(token); }) {}
  eventToken(eventToken&& other) noexcept : remove_(std::exchange(other.remove_, nullptr)) {}
  eventToken& operator=(eventToken&& other) noexcept {
    reset();
    remove_ = std::exchange(other.remove_, nullptr);
    return *this;
  }
  ~eventToken() { reset(); }
  explicit operator bool() const { return bool(remove_); }
  void reset() {
    if (auto remove = std::exchange(remove_, nullptr)) remove();
  }

private:
  std::function<void()> remove_;
};

// Registers handler with source's add method; an empty token when the source refused it.
template <class Source, class Handler>
eventToken listen(Source* source, HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, EventRegistrationToken*),
                  HRESULT (STDMETHODCALLTYPE Source::*remove)(EventRegistrationToken), const ComPtr<Handler>& handler) {
  EventRegistrationToken token{};
  if (!source || FAILED((source->*add)(handler.Get(), &token))) return {};
  return eventToken(hold(source), remove, token);
}

// A text the runtime allocated with CoTaskMemAlloc, freed when this goes.
class coTaskText {
public:
  coTaskText() = default;
  coTaskText(const coTaskText&) = delete;
  coTaskText& operator=(const coTaskText&) = delete;
  ~coTaskText() { CoTaskMemFree(text_); }
  LPWSTR* put() {
    CoTaskMemFree(std::exchange(text_, nullptr));
    return &text_;
  }
  explicit operator bool() const { return text_ != nullptr; }
  const wchar_t* get() const { return text_; }
  std::string utf8() const { return toUtf8(text_); }

private:
  LPWSTR text_ = nullptr;
};

QM_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
QM_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
QM_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler);
QM_IID(ICoreWebView2ExecuteScriptCompletedHandler);
QM_IID(ICoreWebView2WebMessageReceivedEventHandler);
QM_IID(ICoreWebView2ProcessFailedEventHandler);
QM_IID(ICoreWebView2AcceleratorKeyPressedEventHandler);
QM_IID(ICoreWebView2NewWindowRequestedEventHandler);
QM_IID(ICoreWebView2ContainsFullScreenElementChangedEventHandler);
QM_IID(ICoreWebView2ContentLoadingEventHandler);
// The player's ways out: the profile's ClearBrowsingData, the view's sound, the browser's end.
QM_IID(ICoreWebView2ClearBrowsingDataCompletedHandler);
QM_IID(ICoreWebView2NavigationCompletedEventHandler);
QM_IID(ICoreWebView2BrowserProcessExitedEventHandler);
QM_IID(ICoreWebView2_8);
QM_IID(ICoreWebView2_13);
QM_IID(ICoreWebView2Profile);
QM_IID(ICoreWebView2Profile2);
QM_IID(ICoreWebView2Environment5);
QM_IID(ICoreWebView2Environment7);
QM_IID(ICoreWebView2WebResourceRequestedEventHandler);
// Newer settings, reached with queryAs where the runtime offers them.
QM_IID(ICoreWebView2Settings3);
QM_IID(ICoreWebView2Settings5);
QM_IID(ICoreWebView2Settings6);
QM_IID(ICoreWebView2_22);
QM_IID(ICoreWebView2Environment8);
// What pages ask for: permissions, notifications (ICoreWebView2_24) and navigations.
QM_IID(ICoreWebView2PermissionRequestedEventHandler);
QM_IID(ICoreWebView2PermissionRequestedEventArgs3);
QM_IID(ICoreWebView2NavigationStartingEventHandler);
QM_IID(ICoreWebView2_24);
QM_IID(ICoreWebView2NotificationReceivedEventHandler);
QM_IID(ICoreWebView2NotificationCloseRequestedEventHandler);
// Sleep, resume and the tray: the view's memory target and its picture.
QM_IID(ICoreWebView2_19);
QM_IID(ICoreWebView2CapturePreviewCompletedHandler);

}  // namespace qm
