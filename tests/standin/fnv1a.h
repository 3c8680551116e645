#pragma once
// How the stand-in's log identifies a document text: FNV-1a 64 of its UTF-8 bytes as 16 lowercase
// hex digits. Shared with the tests, which compute it over the text they expect.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace standin {

inline std::string fnv1a64Hex(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

}  // namespace standin
