// The self-test's report: valid JSON whatever the texts hold, checks in order, and the status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/selftest.h"

namespace {

using qm::checkResult;

// The texts carry a quote, a backslash, a newline, a tab, a control byte and a non-ASCII letter,
// the cases where a report built by pasting strings would stop being JSON.
TEST(SelfTestReport, IsJsonWithTheChecksInOrderAndTheirReasons) {
  const std::vector<checkResult> checks = {
      {"system", checkResult::outcome::pass, "", R"({"dpi":96})"},
      {"bridge", checkResult::outcome::skipped, "quote \" backslash \\ newline \n tab \t bell \x07 é", "{}"},
      {"keys", checkResult::outcome::fail, "F11 did not toggle", ""},
  };
  // parse throws on malformed input, which gtest reports as a failure, so the lines below can rely
  // on a well-formed report.
  const auto r = nlohmann::json::parse(qm::selfTestReport(checks));
  EXPECT_EQ(r.at("status"), 1);
  ASSERT_EQ(r.at("checks").size(), 3u);
  EXPECT_EQ(r["checks"][0].at("name"), "system");
  EXPECT_EQ(r["checks"][0].at("outcome"), "pass");
  // An empty reason is left out, not written as "".
  EXPECT_FALSE(r["checks"][0].contains("reason"));
  EXPECT_EQ(r["checks"][0].at("detail").at("dpi"), 96);
  EXPECT_EQ(r["checks"][1].at("outcome"), "skipped");
  EXPECT_EQ(r["checks"][1].at("reason"), checks[1].reason);  // every byte back
  EXPECT_EQ(r["checks"][2].at("outcome"), "fail");
  // The third check's detail is empty text, yet the report must still hold an object there.
  EXPECT_TRUE(r["checks"][2].at("detail").is_object());
  EXPECT_EQ(qm::selfTestSummary(checks), "self-test: 1 passed, 1 failed, 1 skipped");
}

TEST(SelfTestReport, SkippedChecksDoNotFailTheRun) {
  EXPECT_EQ(qm::selfTestStatus({{"a", checkResult::outcome::pass}, {"b", checkResult::outcome::skipped}}), 0);
  EXPECT_EQ(qm::selfTestStatus({}), 0);
  // One failure is enough for status 1.
  EXPECT_EQ(qm::selfTestStatus({{"a", checkResult::outcome::skipped}, {"b", checkResult::outcome::fail}}), 1);
}

}  // namespace
