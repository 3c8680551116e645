#pragma once
// Files embedded at build time by cmake/embed.cmake, as the byte arrays it generates.
#include <cstddef>
#include <string_view>

#define QM_EMBEDDED_FILE(sym)          \
  extern const unsigned char sym[];    \
  extern const std::size_t sym##_size

namespace qm {
inline std::string_view embeddedText(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}
}  // namespace qm
