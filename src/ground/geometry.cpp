/*
 * Turns logical sizes into physical pixels and places a rectangle in a corner from them, holding
 * no state.
 */
#include "ground/geometry.h"

#include <limits>

namespace qm {

double scaleFromDpi(unsigned dpi) { return dpi == 0 ? 1.0 : dpi / 96.0; }

std::int32_t scaled(int logical, double scale) {
  // Clamped first: a float-to-int conversion out of range is undefined.
  double v = logical * scale;
  // The negated test also catches NaN, which fails every ordered comparison and must not reach the
  // cast.
  if (!(v > std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

rect miniCorner(const rect& work, double scale) {
  const std::int32_t w = scaled(640, scale), h = scaled(400, scale), m = scaled(16, scale);
  return {work.R - w - m, work.B - h - m, work.R - m, work.B - m};
}

}  // namespace qm
