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

// A system library held for one piece of rare work and let go after it, from the system folder
// only: a worker that checks every few hours keeps nothing of the library (its code, its data,
// what it set up) in between. Functions taken from it are valid while it lives.
class systemLibrary {
public:
  explicit systemLibrary(const wchar_t* dll) : module_(LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
  ~systemLibrary() {
    if (module_) FreeLibrary(module_);
  }
  systemLibrary(const systemLibrary&) = delete;
  systemLibrary& operator=(const systemLibrary&) = delete;
  // Null when the library or the function is missing.
  template <class F> F* function(const char* name) const {
    return module_ ? reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(module_, name))) : nullptr;
  }

private:
  HMODULE module_;
};

}  // namespace qm
