/*
 * Formats a local time as a PNG file name with zero-padded fields; copy 0 or 1 adds no number.
 */
#include "app/screenshot.h"

#include <cstdio>

namespace qm {

std::string screenshotName(const localTime& t, unsigned copy) {
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string name = "Quillmarsh-" + std::string(stamp);
  if (copy > 1) name += " (" + std::to_string(copy) + ")";
  return name + ".png";
}

}  // namespace qm
