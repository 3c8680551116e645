/*
 * Turns finished check results into a JSON report, a one-line tally and an exit status. Each is
 * worked out afresh from the vector passed in, and the report embeds the very status that
 * selfTestStatus returns, so the two agree for the same results.
 */
#include "app/selftest.h"

#include "ground/identity.h"
#include "text/json.h"

namespace qm {

// The program's one JSON writer, so the report escapes as the page's answers do.
std::string jsonText(std::string_view s) { return writeJson(jsonValue(std::string(s))); }

namespace {
const char* outcomeName(checkResult::outcome o) {
  return o == checkResult::outcome::pass ? "pass" : o == checkResult::outcome::fail ? "fail" : "skipped";
}
}  // namespace

std::string selfTestReport(const std::vector<checkResult>& checks) {
  std::string out = "{\"program\":" + jsonText(productName) + ",\"version\":" + jsonText(appVersion) +
                    ",\"status\":" + std::to_string(selfTestStatus(checks)) + ",\"checks\":[";
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const checkResult& c = checks[i];
    out += i ? ",\n" : "\n";
    out += "{\"name\":" + jsonText(c.name) + ",\"outcome\":\"" + outcomeName(c.result) + '"';
    if (c.result != checkResult::outcome::pass) out += ",\"reason\":" + jsonText(c.reason);
    // detail goes in as it stands, unlike name and reason, so it must already be valid JSON; an
    // empty one becomes {}.
    out += ",\"detail\":" + (c.detail.empty() ? std::string("{}") : c.detail) + '}';
  }
  return out + "\n]}\n";
}

std::string selfTestSummary(const std::vector<checkResult>& checks) {
  int n[3] = {};
  // The outcome's number is the index: pass, fail and skipped must stay 0, 1 and 2 to match the
  // words below.
  for (const checkResult& c : checks) ++n[int(c.result)];
  return "self-test: " + std::to_string(n[0]) + " passed, " + std::to_string(n[1]) + " failed, " +
         std::to_string(n[2]) + " skipped";
}

int selfTestStatus(const std::vector<checkResult>& checks) {
  for (const checkResult& c : checks)
    if (c.result == checkResult::outcome::fail) return 1;
  return 0;
}

}  // namespace qm
