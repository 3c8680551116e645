#pragma once
// Screen rectangles and the mini window's default corner: plain arithmetic, no Windows calls.
#include <cstdint>

namespace qm {

// Laid out like the Win32 POINT and RECT, so they can be handed to the system as they are.
struct point {
  std::int32_t X = 0, Y = 0;
  bool operator==(const point&) const = default;
};
struct rect {
  std::int32_t L = 0, T = 0, R = 0, B = 0;
  bool operator==(const rect&) const = default;
};

// The window's scale factor: dpi over 96, or 1 when the system reports no dpi.
double scaleFromDpi(unsigned dpi);

// A logical size in physical pixels, truncated toward zero on its own (the mini window's
// width, height and margin are each cut separately, so their sum can lose a pixel).
std::int32_t scaled(int logical, double scale);

// The mini window's default place: 640 x 400 logical pixels, 16 from the work area's right
// and bottom edges.
rect miniCorner(const rect& work, double scale);

}  // namespace qm
