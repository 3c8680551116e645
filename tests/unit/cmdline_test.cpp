#include <gtest/gtest.h>

#include "page/open_external.h"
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

TEST(OpenExternal, CommandLineKeepsTheAddressOneArgument) {
  EXPECT_EQ(qm::openerCommandLine("C:\\windows\\system32\\rundll32.exe", "https://a.test/x?y=1&z=2#f"),
            "C:\\windows\\system32\\rundll32.exe url.dll,FileProtocolHandler https://a.test/x?y=1&z=2#f");
  EXPECT_EQ(qm::openerCommandLine("C:\\Sys Dir\\rundll32.exe", "https://a.test/a b\"c\\"),
            "\"C:\\Sys Dir\\rundll32.exe\" url.dll,FileProtocolHandler \"https://a.test/a b\\\"c\\\\\"");
}
