// The floor for start-up and memory: a program that only opens a window and waits for it to be
// closed. scripts/memory names libraries on its command line: they are loaded first, and when one
// of them is a WebView2 loader the window hosts one view of that runtime with a small document,
// so that the window carries what the libraries and the runtime cost and nothing of the program's.
#include <windows.h>
#include <shellapi.h>

#include "WebView2.h"
#include "webview/com.h"

namespace {

using qm::ComPtr;

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

ComPtr<ICoreWebView2Environment> environment;
ComPtr<ICoreWebView2Controller> controller;

// The runtime's environment, then a controller in the window, then a document.
void hostView(HMODULE loader, HWND hwnd) {
  auto create = reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) return;
  create(nullptr, nullptr, nullptr,
         qm::makeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
             [hwnd](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
               if (FAILED(hr) || !env) return S_OK;
               environment = qm::hold(env);
               return env->CreateCoreWebView2Controller(
                   hwnd, qm::makeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                             [hwnd](HRESULT hr2, ICoreWebView2Controller* made) -> HRESULT {
                               if (FAILED(hr2) || !made) return S_OK;
                               controller = qm::hold(made);
                               RECT r;
                               GetClientRect(hwnd, &r);
                               controller->put_Bounds(r);
                               ComPtr<ICoreWebView2> view;
                               if (SUCCEEDED(controller->get_CoreWebView2(view.GetAddressOf())) && view)
                                 view->NavigateToString(L"<!doctype html><title>Minimal</title>");
                               return S_OK;
                             }).Get());
             }).Get());
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  HMODULE loader = nullptr;
  for (int i = 1; argv && i < argc; ++i) {
    HMODULE module = LoadLibraryW(argv[i]);
    if (module && GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")) loader = module;
  }
  LocalFree(argv);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = L"MinimalWindow";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Minimal", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                              1280, 720, nullptr, nullptr, instance, nullptr);
  ShowWindow(hwnd, SW_SHOWDEFAULT);
  if (loader) {
    // Looked up rather than imported, so that the start-up bench's bare window loads no more
    // than it did.
    using coInit = decltype(&CoInitializeEx);
    if (auto init = reinterpret_cast<coInit>(reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"ole32.dll"), "CoInitializeEx"))))
      init(nullptr, COINIT_APARTMENTTHREADED);
    hostView(loader, hwnd);
  }
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (controller) controller->Close();
  controller.Reset();
  environment.Reset();
  return 0;
}
