#include "update/feed.h"

#include "text/json.h"
#include "update/address.h"

namespace qm {
namespace {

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
  // A publisher's editor may write a byte-order mark; the feed has always been read past one.
  if (feed.starts_with("\xEF\xBB\xBF")) feed.remove_prefix(3);
  const jsonParse parsed = parseJson(feed, {.maxDepth = maxFeedDepth});
  if (parsed.error == jsonError::tooDeep) return feedRefusal::tooDeep;
  if (parsed.error != jsonError::none) return feedRefusal::malformedJson;
  const jsonValue& doc = parsed.value;
  // A feed that says two things is refused rather than read one way.
  if (repeatsKey(doc)) return feedRefusal::duplicateKey;
  if (doc.type != jsonValue::kind::object) return feedRefusal::notAnObject;

  // Members other than these four are ignored, so that a later feed can add some and still be
  // read by the programs already installed.
  for (const char* key : {"version", "installer", "sha256", "size"}) {
    const jsonValue* member = doc.find(key);
    if (!member) return feedRefusal::missingKey;
    const bool number = std::string_view(key) == "size";
    if (number ? !member->isInteger() : member->type != jsonValue::kind::string) return feedRefusal::wrongType;
  }
  update found;
  found.versionText = doc.find("version")->text;
  const auto version = parseVersion(found.versionText);
  if (!version) return feedRefusal::badVersion;
  found.version = *version;

  const std::string& hex = doc.find("sha256")->text;
  if (hex.size() != 64) return feedRefusal::badSha256;
  for (std::size_t i = 0; i < found.sha256.size(); ++i) {
    const int high = hexValue(hex[2 * i]), low = hexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return feedRefusal::badSha256;
    found.sha256[i] = std::uint8_t(high << 4 | low);
  }

  const jsonValue& size = *doc.find("size");
  if (size.form != jsonValue::numberForm::unsignedInt || size.whole == 0 || size.whole > maxInstallerBytes)
    return feedRefusal::badSize;
  found.size = size.whole;

  if (found.version <= running) return feedRefusal::notNewer;
  auto address = resolveInstaller(doc.find("installer")->text, feedAddress);
  if (!address) return feedRefusal::badInstallerAddress;
  found.installerAddress = std::move(*address);
  return found;
}

}  // namespace qm
