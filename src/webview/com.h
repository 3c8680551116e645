#pragma once
// One way to be a COM object: a reference count and QueryInterface for one interface, and one
// handler template that forwards a WebView2 handler's Invoke to a lambda.
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include "WebView2.h"

namespace qm {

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
      return E_FAIL;  // never let an exception cross into the runtime
    }
  }

private:
  std::function<HRESULT(A, B)> f_;
};

// A new handler object (reference count 1) for interface I calling f; the caller releases it.
template <class I, class F> I* makeHandler(F&& f) {
  return new handlerOf<I, decltype(&I::Invoke)>(std::forward<F>(f));
}

QM_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
QM_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
QM_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler);
QM_IID(ICoreWebView2ExecuteScriptCompletedHandler);
QM_IID(ICoreWebView2WebMessageReceivedEventHandler);
QM_IID(ICoreWebView2Environment);
QM_IID(ICoreWebView2Controller);
QM_IID(ICoreWebView2);
QM_IID(ICoreWebView2Settings);
QM_IID(ICoreWebView2WebMessageReceivedEventArgs);
QM_IID(ICoreWebView2ProcessFailedEventHandler);
QM_IID(ICoreWebView2ProcessFailedEventArgs);
QM_IID(ICoreWebView2AcceleratorKeyPressedEventHandler);
QM_IID(ICoreWebView2AcceleratorKeyPressedEventArgs);
QM_IID(ICoreWebView2NewWindowRequestedEventHandler);
QM_IID(ICoreWebView2NewWindowRequestedEventArgs);
QM_IID(ICoreWebView2ContainsFullScreenElementChangedEventHandler);
QM_IID(ICoreWebView2Settings9);

}  // namespace qm
