#include "update/feed.h"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "text/jsonscan.h"
#include "update/address.h"

namespace qm {
namespace {

using json = nlohmann::json;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case too: the feed spells digests one way only
}

}  // namespace

std::string_view describe(feedRefusal reason) {
  switch (reason) {
    case feedRefusal::tooLarge: return "feed larger than 64 KiB";
    case feedRefusal::malformedJson: return "feed is not JSON";
    case feedRefusal::notAnObject: return "feed is not a JSON object";
    case feedRefusal::tooDeep: return "feed nested too deep";
    case feedRefusal::duplicateKey: return "feed repeats a key";
    case feedRefusal::missingKey: return "feed lacks a key";
    case feedRefusal::wrongType: return "feed key of the wrong type";
    case feedRefusal::badVersion: return "feed version is not three or four numbers";
    case feedRefusal::notNewer: return "feed version is not newer than the running one";
    case feedRefusal::badSha256: return "feed sha256 is not 64 lowercase hex digits";
    case feedRefusal::badSize: return "feed size is 0 or above 16 MiB";
    case feedRefusal::badInstallerAddress: return "feed installer address refused";
  }
  return "feed refused";
}

feedDecision decideUpdate(std::string_view feed, std::string_view feedAddress, const versionNumber& running) {
  if (feed.size() > maxFeedBytes) return feedRefusal::tooLarge;
  // The library parses with its own stack, but copying and destroying a value recurse.
  const jsonScan scan = scanJson(feed);
  if (scan.depth > maxFeedDepth) return feedRefusal::tooDeep;
  // The library keeps the last of repeated keys; a feed that says two things is refused instead.
  std::vector<std::set<std::string>> keysSeen;
  bool repeated = false;
  const json doc = json::parse(
      scan.text(feed),
      [&](int, json::parse_event_t event, json& value) {
        if (event == json::parse_event_t::object_start) keysSeen.emplace_back();
        else if (event == json::parse_event_t::object_end) keysSeen.pop_back();
        else if (event == json::parse_event_t::key && !keysSeen.back().insert(value.get<std::string>()).second)
          repeated = true;
        return true;
      },
      false);
  if (doc.is_discarded()) return feedRefusal::malformedJson;
  if (repeated) return feedRefusal::duplicateKey;
  if (!doc.is_object()) return feedRefusal::notAnObject;

  // Members other than these four are ignored, so that a later feed can add some and still be
  // read by the programs already installed.
  for (const char* key : {"version", "installer", "sha256", "size"}) {
    const auto it = doc.find(key);
    if (it == doc.end()) return feedRefusal::missingKey;
    const bool number = std::string_view(key) == "size";
    if (number ? !it->is_number_integer() : !it->is_string()) return feedRefusal::wrongType;
  }
  update found;
  found.versionText = doc["version"].get<std::string>();
  const auto version = parseVersion(found.versionText);
  if (!version) return feedRefusal::badVersion;
  found.version = *version;

  const auto& hex = doc["sha256"].get_ref<const std::string&>();
  if (hex.size() != 64) return feedRefusal::badSha256;
  for (std::size_t i = 0; i < found.sha256.size(); ++i) {
    const int high = hexValue(hex[2 * i]), low = hexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return feedRefusal::badSha256;
    found.sha256[i] = std::uint8_t(high << 4 | low);
  }

  const json& size = doc["size"];
  if (!size.is_number_unsigned() || size.get<std::uint64_t>() == 0 || size.get<std::uint64_t>() > maxInstallerBytes)
    return feedRefusal::badSize;
  found.size = size.get<std::uint64_t>();

  if (found.version <= running) return feedRefusal::notNewer;
  auto address = resolveInstaller(doc["installer"].get_ref<const std::string&>(), feedAddress);
  if (!address) return feedRefusal::badInstallerAddress;
  found.installerAddress = std::move(*address);
  return found;
}

}  // namespace qm
