#pragma once
#include <cstddef>
#include <string>

namespace qm {

// Length of the padded base64 form of n bytes.
constexpr std::size_t base64Size(std::size_t n) { return (n + 2) / 3 * 4; }
// Appends the standard base64 form (RFC 4648 alphabet, padded, no line breaks).
void appendBase64(std::string& out, const unsigned char* data, std::size_t n);

}  // namespace qm
