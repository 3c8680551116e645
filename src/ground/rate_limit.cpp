#include "ground/rate_limit.h"

namespace qm {

bool rateLimit::take(std::uint64_t nowMs) {
  if (nowMs >= last_ && interval_ > 0) {
    const std::uint64_t earned = (nowMs - last_) / interval_;
    if (earned >= burst_ - tokens_) {  // full: waiting longer earns nothing
      tokens_ = burst_;
      last_ = nowMs;
    } else {
      tokens_ += unsigned(earned);
      last_ += earned * interval_;  // the part of an interval already waited still counts
    }
  }
  if (tokens_ == 0) return false;
  --tokens_;
  return true;
}

}  // namespace qm
