#pragma once
// Program versions as the version block holds them: three or four parts, each 0..65535.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qm {

struct versionNumber {
  std::array<std::uint16_t, 4> parts{};  // a missing fourth part is 0
  auto operator<=>(const versionNumber&) const = default;
};

// "1.2.0" or "1.2.0.7": plain decimal digits, no sign, no spaces, no leading zeros (so that one
// version has one spelling), each part within a version-block part. Anything else is refused.
std::optional<versionNumber> parseVersion(std::string_view text);

}  // namespace qm
