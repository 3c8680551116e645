#pragma once
// Owners for the system's handles: each closes its handle once, in its destructor, with the
// function that belongs to that kind of handle.
#include <windows.h>

#include <utility>

namespace qm {

template <class Traits> class unique {
public:
  using pointer = typename Traits::pointer;
  unique() = default;
  explicit unique(pointer p) : p_(p) {}
  unique(unique&& other) noexcept : p_(other.release()) {}
  unique& operator=(unique&& other) noexcept {
    reset(other.release());
    return *this;
  }
  unique(const unique&) = delete;
  unique& operator=(const unique&) = delete;
  ~unique() { reset(); }

  pointer get() const { return p_; }
  explicit operator bool() const { return p_ != Traits::invalid(); }
  pointer release() { return std::exchange(p_, Traits::invalid()); }
  void reset(pointer p = Traits::invalid()) {
    if (p_ != Traits::invalid()) Traits::close(p_);
    p_ = p;
  }

private:
  pointer p_ = Traits::invalid();
};

template <class P, P Invalid, auto Close> struct handleTraits {
  using pointer = P;
  static P invalid() { return Invalid; }
  static void close(P p) { Close(p); }
};
struct fileHandleTraits {  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null
  using pointer = HANDLE;
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
struct findTraits {
  using pointer = HANDLE;
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { FindClose(h); }
};

using uniqueHandle = unique<handleTraits<HANDLE, nullptr, CloseHandle>>;  // processes, threads, events
using uniqueFile = unique<fileHandleTraits>;
using uniqueFind = unique<findTraits>;
using uniqueLocal = unique<handleTraits<HLOCAL, nullptr, LocalFree>>;
using uniqueEnvStrings = unique<handleTraits<LPWCH, nullptr, FreeEnvironmentStringsW>>;
using uniqueMenu = unique<handleTraits<HMENU, nullptr, DestroyMenu>>;

}  // namespace qm
