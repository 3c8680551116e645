#pragma once
// Runs a step when the scope ends, by any way out: one guard instead of a struct per use.
#include <utility>

namespace qm {

template <class F> class scopeExit {
public:
  explicit scopeExit(F f) : f_(std::move(f)) {}
  scopeExit(const scopeExit&) = delete;
  scopeExit& operator=(const scopeExit&) = delete;
  ~scopeExit() { f_(); }

private:
  F f_;
};

}  // namespace qm
