/*
 * Checks the decision whether a feed names an update, from its parts up: parsing and ordering
 * versions, judging which addresses may be fetched, and resolving the installer's address against
 * the feed's. decideUpdate brings these together and gives either an update or one refusal reason.
 * The feed tests start from a valid feed and change a piece of it, so that the expected reason can
 * be tied to that change.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "update/address.h"
#include "update/feed.h"
#include "update/version.h"

using namespace qm;

namespace {

versionNumber v(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d = 0) { return {{a, b, c, d}}; }

// 64 hex digits stand for 32 bytes; the pairs run from 00 to ff twice, so bytes 15 and 31 are both
// 0xff.
const std::string digest = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string feedAddress = "https://quillmarsh.example/desktop/windows/update.json";

// The arguments are pasted in as raw JSON, so a text must bring its own quotes. That lets a row
// put null, [] or 1.5 where a text or whole number belongs. The defaults form a valid feed once a
// newer version is given.
std::string feedWith(const std::string& version, const std::string& installer = "\"Quillmarsh-1.3.0-setup.exe\"",
                     const std::string& sha = "\"" + digest + "\"", const std::string& size = "456789") {
  return R"({"version":)" + version + R"(,"installer":)" + installer + R"(,"sha256":)" + sha + R"(,"size":)" + size + "}";
}

}  // namespace

// Each part must fit 16 bits, so 65535 passes and 65536 does not. The whole text has to match:
// signs, spaces, empty parts, suffixes and a leading zero as in "01" are refused, though a lone 0
// is fine.
TEST(Version, ThreeOrFourNumbersThatFitAVersionBlock) {
  const std::pair<const char*, std::optional<versionNumber>> cases[] = {
      {"1.3.0", v(1, 3, 0)},
      {"1.3.0.0", v(1, 3, 0)},
      {"0.0.0", v(0, 0, 0)},
      {"65535.65535.65535.65535", v(65535, 65535, 65535, 65535)},
      {"10.20.30.40", v(10, 20, 30, 40)},
      {"1.3", std::nullopt},
      {"1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.3.0-beta", std::nullopt},
      {"99999999999.0.0", std::nullopt},
      {"65536.0.0", std::nullopt},
      {"+1.3.0", std::nullopt},
      {"-1.3.0", std::nullopt},
      {" 1.3.0", std::nullopt},
      {"1.3.0 ", std::nullopt},
      {"1..3", std::nullopt},
      {"1.3.", std::nullopt},
      {".1.3", std::nullopt},
      {"01.3.0", std::nullopt},
      {"1.3.0x", std::nullopt},
      {"", std::nullopt},
      {"v1.3.0", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parseVersion(text), want) << text;
}

// The first differing part decides: 2.0.0 is above 1.65535.65535.65535 although its later parts
// are smaller. A missing fourth part counts as 0, which puts 1.3.0 below 1.3.0.1.
TEST(Version, ComparesPartByPartNumerically) {
  EXPECT_LT(*parseVersion("1.2.0"), *parseVersion("1.10.0"));  // not as text
  EXPECT_LT(*parseVersion("1.2.9"), *parseVersion("1.3.0"));
  EXPECT_LT(*parseVersion("1.3.0"), *parseVersion("1.3.0.1"));
  EXPECT_EQ(*parseVersion("1.3.0"), *parseVersion("1.3.0.0"));
  EXPECT_GT(*parseVersion("2.0.0"), *parseVersion("1.65535.65535.65535"));
}

TEST(Address, OnlyHttpsOrHttpToThisMachineIsFetched) {
  const std::pair<const char*, bool> cases[] = {
      {"https://quillmarsh.example/desktop/windows/update.json", true},
      {"HTTPS://Quillmarsh.Example/update.json", true},
      {"https://quillmarsh.example:8443/u.json?channel=beta", true},
      {"https://quillmarsh.example", true},
      {"http://127.0.0.1:8080/update.json", true},
      {"http://localhost/update.json", true},
      {"HTTP://LocalHost:1/update.json", true},
      {"http://[::1]:8080/update.json", true},
      {"http://quillmarsh.example/update.json", false},
      {"http://127.0.0.2/update.json", false},
      {"http://localhost.example/update.json", false},
      {"http://127.0.0.1.example/update.json", false},
      {"http://127.0.0.1@evil.example/update.json", false},
      {"https://user@quillmarsh.example/update.json", false},
      {"http://evil.example#@127.0.0.1/", false},
      {"http://127.0.0.1\\@evil.example/", false},
      {"https://quillmarsh.example/a b", false},
      {"https://quillmarsh.example/a%zz", false},
      {"https://quillmarsh.example:0/", false},
      {"https://quillmarsh.example:65536/", false},
      {"https://quillmarsh.example:/", false},
      {"https:///update.json", false},
      {"ftp://quillmarsh.example/update.json", false},
      {"file:///C:/update.json", false},
      {"//quillmarsh.example/update.json", false},
      {"update.json", false},
      {"", false},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(fetchAllowed(address), want) << address;
}

// A plain file name replaces whatever follows the last slash of the feed's path. The query has to
// be cut first: with "u.json?x=a/b" the slash inside the query would otherwise be taken for part
// of the path. A feed address with no path gets a slash before the name.
TEST(Address, InstallerIsAFileBesideTheFeedOrAnAllowedAbsoluteAddress) {
  // An http feed on this machine may name an http installer on this machine; the same installer
  // address is refused when the feed came over https.
  const std::string local = "http://127.0.0.1:8080/feeds/update.json";
  struct {
    const char* installer;
    std::string feed;
    // nullopt means the installer is refused, whether for its own form or because the feed's
    // address is not one that may be fetched.
    std::optional<std::string> want;
  } cases[] = {
      {"Quillmarsh-1.3.0-setup.exe", feedAddress, "https://quillmarsh.example/desktop/windows/Quillmarsh-1.3.0-setup.exe"},
      {"setup.exe", "https://quillmarsh.example/u.json?x=a/b", "https://quillmarsh.example/setup.exe"},
      {"setup.exe", "https://quillmarsh.example", "https://quillmarsh.example/setup.exe"},
      {"setup.exe", local, "http://127.0.0.1:8080/feeds/setup.exe"},
      {"https://cdn.example/q/setup.exe", feedAddress, "https://cdn.example/q/setup.exe"},
      {"http://127.0.0.1:9000/setup.exe", local, "http://127.0.0.1:9000/setup.exe"},
      {"http://127.0.0.1:9000/setup.exe", feedAddress, std::nullopt},  // never down to http
      {"http://cdn.example/setup.exe", feedAddress, std::nullopt},
      {"ftp://cdn.example/setup.exe", feedAddress, std::nullopt},
      {"file:///C:/setup.exe", feedAddress, std::nullopt},
      {"../setup.exe", feedAddress, std::nullopt},
      {"..", feedAddress, std::nullopt},
      {".", feedAddress, std::nullopt},
      {"%2e%2e/setup.exe", feedAddress, std::nullopt},
      {"%2e%2e", feedAddress, std::nullopt},
      {"sub/setup.exe", feedAddress, std::nullopt},
      {"/setup.exe", feedAddress, std::nullopt},
      {"..\\setup.exe", feedAddress, std::nullopt},
      {"//evil.example/setup.exe", feedAddress, std::nullopt},
      {"setup.exe?x=1", feedAddress, std::nullopt},
      {"setup.exe#x", feedAddress, std::nullopt},
      {".setup.exe", feedAddress, std::nullopt},
      {"set up.exe", feedAddress, std::nullopt},
      {"", feedAddress, std::nullopt},
      {"setup.exe", "http://quillmarsh.example/update.json", std::nullopt},  // a feed never fetched
  };
  for (const auto& c : cases) EXPECT_EQ(resolveInstaller(c.installer, c.feed), c.want) << c.installer << " from " << c.feed;
}

// Some rows also fix the order of the checks. The deep feed has none of the needed keys, yet
// tooDeep is expected and not missingKey. Rows that add a key drop the valid feed's opening brace
// with substr(1) and supply their own. The oversized row puts its 65536 spaces after the brace,
// where JSON allows them, so size is the sole reason to refuse it.
TEST(Feed, DecidesWhetherAFeedNamesAnUpdate) {
  const versionNumber running = v(1, 2, 0);
  struct {
    const char* name;
    std::string feed;
    std::optional<feedRefusal> refusal;  // none: an update
  } cases[] = {
      {"newer", feedWith("\"1.3.0\""), std::nullopt},
      {"newer in a fourth part", feedWith("\"1.2.0.1\""), std::nullopt},
      {"extra keys are ignored", R"({"notes":{"en":["x"]},)" + feedWith("\"1.3.0\"").substr(1), std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF" + feedWith("\"1.3.0\""), std::nullopt},
      {"equal", feedWith("\"1.2.0\""), feedRefusal::notNewer},
      {"equal with a fourth part", feedWith("\"1.2.0.0\""), feedRefusal::notNewer},
      {"older", feedWith("\"1.1.9\""), feedRefusal::notNewer},
      {"malformed", "{\"version\":", feedRefusal::malformedJson},
      {"trailing text", feedWith("\"1.3.0\"") + "x", feedRefusal::malformedJson},
      {"empty", "", feedRefusal::malformedJson},
      {"not an object", "[" + feedWith("\"1.3.0\"") + "]", feedRefusal::notAnObject},
      {"deep", R"({"x":)" + std::string(100, '[') + std::string(100, ']') + "}", feedRefusal::tooDeep},
      {"duplicate key", R"({"version":"9.0.0",)" + feedWith("\"1.3.0\"").substr(1), feedRefusal::duplicateKey},
      {"missing key", R"({"version":"1.3.0","installer":"a.exe","sha256":")" + digest + "\"}", feedRefusal::missingKey},
      {"version a number", feedWith("1.3"), feedRefusal::wrongType},
      {"installer not text", feedWith("\"1.3.0\"", "null"), feedRefusal::wrongType},
      {"sha256 an array", feedWith("\"1.3.0\"", "\"a.exe\"", "[]"), feedRefusal::wrongType},
      {"size as text", feedWith("\"1.3.0\"", "\"a.exe\"", "\"" + digest + "\"", "\"1\""), feedRefusal::wrongType},
      {"size a fraction", feedWith("\"1.3.0\"", "\"a.exe\"", "\"" + digest + "\"", "1.5"), feedRefusal::wrongType},
      {"two parts", feedWith("\"1.3\""), feedRefusal::badVersion},
      {"pre-release", feedWith("\"1.3.0-beta\""), feedRefusal::badVersion},
      {"huge part", feedWith("\"99999999999.0.0\""), feedRefusal::badVersion},
      {"upper-case hex", feedWith("\"1.3.0\"", "\"a.exe\"", "\"" + std::string(64, 'A') + "\""), feedRefusal::badSha256},
      {"short hex", feedWith("\"1.3.0\"", "\"a.exe\"", "\"" + digest.substr(2) + "\""), feedRefusal::badSha256},
      {"not hex", feedWith("\"1.3.0\"", "\"a.exe\"", "\"" + std::string(64, 'g') + "\""), feedRefusal::badSha256},
      {"size 0", feedWith("\"1.3.0\"", "\"a.exe\"", "\"" + digest + "\"", "0"), feedRefusal::badSize},
      {"size negative", feedWith("\"1.3.0\"", "\"a.exe\"", "\"" + digest + "\"", "-5"), feedRefusal::badSize},
      {"size above 16 MiB", feedWith("\"1.3.0\"", "\"a.exe\"", "\"" + digest + "\"", "16777217"), feedRefusal::badSize},
      {"installer over http", feedWith("\"1.3.0\"", "\"http://cdn.example/a.exe\""), feedRefusal::badInstallerAddress},
      {"installer with ..", feedWith("\"1.3.0\"", "\"../a.exe\""), feedRefusal::badInstallerAddress},
      {"installer on another scheme", feedWith("\"1.3.0\"", "\"ftp://cdn.example/a.exe\""), feedRefusal::badInstallerAddress},
      {"too large", feedWith("\"1.3.0\"").insert(1, std::string(64 * 1024, ' ')), feedRefusal::tooLarge},
  };
  for (const auto& c : cases) {
    const feedDecision decision = decideUpdate(c.feed, feedAddress, running);
    if (c.refusal) {
      // This must be an ASSERT: std::get below throws if the decision holds an update. A failure
      // here ends the whole test, so the rows after it are not tried.
      ASSERT_TRUE(std::holds_alternative<feedRefusal>(decision)) << c.name;
      EXPECT_EQ(std::get<feedRefusal>(decision), *c.refusal) << c.name << ": " << describe(std::get<feedRefusal>(decision));
    } else {
      // Nothing is read from the decision here, so EXPECT is enough and the loop goes on to the
      // next row.
      EXPECT_TRUE(std::holds_alternative<update>(decision)) << c.name;
    }
  }
}

TEST(Feed, AnUpdateCarriesWhatTheDownloadIsCheckedAgainst) {
  // The size is 16 * 1024 * 1024 = 16777216, the largest accepted; the table above refuses
  // 16777217.
  const std::string feed = R"({"version":"1.3.0","installer":"Quillmarsh-1.3.0-setup.exe","sha256":")" + digest +
                           R"(","size":16777216})";
  const feedDecision decision = decideUpdate(feed, feedAddress, v(1, 2, 0));
  // gtest evaluates the streamed message only when the assertion fails, so std::get<feedRefusal>
  // is not reached while the decision holds an update.
  ASSERT_TRUE(std::holds_alternative<update>(decision)) << describe(std::get<feedRefusal>(decision));
  // A reference into decision, which therefore has to stay alive and unchanged for the checks
  // below.
  const update& u = std::get<update>(decision);
  EXPECT_EQ(u.versionText, "1.3.0");
  EXPECT_EQ(u.version, v(1, 3, 0));
  // The address arrives already resolved against the feed's, though the feed gave just a file
  // name.
  EXPECT_EQ(u.installerAddress, "https://quillmarsh.example/desktop/windows/Quillmarsh-1.3.0-setup.exe");
  EXPECT_EQ(u.size, 16u * 1024 * 1024);
  // The digest is held as bytes, two hex digits each, so "0011" becomes 0x00 and 0x11. The first
  // and last bytes of both halves would show a swapped or shifted conversion.
  EXPECT_EQ(u.sha256[0], 0x00);
  EXPECT_EQ(u.sha256[1], 0x11);
  EXPECT_EQ(u.sha256[15], 0xff);
  EXPECT_EQ(u.sha256[31], 0xff);
  // The limit is inclusive: exactly 64 KiB is read.
  std::string padded = feed;
  // Spaces after the opening brace bring the feed to exactly maxFeedBytes without changing its
  // meaning. The subtraction is unsigned, so the feed must be shorter than the limit.
  padded.insert(1, std::string(maxFeedBytes - feed.size(), ' '));
  EXPECT_TRUE(std::holds_alternative<update>(decideUpdate(padded, feedAddress, v(1, 2, 0))));
}
