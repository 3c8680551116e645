#include "shell/prefs.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "ground/fs.h"
#include "text/jsonscan.h"
#include "text/utf.h"

namespace qm {
namespace {

// A JSON value reduced to what the preferences can use. Objects are kept with their members
// in document order, duplicates included, which a DOM would lose.
struct jsonMember;
struct jsonValue {
  enum kind { null, boolean, int32, other, object } k = other;
  bool flag = false;
  std::int32_t number = 0;
  std::vector<jsonMember> members;  // a pair would need jsonValue complete here (clang rejects it)
};
struct jsonMember {
  std::string key;
  jsonValue value;
};

// Collects the top-level value and, one level down, member objects (the rectangle); anything
// deeper is validated by the parser but not kept, so nesting cannot grow the tree.
class collector : public nlohmann::json_sax<nlohmann::json> {
public:
  jsonValue root;

  bool null() override { return keep({jsonValue::null}); }
  bool boolean(bool v) override {
    jsonValue x{jsonValue::boolean};
    x.flag = v;
    return keep(std::move(x));
  }
  bool number_integer(std::int64_t v) override { return keepInteger(v >= lowest && v <= highest, v); }
  bool number_unsigned(std::uint64_t v) override { return keepInteger(v <= std::uint64_t(highest), std::int64_t(v & highest)); }
  // Fractions and exponents never fit an integer field.
  bool number_float(double, const std::string&) override { return keep({}); }
  bool string(std::string&) override { return keep({}); }
  bool binary(nlohmann::json::binary_t&) override { return keep({}); }
  bool start_object(std::size_t) override {
    jsonValue* v = put({jsonValue::object});
    open_.push_back(open_.size() < 2 ? v : nullptr);
    return true;
  }
  bool key(std::string& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    keep({});
    open_.push_back(nullptr);
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
  static constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
  static constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();

  // Places a value where the parser is; returns where it went, or null when it is not kept.
  jsonValue* put(jsonValue v) {
    if (open_.empty()) return &(root = std::move(v));
    jsonValue* parent = open_.back();
    if (!parent) return nullptr;
    parent->members.push_back({std::move(key_), std::move(v)});
    return &parent->members.back().value;
  }
  bool keep(jsonValue v) {
    put(std::move(v));
    return true;
  }
  bool keepInteger(bool fits, std::int64_t v) {
    jsonValue x;
    if (fits) {
      x.k = jsonValue::int32;
      x.number = static_cast<std::int32_t>(v);
    }
    return keep(std::move(x));
  }

  // Containers being read, innermost last; null for one whose contents are not kept.
  std::vector<jsonValue*> open_;
  std::string key_;
};

// The index of the name a key stands for: an exact match first, else one ignoring case.
template <std::size_t N> std::size_t matchKey(std::string_view key, const std::string_view (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (key == names[i]) return i;
  for (std::size_t i = 0; i < N; ++i)
    if (equalFold(key, names[i])) return i;
  return N;
}

void applyFlag(const jsonValue& v, bool& field) {
  if (v.k == jsonValue::boolean) field = v.flag;
}

void applyRect(const jsonValue& v, std::optional<rect>& field) {
  if (v.k == jsonValue::null) {
    field.reset();
    return;
  }
  if (v.k != jsonValue::object) return;
  static constexpr std::string_view names[] = {"L", "T", "R", "B"};
  rect r;
  std::int32_t* fields[] = {&r.L, &r.T, &r.R, &r.B};
  for (const auto& [key, member] : v.members) {
    std::size_t i = matchKey(key, names);
    if (i < 4 && member.k == jsonValue::int32) *fields[i] = member.number;
  }
  field = r;
}

}  // namespace

std::string prefsPathIn(std::string_view dataDir) { return joinPath(dataDir, prefsFileName); }

std::string encodePrefs(const shellPrefs& prefs) {
  std::string out = "{";
  auto member = [&](std::string_view key) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += key;
    out += "\":";
  };
  if (const auto& r = prefs.Mini) {
    member("mini");
    out += "{\"L\":" + std::to_string(r->L) + ",\"T\":" + std::to_string(r->T) + ",\"R\":" + std::to_string(r->R) +
           ",\"B\":" + std::to_string(r->B) + "}";
  }
  auto flag = [&](std::string_view key, bool on) {
    if (!on) return;
    member(key);
    out += "true";
  };
  flag("tipShown", prefs.TipShown);
  flag("full", prefs.Full);
  flag("safeGraphics", prefs.SafeGraphics);
  flag("muted", prefs.Muted);
  out += '}';
  return out;
}

shellPrefs decodePrefs(std::string_view bytes) {
  shellPrefs prefs;
  // The parser would skip a byte-order mark, which is not JSON whitespace, and would take a NUL
  // byte for the end of the text; neither may appear in a JSON text.
  if (bytes.starts_with("\xEF\xBB\xBF") || bytes.find('\0') != std::string_view::npos) return prefs;
  // A number too large for a double is still a number, one that fits no field.
  const jsonScan scan = scanJson(bytes);
  const std::string_view text = scan.text(bytes);
  collector doc;
  bool valid = false;
  try {
    valid = nlohmann::json::sax_parse(text.begin(), text.end(), &doc, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  } catch (...) {  // out of memory on a huge file: as unreadable
  }
  if (!valid || doc.root.k != jsonValue::object) return prefs;

  static constexpr std::string_view names[] = {"mini", "tipShown", "full", "safeGraphics", "muted"};
  for (const auto& [key, value] : doc.root.members) {
    switch (matchKey(key, names)) {
      case 0: applyRect(value, prefs.Mini); break;
      case 1: applyFlag(value, prefs.TipShown); break;
      case 2: applyFlag(value, prefs.Full); break;
      case 3: applyFlag(value, prefs.SafeGraphics); break;
      case 4: applyFlag(value, prefs.Muted); break;
      default: break;
    }
  }
  return prefs;
}

}  // namespace qm
