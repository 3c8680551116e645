/*
 * Turns JSON text into a tree of jsonValue and such a tree back into compact text. Reading goes
 * through one reader object, whose position only moves forward: parse tracks the open containers
 * on its own stack and calls the string, number and literal readers for the leaves. The first
 * error ends the parse and discards the tree. Writing walks the tree recursively. Both directions
 * check UTF-8 with the same function, but malformed bytes fail a parse, while the writer replaces
 * them.
 */
#include "text/json.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qm {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point that is no surrogate; readString replaces lone ones before calling. U+20AC,
// for example, takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence at s[i] (Unicode table 3-7), or, when there is
// none, minus the length of its longest well-formed start (at least 1), which stands for one
// U+FFFD when replacing.
long utf8Sequence(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t n;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 could only start overlong forms, so two-byte leads begin at C2. The narrowed
  // second-byte ranges below shut out the other overlong forms (after E0 and F0), surrogates
  // (after ED) and values above U+10FFFF (after F4).
  if (b >= 0xC2 && b <= 0xDF) n = 2;
  else if (b >= 0xE0 && b <= 0xEF) n = 3, low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
  else if (b >= 0xF0 && b <= 0xF4) n = 4, low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
  else return -1;
  for (std::size_t k = 1; k < n; ++k) {
    // Cut off by the end of the text: E2 82 with nothing after it passes k = 1 and returns -2, so
    // both bytes together become one replacement character.
    if (i + k >= s.size()) return -long(k);
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? c < low || c > high : c < 0x80 || c > 0xBF) return -long(k);
  }
  return long(n);
}

// Good for one run, since the position is never reset. It holds only a view, so the text must
// outlive it. Helpers that return false may leave the position part way through a token, which is
// harmless because parse then gives up.
class reader {
public:
  reader(std::string_view t, jsonLimits limits) : t_(t), limits_(limits) {}

  jsonParse run() {
    jsonParse out;
    out.error = parse(out.value);
    // Drops the half-built tree, so a caller never sees part of a malformed document.
    if (out.error != jsonError::none) out.value = {};
    return out;
  }

private:
  struct frame {
    jsonValue* kept;  // null for a container whose contents are not kept
    bool object;
  };

  jsonError parse(jsonValue& root) {
    // Iterative, so that any nesting within the limits costs heap, never stack.
    std::vector<frame> open;
    std::string scratch;
    // Puts a value where the reader is; returns where it went, or null when it is not kept.
    auto place = [&](jsonValue&& v) -> jsonValue* {
      // The pointers handed out here stay valid while their container is open: new elements go
      // only to the innermost open container, so no parent's list grows and moves its elements
      // meanwhile.
      if (open.empty()) return &(root = std::move(v));
      const frame& f = open.back();
      if (!f.kept) return nullptr;
      // memberKey has already appended the member with its key; only its value is filled in here.
      if (f.object) return &(f.kept->members.back().value = std::move(v));
      f.kept->items.push_back(std::move(v));
      return &f.kept->items.back();
    };
    // After '{' or ',' in an object: the key and its colon.
    auto memberKey = [&] {
      skipSpace();
      if (!at('"') || !readString(scratch)) return false;
      // The key is checked even when it is not kept. Moving scratch away is fine, as readString
      // clears it before each use.
      if (jsonValue* o = open.back().kept) o->members.push_back({std::move(scratch), {}});
      skipSpace();
      return take(':');
    };

    for (;;) {
      skipSpace();
      // A value must stand here, so empty input and text ending after a comma or colon are
      // malformed.
      if (i_ >= t_.size()) return jsonError::malformed;
      const char c = t_[i_];
      if (c == '[' || c == '{') {
        const bool object = c == '{';
        // Checked before looking for the closing bracket, so an empty container counts towards the
        // depth too.
        if (open.size() + 1 > limits_.maxDepth) return jsonError::tooDeep;
        jsonValue v;
        v.type = object ? jsonValue::kind::object : jsonValue::kind::array;
        jsonValue* placed = place(std::move(v));
        ++i_;
        skipSpace();
        // An empty container closes here and is never pushed. This is the only place where a
        // bracket may close without a value before it, so "[1,]" fails: after the comma the outer
        // loop wants a value and finds ']'.
        if (!take(object ? '}' : ']')) {
          // The container itself was placed in its parent; this decides whether its contents are
          // kept. With keepDepth 2, {"a":{"b":[1]}} keeps both objects and an empty array for "b",
          // while the 1 is parsed and dropped.
          open.push_back({open.size() < limits_.keepDepth ? placed : nullptr, object});
          if (object && !memberKey()) return jsonError::malformed;
          continue;
        }
      } else {
        jsonValue v;
        if (!readScalar(v)) return jsonError::malformed;
        place(std::move(v));
      }
      // After a value: close what ends here, then the next member or item, or the end.
      for (;;) {
        skipSpace();
        // Once the root value is complete, only whitespace may follow it.
        if (open.empty()) return i_ == t_.size() ? jsonError::none : jsonError::malformed;
        if (take(',')) {
          if (open.back().object && !memberKey()) return jsonError::malformed;
          break;
        }
        if (!take(open.back().object ? '}' : ']')) return jsonError::malformed;
        open.pop_back();
      }
    }
  }

  bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++i_;
    return true;
  }
  void skipSpace() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word such as "tru" simply compares
    // unequal.
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool readScalar(jsonValue& v) {
    switch (t_[i_]) {
      case 'n': return literal("null");
      case 't': v = jsonValue::boolean(true); return literal("true");
      case 'f': v = jsonValue::boolean(false); return literal("false");
      case '"': v.type = jsonValue::kind::string; return readString(v.text);
      default: return readNumber(v);
    }
  }

  // The code unit of the "\uXXXX" escape at t_[i_], or -1 when there is none.
  long escapedUnit() const {
    // Only looks and never moves the position, so readString can also use it to peek at a possible
    // second half of a surrogate pair.
    if (i_ + 6 > t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t k = i_ + 2; k < i_ + 6; ++k) {
      const int h = hexValue(t_[k]);
      if (h < 0) return -1;
      unit = unit << 4 | h;
    }
    return unit;
  }

  // At the opening quote.
  bool readString(std::string& out) {
    out.clear();
    ++i_;
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      // Control characters must be escaped inside a string; a raw line break or tab fails the
      // parse.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        const long n = utf8Sequence(t_, i_);
        if (n < 0) return false;
        out.append(t_.substr(i_, std::size_t(n)));
        i_ += std::size_t(n);
        continue;
      }
      if (i_ + 1 >= t_.size()) return false;
      static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
      // The two lists pair up by index. 'u' is not among them and goes on to escapedUnit, which
      // refuses any other letter.
      if (const auto k = from.find(t_[i_ + 1]); k != std::string_view::npos) {
        out += to[k];
        i_ += 2;
        continue;
      }
      long unit = escapedUnit();
      if (unit < 0) return false;
      i_ += 6;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const long next = escapedUnit();
        if (next >= 0xDC00 && next <= 0xDFFF) {
          // Joins a high and a low surrogate: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
          // 0x1F600.
          unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
          i_ += 6;
        } else {
          unit = 0xFFFD;  // the next escape, if any, is read on its own
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        unit = 0xFFFD;
      }
      appendUtf8(out, std::uint32_t(unit));
    }
    return false;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool readNumber(jsonValue& v) {
    const std::size_t from = i_;
    auto digits = [&] {
      const std::size_t start = i_;
      while (i_ < t_.size() && isDigit(t_[i_])) ++i_;
      return i_ > start;
    };
    const bool negative = take('-');
    // After a leading 0 no further digits are read, so "01" stops at the 1, which parse then
    // rejects as neither a comma nor a close.
    if (!take('0') && !digits()) return false;
    bool integral = true;
    if (take('.')) {
      integral = false;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++i_;
      integral = false;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    v.type = jsonValue::kind::number;
    if (integral) {
      std::uint64_t magnitude = 0;
      bool fits = true;
      for (std::size_t k = from + negative; k < i_ && fits; ++k) {
        const unsigned d = unsigned(t_[k] - '0');
        // Tests before multiplying whether magnitude * 10 + d still fits in 64 bits. For
        // 18446744073709551615 the last step has d = 5 and just fits; with a final 6 the limit is
        // one lower and it does not. The wrapped product is then never used.
        fits = magnitude <= (std::numeric_limits<std::uint64_t>::max() - d) / 10;
        magnitude = magnitude * 10 + d;
      }
      // A negative integer may reach 2^63 in magnitude, the lowest int64. Integers outside these
      // ranges fall through and are kept as a double only.
      if (fits && (!negative || magnitude <= std::uint64_t(1) << 63)) {
        v.form = negative ? jsonValue::numberForm::signedInt : jsonValue::numberForm::unsignedInt;
        // Negative values are stored in two's complement, so casting whole to int64 gives the
        // number back.
        v.whole = negative ? 0 - magnitude : magnitude;
        v.real = negative ? -double(magnitude) : double(magnitude);
        return true;
      }
    }
    const std::string token(t_.substr(from, i_ - from));  // strtod needs the end marked
    v.real = std::strtod(token.c_str(), nullptr);
    // Beyond the range of a double: still a number, one that fits no integer.
    if (std::isinf(v.real)) v.real = negative ? -DBL_MAX : DBL_MAX;
    return true;
  }

  std::string_view t_;
  jsonLimits limits_;
  std::size_t i_ = 0;
};

// Always yields valid UTF-8, whatever bytes come in. Each malformed stretch becomes one U+FFFD,
// and well-formed sequences of several bytes are copied unescaped.
void writeString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    const long n = utf8Sequence(s, i);
    if (n < 0) {
      out += replacement;
      i += std::size_t(-n);
      continue;
    }
    i += std::size_t(n);
    if (n > 1) {
      out.append(s.substr(i - std::size_t(n), std::size_t(n)));
      continue;
    }
    static constexpr std::string_view from = "\"\\\b\f\n\r\t", to = "\"\\bfnrt";
    if (const auto k = from.find(c); k != std::string_view::npos) {
      out += '\\';
      out += to[k];
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
}

