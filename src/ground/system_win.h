#pragma once
#include <windows.h>
#include <shlobj.h>

#include <optional>
#include <string>

namespace qm {

// An environment variable's value, as UTF-8; nothing when it is not set.
std::optional<std::string> environmentText(const wchar_t* name);
// Where the system keeps one of the user's folders (FOLDERID_LocalAppData, FOLDERID_Profile…),
// whatever the environment says; nothing when it cannot tell.
std::optional<std::string> knownFolder(const KNOWNFOLDERID& id);
// The same path in the system's short (8.3) and long spellings, where the file system has them
// and the path exists; each empty when there is none.
std::string shortPathOf(const std::string& path);
std::string longPathOf(const std::string& path);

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
