#include "webview/loader.h"

#include <iterator>
#include <string>

#include "WebView2.h"
#include "text/utf.h"

namespace qm {

HMODULE loadWebView2Loader() {
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
  if (n == 0 || n >= std::size(path)) return nullptr;
  std::wstring full(path, n);
  full.resize(full.find_last_of(L"\\/") + 1);
  full += L"WebView2Loader.dll";
  return LoadLibraryExW(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

std::string installedRuntimeVersion() {
  HMODULE loader = loadWebView2Loader();
  auto get = loader ? reinterpret_cast<decltype(&GetAvailableCoreWebView2BrowserVersionString)>(
                          GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString"))
                    : nullptr;
  LPWSTR text = nullptr;
  std::string version;
  if (get && SUCCEEDED(get(nullptr, &text)) && text) version = toUtf8(text);
  CoTaskMemFree(text);
  return version;
}

}  // namespace qm
