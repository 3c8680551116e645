/*
 * Finds the WebView2 loader in the executable's own folder and asks it for the installed runtime's
 * version.
 */
#include "webview/loader.h"

#include <iterator>
#include <string>

#include "WebView2.h"
#include "webview/com.h"

namespace qm {

// A path that fills the buffer was truncated, so it counts as failure. The cut keeps the last
// separator for the name appended.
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
  auto get = loaderFunction<decltype(GetAvailableCoreWebView2BrowserVersionString)>(
      "GetAvailableCoreWebView2BrowserVersionString");
  // The null folder below means the installed runtime, not a fixed-version one.
  coTaskText version;
  if (!get || FAILED(get(nullptr, version.put())) || !version) return {};
  return version.utf8();
}

}  // namespace qm
