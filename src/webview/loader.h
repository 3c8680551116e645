#pragma once
#include <windows.h>

#include <string>

namespace qm {
// The WebView2 loader beside the program, loaded by full path so that a stray copy elsewhere on
// the search path is never picked up; null when it is missing or cannot be loaded.
HMODULE loadWebView2Loader();
// One of the loader's functions, typed as its declaration in WebView2.h; null without the loader.
template <class F>
F* loaderFunction(const char* name) {
  HMODULE loader = loadWebView2Loader();
  return loader ? reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(loader, name))) : nullptr;
}
// The installed runtime's version as the loader reports it; empty when there is none.
std::string installedRuntimeVersion();
}
