#pragma once
// --self-test <report.json>: the checks' results and the report they make, free of Windows.
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct checkResult {
  enum class outcome { pass, fail, skipped };
  std::string name;
  outcome result = outcome::skipped;
  std::string reason;            // why it failed or was skipped
  std::string detail = "{}";     // what was measured, as a JSON object
};

// A text as a JSON string literal.
std::string jsonText(std::string_view s);
// The report: a JSON object with the program's version and one object per check, in order.
std::string selfTestReport(const std::vector<checkResult>& checks);
// "self-test: 7 passed, 0 failed, 2 skipped"
std::string selfTestSummary(const std::vector<checkResult>& checks);
// 0 when every check passed or was skipped, else 1.
int selfTestStatus(const std::vector<checkResult>& checks);

}  // namespace qm
