/*
 * Checks that qm::jsQuote wraps text in single quotes and escapes quote, backslash, newline and
 * carriage return, leaving tab, double quote and U+2028 as they are.
 */
#include <gtest/gtest.h>

#include "text/jsquote.h"

TEST(JsQuote, EscapesOnlyWhatWouldEndOrBendTheLiteral) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"", "''"},
      {"'", "'\\''"},
      {"\\", "'\\\\'"},
      {"a\nb", "'a\\nb'"},
      {"a\rb", "'a\\rb'"},
      {"\\'", "'\\\\\\''"},
      {"\"</script>\t\u2028é", "'\"</script>\t\u2028é'"},
  };
  for (const auto& c : cases) EXPECT_EQ(qm::jsQuote(c.in), c.want) << c.in;
  EXPECT_EQ(qm::jsQuote("'").size(), 4u);
}
