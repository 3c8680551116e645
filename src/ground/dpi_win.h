#pragma once
#include <windows.h>

namespace qm {

// The window's DPI: GetDpiForWindow where the system has it (Windows 10 1607 on), else 96.
unsigned windowDpi(HWND hwnd);

}  // namespace qm
