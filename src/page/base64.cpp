#include "page/base64.h"

#include <array>

namespace qm {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per 12 input bits: half the lookups of a plain 6-bit table, which
// keeps encoding the boot image close to the cost of copying it.
constexpr auto pairs = [] {
  std::array<char, 2 * 4096> t{};
  for (int i = 0; i < 4096; ++i) {
    t[2 * i] = alphabet[i >> 6];
    t[2 * i + 1] = alphabet[i & 63];
  }
  return t;
}();

}  // namespace

void appendBase64(std::string& out, const unsigned char* data, std::size_t n) {
  std::size_t at = out.size();
  out.resize(at + base64Size(n));
  char* p = out.data() + at;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3, p += 4) {
    unsigned v = unsigned(data[i]) << 16 | unsigned(data[i + 1]) << 8 | data[i + 2];
    const char* hi = &pairs[2 * (v >> 12)];
    const char* lo = &pairs[2 * (v & 0xFFF)];
    p[0] = hi[0], p[1] = hi[1], p[2] = lo[0], p[3] = lo[1];
  }
  if (std::size_t left = n - i) {
    unsigned v = unsigned(data[i]) << 16 | (left == 2 ? unsigned(data[i + 1]) << 8 : 0u);
    p[0] = alphabet[v >> 18];
    p[1] = alphabet[(v >> 12) & 63];
    p[2] = left == 2 ? alphabet[(v >> 6) & 63] : '=';
    p[3] = '=';
  }
}

}  // namespace qm
