#pragma once
#include <windows.h>

#include <string>

namespace qm {
// The WebView2 loader beside the program, loaded by full path so that a stray copy elsewhere on
// the search path is never picked up; null when it is missing or cannot be loaded.
HMODULE loadWebView2Loader();
// The installed runtime's version as the loader reports it; empty when there is none.
std::string installedRuntimeVersion();
}
