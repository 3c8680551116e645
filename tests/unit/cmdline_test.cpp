#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "ground/open_external.h"
#include "text/cmdline.h"

// Shared with the Windows round-trip test: arguments and their written form.
#include "cmdline_cases.h"

TEST(QuoteArg, WritesTheRuleThatCommandLineToArgvWReverses) {
  for (const auto& c : qmtest::quoteCases) EXPECT_EQ(qm::quoteArg(c.arg), c.written) << "[" << c.arg << "]";
}

TEST(OpenExternal, OnlyHttpAndHttpsAddressesReachTheOpener) {
  struct Case { const char* address; bool web; };
  const Case cases[] = {
      {"https://quillmarsh.com/", true}, {"http://x", true}, {"https://", true},
      {"HTTPS://x", false}, {"Http://x", false}, {" https://x", false}, {"https:/x", false},
      {"https:x", false}, {"ftp://x", false}, {"mailto:a@b", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qm::isWebAddress(c.address), c.web) << c.address;
}

// The opener gets printable ASCII only, with nothing that needs quoting or that the handler
// could read as its own syntax; escapes already present stay as they are.
TEST(OpenExternal, AddressIsPercentEncodedForTheOpener) {
  struct Case { std::string_view address, sent; };
  const Case cases[] = {
      {"https://a.test/x?y=1&z=2#f", "https://a.test/x?y=1&z=2#f"},
      {"https://a.test/p?r=%20&s=%zz%", "https://a.test/p?r=%20&s=%zz%"},
      {"https://a.test/a b\tc", "https://a.test/a%20b%09c"},
      {"https://a.test/q=\"x\" \"--flag\"", "https://a.test/q=%22x%22%20%22--flag%22"},
      {"https://a.test/<>\\^`{|}", "https://a.test/%3C%3E%5C%5E%60%7B%7C%7D"},
      {"https://a.test/caf\xC3\xA9/\xE0\xB8\x81", "https://a.test/caf%C3%A9/%E0%B8%81"},
      {"https://a.test/\xEF\xBC\x82 -x", "https://a.test/%EF%BC%82%20-x"},  // full-width quotation mark
      {"https://a.test/\r\n\x7F\xFF", "https://a.test/%0D%0A%7F%FF"},
      {std::string_view("https://a.test/\0x", 17), "https://a.test/%00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(qm::openerAddress(c.address), c.sent) << c.address;

  // Every byte: printable ASCII passes unless it is one of the listed ten.
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, char(b));
    const bool keep = b > 0x20 && b < 0x7F && std::string_view("\"<>\\^`{|}").find(char(b)) == std::string_view::npos;
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", b);
    EXPECT_EQ(qm::openerAddress(one), keep ? one : std::string(hex)) << b;
  }
}

TEST(OpenExternal, CommandLineCarriesTheEncodedAddressUnquoted) {
  EXPECT_EQ(qm::openerCommandLine("C:\\windows\\system32\\rundll32.exe", "https://a.test/x?y=1&z=2#f"),
            "C:\\windows\\system32\\rundll32.exe url.dll,FileProtocolHandler https://a.test/x?y=1&z=2#f");
  EXPECT_EQ(qm::openerCommandLine("C:\\Sys Dir\\rundll32.exe", "https://a.test/a b\"c\\"),
            "\"C:\\Sys Dir\\rundll32.exe\" url.dll,FileProtocolHandler https://a.test/a%20b%22c%5C");
}
