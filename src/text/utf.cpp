#include "text/utf.h"

#include <algorithm>

#include "text/fold.h"

namespace qm {
namespace {

// Decodes one code point at s[i], advancing i; ill-formed input yields U+FFFD and one byte.
char32_t decode(std::string_view s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned c = b(i);
  if (c < 0x80) { ++i; return c; }
  int n = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
  if (n == 0 || c > 0xF4 || i + n >= s.size()) { ++i; return 0xFFFD; }
  char32_t cp = c & (0x3F >> n);
  for (int k = 1; k <= n; ++k) {
    unsigned t = b(i + k);
    if ((t & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    cp = (cp << 6) | (t & 0x3F);
  }
  static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return 0xFFFD; }
  i += n + 1;
  return cp;
}

}  // namespace

std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = decode(s, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string toUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

u16::u16(std::string_view s) : null_(s.find('\0') != std::string_view::npos) {
  if (!null_) buf_ = toUtf16(s);
}

void copyU16(char16_t* dst, std::size_t len, std::string_view s) {
  if (len == 0) return;
  std::u16string u;
  if (s.find('\0') == std::string_view::npos) u = toUtf16(s);
  u.push_back(0);
  if (u.size() > len) {
    u.resize(len);
    u.back() = 0;
  }
  std::copy(u.begin(), u.end(), dst);
}

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = decode(a, i), y = decode(b, j);
    if (x != y && foldRune(x) != foldRune(y)) return false;
  }
  return i == a.size() && j == b.size();
}

#ifdef _WIN32
std::string toUtf8(const wchar_t* s) { return s ? toUtf8(reinterpret_cast<const char16_t*>(s)) : std::string(); }
std::string toUtf8(const wchar_t* s, std::size_t n) {
  return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}
std::wstring toWide(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return {};
  const std::u16string u = toUtf16(s);
  return std::wstring(u.begin(), u.end());
}
#endif

}  // namespace qm
