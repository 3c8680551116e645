#pragma once
#include <windows.h>

namespace qm {

// A function of a system library that only some paths need, from the system folder only: a
// stray DLL of the same name beside the program (in a Downloads folder, say) is never loaded.
// Null when the library or the function is missing.
template <class F> F* systemFunction(const wchar_t* dll, const char* name) {
  HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module ? reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace qm
