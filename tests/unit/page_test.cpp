/*
 * Checks the base64 encoder and the two page texts built on the embedded templates: the script
 * from initJS and the boot page from bootHTML. The encoder is tested first, against fixed vectors
 * and a separate decoder, and that decoder then reads the picture back out of the boot page. The
 * page tests look for filled-in values in their order and for markers left behind.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "page/page.h"
#include "text/base64.h"
#include "text/embedded.h"
#include "text/jsquote.h"

// Declares qm_boot_png and qm_boot_png_size, the picture's bytes and length, which the boot page
// tests pass in and compare against.
QM_EMBEDDED_FILE(qm_boot_png);

namespace {

std::string base64(std::string_view s) {
  std::string out;
  qm::appendBase64(out, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  return out;
}

// Independent of the encoder: decodes the standard alphabet, stops at the padding.
std::string unbase64(std::string_view s) {
  constexpr std::string_view abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0, n = 0;
  for (char c : s) {
    if (c == '=') break;
    bits = bits << 6 | unsigned(abc.find(c));
    // Each character adds six bits, and a byte is taken once eight are waiting. For "Zg==" the
    // values 25 and 32 make 12 bits, 1632; shifted right by 4 that is 102, "f". The four bits left
    // over are dropped, and older bits above them are masked off.
    if ((n += 6) >= 8) out += char((bits >> (n -= 8)) & 0xFF);
  }
  return out;
}

// Where needle sits in text, with every later needle after it.
void expectInOrder(const std::string& text, std::initializer_list<std::string> needles) {
  std::size_t from = 0;
  for (const auto& needle : needles) {
    std::size_t at = text.find(needle, from);
    // ASSERT leaves only this helper, not the test that called it, so the caller's later checks
    // still run.
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << needle;
    EXPECT_EQ(text.find(needle, at + 1), std::string::npos) << "more than once: " << needle;
    from = at + needle.size();
  }
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
  // The two zero bytes need an explicit length, since a view made from the bare literal would end
  // at the first zero.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"}, {std::string_view("\0\0", 2), "AAA="},
  };
  for (auto [in, want] : cases) EXPECT_EQ(base64(in), want) << in;
  // 130122 bytes are 43374 whole groups of three, each giving four characters, with no padding.
  EXPECT_EQ(qm::base64Size(130122), 173496u);
}

TEST(Base64, EveryLengthRoundTrips) {
  // Long inputs take the vector path in steps of 24 bytes; every length checks where it hands over.
  std::string bytes;
  for (unsigned i = 0; i < 300; ++i) bytes += char(i * 167 + (i >> 3));
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::string encoded = base64(std::string_view(bytes).substr(0, n));
    ASSERT_EQ(encoded.size(), qm::base64Size(n));
    ASSERT_EQ(unbase64(encoded), bytes.substr(0, n)) << n;
  }
}

TEST(InitJS, ValuesSitInTheirPlacesAndTheOwnSiteIsTheBuildHost) {
  const std::string js = qm::initJS();
  std::string host;
  // The host goes into a regular expression, where a bare dot would match any character and let a
  // lookalike host pass.
  for (char c : qm::gameHost) (c == '.' ? host += "\\." : host += c);
  expectInOrder(js, {"(function () {\n  var tag = " + qm::jsQuote(qm::uaTag) + ";",
                     "window.qmAppVer = " + qm::jsQuote(qm::appVersion) + ";",
                     "window.qmAppEdition = " + qm::jsQuote(qm::appEdition) + ";",
                     "var own = /^https?:\\/\\/(www\\.)?" + host + "(\\/|$)/i;", "})();\n"});
  EXPECT_EQ(js.find("QM_"), std::string::npos) << "a marker was left unfilled";
  EXPECT_EQ(js.rfind("(function () {", 0), 0u);
  EXPECT_EQ(qm::initJS(), js);
}

TEST(BootHTML, CarriesTheImageAndTheQuotedStartAddress) {
  // The quote, backslash and newline each need escaping inside the script's literal.
  const std::string url = "https://example.test/it's\\a\npath";
  const std::string html = qm::bootHTML(url, qm::embeddedText(qm_boot_png, qm_boot_png_size));
  const std::string prefix = "<img src=\"data:image/png;base64,";
  expectInOrder(html, {"<!DOCTYPE html>", prefix, "\" alt=\"\">", "var U=" + qm::jsQuote(url) + ";",
                       "fetch('https://" + std::string(qm::gameHost) + "/favicon-32.png?boot=' + Date.now()",
                       "</html>"});
  EXPECT_EQ(html.find("QM_"), std::string::npos) << "a marker was left unfilled";

  const std::size_t at = html.find(prefix) + prefix.size();
  // Base64 has no double quote, so the next one closes the attribute.
  const std::string encoded = html.substr(at, html.find('"', at) - at);
  EXPECT_EQ(encoded.size(), qm::base64Size(qm_boot_png_size));
  EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(unbase64(encoded), std::string(reinterpret_cast<const char*>(qm_boot_png), qm_boot_png_size));
}

TEST(BootHTML, NoStartAddressEndsOrHidesTheScript) {
  for (const std::string url : {"https://start.test/</script><script>x=1</script>", "https://start.test/</SCRIPT >",
                                "https://start.test/?q=<!--<script>", "https://start.test/\\<!--<script>"}) {
    std::string html = qm::bootHTML(url, qm::embeddedText(qm_boot_png, qm_boot_png_size));
    const std::size_t at = html.find("var U=");
    ASSERT_NE(at, std::string::npos) << url;
    // jsQuote leaves "<" as it is, so bootHTML must write it some other way. The literal holds no
    // raw newline, so the line's end bounds the search.
    EXPECT_EQ(html.substr(at, html.find('\n', at) - at).find('<'), std::string::npos) << url;
    // HTML matches tag names without regard to case, so "</SCRIPT >" would end the script too.
    for (char& c : html) c = char(std::tolower(static_cast<unsigned char>(c)));
    // First and last position agree only if the page's own closing tag is the single one.
    EXPECT_EQ(html.find("</script"), html.rfind("</script")) << url;
    // After "<!--" and "<script" an HTML parser no longer ends the script at the next "</script>",
    // which would hide the rest of the page.
    EXPECT_EQ(html.find("<!--"), std::string::npos) << url;
  }
}