void writeNumber(std::string& out, const jsonValue& v) {
  if (v.form == jsonValue::numberForm::unsignedInt) {
    out += std::to_string(v.whole);
    return;
  }
  if (v.form == jsonValue::numberForm::signedInt) {
    out += std::to_string(std::int64_t(v.whole));
    return;
  }
  // JSON has no form for infinity or NaN.
  if (!std::isfinite(v.real)) {
    out += "null";
    return;
  }
  // The shortest of these that reads back as the same double.
  char buf[32];
  // 17 significant digits bring back any finite double, so the last try needs no check after it.
  // 0.1 already stops at 15, while 0.1 + 0.2 needs all 17.
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v.real);
    if (std::strtod(buf, nullptr) == v.real) break;
  }
  out += buf;
  // Written with a fraction, so that it reads back as a real again.
  if (std::string_view(buf).find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Recurses once per nesting level, so unlike the reader it uses stack in proportion to the depth
// of the tree. Members come out in stored order, duplicates included.
void write(std::string& out, const jsonValue& v) {
  switch (v.type) {
    case jsonValue::kind::null: out += "null"; break;
    case jsonValue::kind::boolean: out += v.flag ? "true" : "false"; break;
    case jsonValue::kind::number: writeNumber(out, v); break;
    case jsonValue::kind::string: writeString(out, v.text); break;
    case jsonValue::kind::array:
      out += '[';
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        if (k) out += ',';
        write(out, v.items[k]);
      }
      out += ']';
      break;
    case jsonValue::kind::object:
      out += '{';
      for (std::size_t k = 0; k < v.members.size(); ++k) {
        if (k) out += ',';
        writeString(out, v.members[k].key);
        out += ':';
        write(out, v.members[k].value);
      }
      out += '}';
      break;
  }
}

}  // namespace

jsonValue jsonValue::boolean(bool b) {
  jsonValue v;
  v.type = kind::boolean;
  v.flag = b;
  return v;
}

jsonValue jsonValue::integer(std::int64_t n) {
  jsonValue v;
  v.type = kind::number;
  // The same choice of form as the parser makes for a plain integer, so a built 5 and a parsed 5
  // are stored alike.
  v.form = n < 0 ? numberForm::signedInt : numberForm::unsignedInt;
  v.whole = std::uint64_t(n);
  v.real = double(n);
  return v;
}

const jsonValue* jsonValue::find(std::string_view key) const {
  // Searches from the back so that the last of several equal keys wins. Keys must match exactly,
  // case included.
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

jsonValue* jsonValue::find(std::string_view key) {
  return const_cast<jsonValue*>(static_cast<const jsonValue*>(this)->find(key));
}

std::string_view jsonValue::typeName() const {
  static constexpr std::string_view names[] = {"null", "boolean", "number", "string", "array", "object"};
  // Indexed by the number of the kind, so the names must stay in the order of that enumeration.
  return names[static_cast<int>(type)];
}

bool jsonValue::operator==(const jsonValue& other) const {
  if (type != other.type) return false;
  switch (type) {
    case kind::null: return true;
    case kind::boolean: return flag == other.flag;
    case kind::number:
      // Integers are compared through whole, because doubles merge neighbours above 2^53:
      // 9007199254740992 and 9007199254740993 have the same real. An integer against a fraction
      // form falls back to real, so 1 equals 1.0.
      if (isInteger() && other.isInteger()) {
        // -0 is written signed and 0 unsigned; both are the same value.
        auto negative = [](const jsonValue& v) { return v.form == numberForm::signedInt && v.whole != 0; };
        // The sign has to be compared as well: -1 and 18446744073709551615 have the same bits in
        // whole.
        return whole == other.whole && negative(*this) == negative(other);
      }
      return real == other.real;
    case kind::string: return text == other.text;
    case kind::array: return items == other.items;
    // Order counts: the same members in another order make an unequal object.
    case kind::object: return members == other.members;
  }
  return false;
}

jsonParse parseJson(std::string_view text, jsonLimits limits) { return reader(text, limits).run(); }

// Looks through the whole tree for an object holding the same key twice, compared exactly, so "a"
// and "A" differ. It sees only what the tree holds: duplicates below the parser's keepDepth go
// unnoticed.
bool repeatsKey(const jsonValue& v) {
  for (const jsonValue& item : v.items)
    if (repeatsKey(item)) return true;
  std::vector<std::string_view> keys;
  for (const jsonMember& m : v.members) {
    if (repeatsKey(m.value)) return true;
    keys.push_back(m.key);
  }
  // Sorting brings equal keys side by side, where adjacent_find can spot them. The views point
  // into v, which stays untouched meanwhile.
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

std::string writeJson(const jsonValue& v) {
  std::string out;
  write(out, v);
  return out;
}

}  // namespace qm
