#pragma once
#include <windows.h>

namespace qm {
// The WebView2 loader beside the program, loaded by full path so that a stray copy elsewhere on
// the search path is never picked up; null when it is missing or cannot be loaded.
HMODULE loadWebView2Loader();
}
