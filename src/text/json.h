#pragma once
// A small, strict JSON reader and a compact writer: what the page's calls, the update feed and
// the preferences file need, and no more.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct jsonMember;

struct jsonValue {
  enum class kind : std::uint8_t { null, boolean, number, string, array, object };
  // How a number was written: an integer that fits 64 bits keeps its exact value.
  enum class numberForm : std::uint8_t { real, unsignedInt, signedInt };

  kind type = kind::null;
  bool flag = false;
  numberForm form = numberForm::real;
  std::uint64_t whole = 0;  // unsignedInt: the value; signedInt: the value as two's complement
  double real = 0;          // every number, as near as a double comes (beyond range: the largest)
  std::string text;
  std::vector<jsonValue> items;
  std::vector<jsonMember> members;  // in document order, repeated keys included

  jsonValue() = default;
  jsonValue(std::nullptr_t);
  jsonValue(std::string s);
  jsonValue(const char* s);
  static jsonValue boolean(bool b);
  static jsonValue integer(std::int64_t n);

  bool isInteger() const { return type == kind::number && form != numberForm::real; }
  // The member a key names: the last one, as a later duplicate wins; null when there is none.
  const jsonValue* find(std::string_view key) const;
  jsonValue* find(std::string_view key);
  // "null", "boolean", "number", "string", "array" or "object".
  std::string_view typeName() const;
  // Numbers compare by value, whatever their form.
  bool operator==(const jsonValue& other) const;
};

struct jsonMember {
  std::string key;
  jsonValue value;
  bool operator==(const jsonMember&) const = default;
};

// Defined once jsonMember is complete, which their member vectors need.
inline jsonValue::jsonValue(std::nullptr_t) {}
inline jsonValue::jsonValue(std::string s) : type(kind::string), text(std::move(s)) {}
inline jsonValue::jsonValue(const char* s) : jsonValue(std::string(s)) {}

enum class jsonError { none, malformed, tooDeep };

struct jsonLimits {
  // Nesting of arrays and objects beyond this is an error: copying, comparing and destroying a
  // value recurse, so a caller that keeps the whole tree bounds it.
  std::size_t maxDepth = std::numeric_limits<std::size_t>::max();
  // Containers nested deeper than this are read and checked but kept empty, so that a reader
  // interested in the top levels only can take any depth without growing the tree.
  std::size_t keepDepth = std::numeric_limits<std::size_t>::max();
};

struct jsonParse {
  jsonValue value;
  jsonError error = jsonError::none;
};

// Exactly one JSON value (RFC 8259) with only JSON whitespace around it: no comments, no
// byte-order mark, no trailing commas, texts in well-formed UTF-8. An escaped UTF-16 surrogate
// without its partner, which JSON.stringify writes for a lone surrogate, reads as U+FFFD.
jsonParse parseJson(std::string_view text, jsonLimits limits = {});

// Whether any object in the value repeats a key.
bool repeatsKey(const jsonValue& v);

// Compact JSON. Ill-formed UTF-8 in texts is written as U+FFFD, so writing never fails; a
// number that is not finite is written as null.
std::string writeJson(const jsonValue& v);

}  // namespace qm
