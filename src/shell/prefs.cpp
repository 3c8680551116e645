#include "shell/prefs.h"

#include <cstdint>
#include <limits>

#include "ground/fs.h"
#include "text/json.h"
#include "text/utf.h"

namespace qm {
namespace {

// The boolean members, in the order the file lists them after "mini".
struct flagKey {
  std::string_view name;
  bool shellPrefs::*field;
};
constexpr flagKey flagKeys[] = {
    {"tipShown", &shellPrefs::TipShown},
    {"full", &shellPrefs::Full},
    {"safeGraphics", &shellPrefs::SafeGraphics},
    {"muted", &shellPrefs::Muted},
};

// The one member with three states: absent (not asked), true or false; null makes it absent again.
constexpr std::string_view notificationsKey = "notifications";

// Whether a value is an integer that fits an int32 field; fractions and exponents never do.
bool int32Of(const jsonValue& v, std::int32_t& out) {
  constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min(), highest = std::numeric_limits<std::int32_t>::max();
  if (v.form == jsonValue::numberForm::unsignedInt && v.whole <= std::uint64_t(highest)) out = std::int32_t(v.whole);
  else if (v.form == jsonValue::numberForm::signedInt && std::int64_t(v.whole) >= lowest) out = std::int32_t(std::int64_t(v.whole));
  else return false;
  return true;
}

// The index of the name a key stands for among n: an exact match first, else one ignoring case.
template <class Names> std::size_t matchKey(std::string_view key, std::size_t n, Names name) {
  for (std::size_t i = 0; i < n; ++i)
    if (key == name(i)) return i;
  for (std::size_t i = 0; i < n; ++i)
    if (equalFold(key, name(i))) return i;
  return n;
}

void applyRect(const jsonValue& v, std::optional<rect>& field) {
  if (v.type == jsonValue::kind::null) {
    field.reset();
    return;
  }
  if (v.type != jsonValue::kind::object) return;
  static constexpr std::string_view names[] = {"L", "T", "R", "B"};
  rect r;
  std::int32_t* fields[] = {&r.L, &r.T, &r.R, &r.B};
  for (const auto& [key, member] : v.members) {
    const std::size_t i = matchKey(key, 4, [](std::size_t k) { return names[k]; });
    if (i < 4) int32Of(member, *fields[i]);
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
  for (const flagKey& flag : flagKeys) {
    if (prefs.*flag.field) {
      member(flag.name);
      out += "true";
    }
  }
  if (prefs.Notifications) {
    member(notificationsKey);
    out += *prefs.Notifications ? "true" : "false";
  }
  out += '}';
  return out;
}

shellPrefs decodePrefs(std::string_view bytes) {
  shellPrefs prefs;
  jsonParse doc;
  try {
    // Only the top level and the rectangle are of use; deeper values are checked, not kept.
    doc = parseJson(bytes, {.keepDepth = 2});
  } catch (...) {  // out of memory on a huge file: as unreadable
    return prefs;
  }
  if (doc.error != jsonError::none || doc.value.type != jsonValue::kind::object) return prefs;

  // Index 0 is "mini", then the flags, then "notifications".
  constexpr std::size_t flags = std::size(flagKeys), notificationsIndex = flags + 1;
  auto name = [](std::size_t k) {
    return k == 0 ? std::string_view("mini") : k <= flags ? flagKeys[k - 1].name : notificationsKey;
  };
  for (const auto& [key, value] : doc.value.members) {
    const std::size_t i = matchKey(key, notificationsIndex + 1, name);
    if (i == 0) {
      applyRect(value, prefs.Mini);
    } else if (i == notificationsIndex) {
      if (value.type == jsonValue::kind::boolean) prefs.Notifications = value.flag;
      else if (value.type == jsonValue::kind::null) prefs.Notifications.reset();
    } else if (i <= flags && value.type == jsonValue::kind::boolean) {
      prefs.*flagKeys[i - 1].field = value.flag;
    }
  }
  return prefs;
}

}  // namespace qm
