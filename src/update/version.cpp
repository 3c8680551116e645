/*
 * Reads version text one dot-separated part at a time and gives nothing at the first part that
 * breaks a rule.
 */
#include "update/version.h"

namespace qm {

std::optional<versionNumber> parseVersion(std::string_view text) {
  versionNumber v;
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Testing count first stops a fifth part from being written past the array; five digits at
    // most keep value within 99999, far from overflow.
    if (count == v.parts.size() || part.empty() || part.size() > 5 || (part.size() > 1 && part[0] == '0'))
      return std::nullopt;
    std::uint32_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + std::uint32_t(c - '0');
    }
    if (value > 0xFFFF) return std::nullopt;
    v.parts[count++] = std::uint16_t(value);
    if (dot == std::string_view::npos) break;
    // After a trailing dot, as in "1.2.0.", the next part is empty and refused.
    start = dot + 1;
  }
  if (count < 3) return std::nullopt;
  return v;
}

}  // namespace qm
