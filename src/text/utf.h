#pragma once
// UTF-8 inside the program, UTF-16 only at the system call.
#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

// UTF-8 -> UTF-16. Ill-formed bytes become U+FFFD.
std::u16string toUtf16(std::string_view s);
// UTF-16 -> UTF-8. Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view s);

// A text as a NUL-terminated UTF-16 buffer, or a null pointer when the text holds a NUL
// character (the system would silently cut it there).
class u16 {
public:
  explicit u16(std::string_view s);
  const char16_t* get() const { return null_ ? nullptr : buf_.c_str(); }
#ifdef _WIN32
  operator const wchar_t*() const { return reinterpret_cast<const wchar_t*>(get()); }
#endif
private:
  std::u16string buf_;
  bool null_;
};

// Writes s into a fixed-length UTF-16 field, cut so that the field always ends in a NUL.
// Units after the copied ones keep what they held. The cut may split a surrogate pair.
void copyU16(char16_t* dst, std::size_t len, std::string_view s);
template <std::size_t N> void copyU16(char16_t (&dst)[N], std::string_view s) { copyU16(dst, N, s); }
#ifdef _WIN32
template <std::size_t N> void copyU16(wchar_t (&dst)[N], std::string_view s) {
  copyU16(reinterpret_cast<char16_t*>(dst), N, s);
}
#endif

#ifdef _WIN32
// The same at the system boundary, where wchar_t is UTF-16: a text the system gave (null gives
// ""), one of n units, and a text for the system, empty when it holds a NUL (a path or name the
// system would silently cut short names nothing).
std::string toUtf8(const wchar_t* s);
std::string toUtf8(const wchar_t* s, std::size_t n);
std::wstring toWide(std::string_view s);
#endif

// Equality under simple Unicode case folding (what "ignore case" means for switches and keys).
bool equalFold(std::string_view a, std::string_view b);

}  // namespace qm
