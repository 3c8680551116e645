// --self-test over the stand-in runtime: the whole run passes or skips every check with the
// stand-in's reason, a check broken on purpose fails the run, and without a runtime the report
// says so; the player's data and a running game are left alone.
#include <gtest/gtest.h>

#include <fstream>

#include "ground/identity.h"
#include "standin.h"
#include "text/utf.h"
#include "winproc.h"

using namespace qmtest;

namespace {

const std::vector<std::string> kChecks = {"system",         "initScript",         "bridge",
                                          "keysAndFocus",   "popups",             "processFailures",
                                          "browserFeaturesOff", "pageFullscreen", "startup",
                                          "linkRemoval"};

struct SelfTest : ::testing::Test {
  TempDir dir;
  std::wstring log = dir.file(L"standin.log");
  std::wstring report = dir.file(L"report.json");
  std::wstring local = dir.file(L"local");

  nlohmann::json readReport() {
    std::string text = readFileBytes(report);
    return nlohmann::json::parse(text, nullptr, false);
  }
  // The checks by name, after asserting they come in the fixed order.
  std::map<std::string, nlohmann::json> checks(const nlohmann::json& r) {
    std::map<std::string, nlohmann::json> byName;
    std::vector<std::string> names;
    for (const auto& c : r.at("checks")) {
      names.push_back(c.at("name").get<std::string>());
      byName[names.back()] = c;
    }
    EXPECT_EQ(names, kChecks);
    return byName;
  }
};

TEST_F(SelfTest, PassesOrSkipsEveryCheckWithTheStandInsReasonAndLeavesAGameAlone) {
  // A game already running (with its data elsewhere) is neither disturbed nor in the way.
  TempDir gameDir;
  Child game = start(devExe(), {}, programEnv(gameDir.path, gameDir.file(L"standin.log")));
  HWND gameWindow = waitForWindow(game.pid, L"QuillmarshWindow");
  // Fully started (shown maximised once its view is in place), so that its own activation cannot
  // come in the middle of the self-test's keys.
  ASSERT_TRUE(gameWindow && waitFor([&] { return IsZoomed(gameWindow) != 0; }));

  POINT pointer{}, after{};
  GetCursorPos(&pointer);
  Child c = start(devExe(), {L"--self-test", report}, programEnv(local, log));
  ASSERT_EQ(c.wait(240000), 0u) << readFileBytes(report);
  // The checks click the window; the pointer is put back, so nothing later finds it astray.
  GetCursorPos(&after);
  EXPECT_TRUE(after.x == pointer.x && after.y == pointer.y) << after.x << "," << after.y;
  EXPECT_TRUE(IsWindow(gameWindow));
  EXPECT_EQ(game.wait(0), DWORD(STILL_ACTIVE));
  PostMessageW(gameWindow, WM_CLOSE, 0, 0);
  EXPECT_EQ(game.wait(), 0u);

  const nlohmann::json r = readReport();
  ASSERT_TRUE(r.is_object()) << readFileBytes(report);
  EXPECT_EQ(r.at("status"), 0);
  auto byName = checks(r);
  for (const auto& [name, c] : byName) {
    const std::string outcome = c.at("outcome").get<std::string>();
    EXPECT_TRUE(outcome == "pass" || outcome == "skipped") << c.dump();
    // Wine cannot make junctions: that check says so instead.
    if (outcome == "skipped" && name != "linkRemoval") {
      EXPECT_NE(c.at("reason").get<std::string>().find("runs no page scripts"), std::string::npos) << c.dump();
    }
    EXPECT_TRUE(c.at("detail").is_object()) << c.dump();
  }
  // What the stand-in can show is measured and passes.
  for (const char* name : {"system", "keysAndFocus", "browserFeaturesOff"}) EXPECT_EQ(byName[name].at("outcome"), "pass") << name;
  EXPECT_EQ(byName["system"].at("detail").at("runtimeVersion"), "131.0.2903.70");
  EXPECT_EQ(byName["system"].at("detail").at("requestFilter"), "allFrames");
  const auto& links = byName["linkRemoval"];
  if (links.at("outcome") == "skipped") {
    EXPECT_NE(links.at("reason").get<std::string>().find("would not make a junction"), std::string::npos) << links.dump();
  }
  EXPECT_EQ(byName["system"].at("detail").at("monitors").size(), 1u);
  EXPECT_EQ(byName["browserFeaturesOff"].at("detail").at("zoomFactor"), 1);
  // The processes were real and really ended; the view came back twice in the same window.
  const auto& processes = byName["processFailures"].at("detail");
  for (const char* part : {"rendererEnded", "pageBackAfterRenderer", "browserEnded", "pageBackAfterBrowser", "sameWindow"})
    EXPECT_EQ(processes.at(part), true) << part;
  EXPECT_NE(processes.at("browserProcessId"), processes.at("newBrowserProcessId"));
  EXPECT_TRUE(byName["startup"].at("detail").at("firstScriptMs").is_null());
  EXPECT_GT(byName["startup"].at("detail").at("viewCreatedMs").get<long long>(),
            byName["startup"].at("detail").at("windowShownMs").get<long long>());

  // Only the test page was asked for, each time answered by the program itself: nothing went
  // to the network. The browser ran in a fresh temporary folder, which is gone, and the player's
  // data folder was never made.
  StandinLog s(log);
  const auto navigations = s.calls("Navigate");
  const auto served = s.calls("WebResourceRequested");
  ASSERT_EQ(navigations.size(), 3u);  // the first load, after the renderer, after the browser
  ASSERT_EQ(served.size(), navigations.size());
  const std::string page = "https://" + std::string(qm::gameHost) + "/selftest/";
  for (const auto& n : navigations) EXPECT_EQ(n.at("uri"), page);
  for (const auto& a : served) {
    EXPECT_EQ(a.at("status"), 200);
    EXPECT_GT(a.at("length").get<int>(), 1000);
  }
  EXPECT_TRUE(s.calls("NavigateToString").empty());  // no boot page
  const auto environments = s.calls("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_EQ(environments.size(), 2u);  // the first, and the one after the browser ended
  const std::string data = environments[0].at("userDataFolder").get<std::string>();
  EXPECT_NE(data.find("Quillmarsh-selftest-"), std::string::npos);
  EXPECT_FALSE(fileExists(qm::toWide(data)));
  EXPECT_FALSE(fileExists(local + L"\\PelmarGames"));
}

TEST_F(SelfTest, ACheckBrokenOnPurposeFailsTheRun) {
  Child c = start(devExe(), {L"--self-test", report, L"--self-test-break-keys"}, programEnv(local, log));
  EXPECT_EQ(c.wait(240000), 1u);
  const nlohmann::json r = readReport();
  ASSERT_TRUE(r.is_object()) << readFileBytes(report);
  EXPECT_EQ(r.at("status"), 1);
  auto byName = checks(r);
  const auto& keys = byName["keysAndFocus"];
  EXPECT_EQ(keys.at("outcome"), "fail");
  EXPECT_FALSE(keys.at("reason").get<std::string>().empty());
  EXPECT_EQ(keys.at("detail").at("toggled").at("F11"), false);
  EXPECT_EQ(keys.at("detail").at("toggled").at("Alt+Enter"), true);
  for (const auto& [name, check] : byName)
    if (name != "keysAndFocus") {
      EXPECT_NE(check.at("outcome"), "fail") << check.dump();
    }
}

// A runtime without ICoreWebView2_22, whose request filter serves the top document and frames of
// its own origin only: the report says so, and the checks that need a frame of another origin are
// skipped with that reason rather than failed.
TEST_F(SelfTest, AnOlderRuntimesRequestFilterIsReportedAndItsChecksSkipped) {
  EnvChanges e = programEnv(local, log);
  e[L"QM_STANDIN_WEBVIEW"] = L"21";
  Child c = start(devExe(), {L"--self-test", report}, e);
  ASSERT_EQ(c.wait(240000), 0u) << readFileBytes(report);
  const nlohmann::json r = readReport();
  ASSERT_TRUE(r.is_object()) << readFileBytes(report);
  auto byName = checks(r);
  EXPECT_EQ(byName["system"].at("detail").at("requestFilter"), "topAndSameOriginFrames");
  EXPECT_EQ(byName["popups"].at("outcome"), "skipped");
  EXPECT_NE(byName["popups"].at("reason").get<std::string>().find("frames of its own origin"), std::string::npos)
      << byName["popups"].dump();
  // Only the filter of old was used.
  StandinLog s(log);
  EXPECT_TRUE(s.calls("AddWebResourceRequestedFilterWithRequestSourceKinds").empty());
  EXPECT_FALSE(s.calls("AddWebResourceRequestedFilter").empty());
}

// A run that cannot start says why in its report, with no dialog and no view: without a
// runtime, and without a data folder made new under a name nobody could predict (it never falls
// back to a folder that is already there).
TEST_F(SelfTest, ARunThatCannotStartReportsWhyWithoutAnyDialog) {
  struct row {
    const char* reason;
    EnvChanges changes;
  };
  const std::wstring nowhere = dir.file(L"no such folder");
  for (const row& r : {row{"no WebView2 runtime is installed", standinEnv(log, "absent")},
                       row{"no new folder could be made in the temporary folder", {{L"TMP", nowhere}, {L"TEMP", nowhere}}}}) {
    SCOPED_TRACE(r.reason);
    EnvChanges e = programEnv(local, log);
    for (auto& [k, v] : r.changes) e[k] = v;
    Child c = start(devExe(), {L"--self-test", report}, e);
    // A runtime dialog would hold the program open.
    EXPECT_EQ(c.wait(30000), 1u);
    const nlohmann::json r2 = readReport();
    ASSERT_TRUE(r2.is_object()) << readFileBytes(report);
    auto byName = checks(r2);
    EXPECT_EQ(byName["system"].at("outcome"), "fail");
    EXPECT_EQ(byName["system"].at("reason"), r.reason);
    for (const auto& [name, check] : byName)
      if (name != "system") {
        EXPECT_EQ(check.at("outcome"), "skipped") << name;
      }
    EXPECT_TRUE(StandinLog(log).calls("CreateCoreWebView2EnvironmentWithOptions").empty());
  }
  EXPECT_FALSE(fileExists(nowhere));
}

}  // namespace
