#include "text/jsonscan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qm {
namespace {

constexpr std::string_view replacementEscape = "\\ufffd";
constexpr std::string_view largestDouble = "1.7976931348623157e308";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at text[at], or -1 when there is none.
long escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int h = hexValue(text[i]);
    if (h < 0) return -1;
    unit = unit << 4 | h;
  }
  return unit;
}

bool isHigh(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A number token as the JSON grammar has it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && isDigit(t[i])) ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') ++i;
  else if (!digits()) return false;
  if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// Whether a JSON number is too large for a double. Only a long one or one with an exponent can be.
bool overflowsDouble(std::string_view t) {
  if (t.size() < 300 && t.find_first_of("eE") == std::string_view::npos) return false;
  const std::string token(t);  // strtod needs the end marked
  return std::isinf(std::strtod(token.c_str(), nullptr));
}

}  // namespace

jsonScan scanJson(std::string_view text) {
  jsonScan scan;
  std::size_t depth = 0, copied = 0;
  // Rewrites text[at, at + n) as `with`; the text is copied only once a rewrite is needed.
  auto rewrite = [&](std::size_t at, std::size_t n, std::string_view with) {
    if (!scan.rewritten) scan.rewritten.emplace();
    scan.rewritten->append(text.substr(copied, at - copied)).append(with);
    copied = at + n;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"';) {
        if (text[i] != '\\') {
          ++i;
          continue;
        }
        const long unit = escapedUnit(text, i);
        if (isHigh(unit) && isLow(escapedUnit(text, i + 6))) {
          i += 12;
        } else if (isHigh(unit) || isLow(unit)) {
          rewrite(i, 6, replacementEscape);
          i += 6;
        } else {
          i += 2;  // any other escape; a malformed one is left for the parser to refuse
        }
      }
      ++i;
    } else if (c == '-' || isDigit(c)) {
      const std::size_t end = std::min(text.find_first_not_of("0123456789+-.eE", i), text.size());
      const std::string_view token = text.substr(i, end - i);
      if (isJsonNumber(token) && overflowsDouble(token))
        rewrite(i, token.size(), c == '-' ? "-" + std::string(largestDouble) : std::string(largestDouble));
      i = end;
    } else {
      if (c == '[' || c == '{') scan.depth = std::max(scan.depth, ++depth);
      else if ((c == ']' || c == '}') && depth > 0) --depth;
      ++i;
    }
  }
  if (scan.rewritten) scan.rewritten->append(text.substr(copied));
  return scan;
}

}  // namespace qm
