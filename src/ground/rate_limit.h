#pragma once
// A token bucket: a burst at once, then one more per interval. Pure: the caller passes the time.
#include <cstdint>

namespace qm {

class rateLimit {
public:
  rateLimit(unsigned burst, std::uint64_t intervalMs) : burst_(burst), interval_(intervalMs), tokens_(burst) {}
  // True when one more action may happen at nowMs (a clock that never goes back).
  bool take(std::uint64_t nowMs);

private:
  unsigned burst_;
  std::uint64_t interval_;
  unsigned tokens_;
  std::uint64_t last_ = 0;  // when the bucket last earned a token, or was last full
};

}  // namespace qm
