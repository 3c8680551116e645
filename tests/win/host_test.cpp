// The web view host in this process, over the stand-in runtime beside this test program:
// window, size hints, document scripts, the dispatch queue and the page bridge.
#include <gtest/gtest.h>

#include <thread>

#include "standin.h"
#include "webview/host.h"
#include "winproc.h"

using namespace qmtest;
using qm::json;

namespace {

struct HostFixture : ::testing::Test {
  TempDir dir;
  std::wstring log = dir.file(L"standin.log");
  std::unique_ptr<qm::view> v;

  void SetUp() override {
    for (auto& [k, val] : standinEnv(log)) SetEnvironmentVariableW(k.c_str(), val == kUnset ? nullptr : val.c_str());
    qm::viewOptions o;
    o.dataDir = "profile";
    o.title = "Host test";
    o.width = 1000;
    o.height = 600;
    v = qm::createView(o);
    ASSERT_TRUE(v);
  }
  void TearDown() override {
    if (v) v->destroyView();
  }
  // Sends the texts as page messages, then one that ends the loop once everything before it
  // has been handled and settled.
  void exchange(const std::vector<std::string>& texts) {
    v->bindFunction("qmTestDone", {0, false, [this](const std::vector<json>&) {
                                     v->dispatchToUi([this] { DestroyWindow(v->viewWindow()); });
                                     return qm::callResult{};
                                   }});
    for (auto& t : texts) ASSERT_TRUE(sendWebMessage(GetCurrentProcessId(), t));
    ASSERT_TRUE(sendWebMessage(GetCurrentProcessId(), R"({"id":999,"method":"qmTestDone","params":[]})"));
    v->runLoop();
  }
  // The calls of the given kinds, in log order, as "call: text".
  std::vector<std::string> trace(std::initializer_list<const char*> kinds) {
    std::vector<std::string> out;
    for (auto& line : StandinLog(log).lines()) {
      std::string call = line.value("call", "");
      for (const char* k : kinds) {
        if (call != k) continue;
        std::string text = line.contains("script") ? line["script"].get<std::string>()
                           : line.contains("message") ? line["message"].get<std::string>()
                           : line.contains("uri") ? line["uri"].get<std::string>()
                                                  : "";
        out.push_back(call + ": " + text);
      }
    }
    return out;
  }
};

TEST_F(HostFixture, WindowIsCentredVisibleAndKeepsItsMinimumSize) {
  HWND w = v->viewWindow();
  ASSERT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(windowText(w), L"Host test");
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  wchar_t cls[64];
  GetClassNameW(w, cls, 64);
  WNDCLASSEXW wc{sizeof wc};
  ASSERT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), cls, &wc));
  EXPECT_EQ(wc.style, 0u);
  EXPECT_EQ(wc.hCursor, nullptr);
  EXPECT_EQ(wc.hbrBackground, nullptr);

  RECT r;
  GetWindowRect(w, &r);
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  EXPECT_EQ(r.left, (sw - 1000) / 2);
  EXPECT_EQ(r.top, (sh - 600) / 2);
  EXPECT_EQ(r.right - r.left, 1000);
  EXPECT_EQ(r.bottom - r.top, 600);

  SetWindowLongPtrW(w, GWL_STYLE, GetWindowLongPtrW(w, GWL_STYLE) & ~LONG_PTR(WS_THICKFRAME | WS_MAXIMIZEBOX));
  v->setViewSize(960, 540, qm::sizeHintMin);
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & (WS_THICKFRAME | WS_MAXIMIZEBOX), WS_THICKFRAME | WS_MAXIMIZEBOX);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 1000) << "a minimum size does not resize the window";
  MINMAXINFO mmi{};
  SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  EXPECT_EQ(mmi.ptMinTrackSize.x, 960);
  EXPECT_EQ(mmi.ptMinTrackSize.y, 540);
  SetWindowPos(w, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 960);
  EXPECT_EQ(r.bottom - r.top, 540);

  // The control follows the client area.
  SetWindowPos(w, nullptr, 0, 0, 1100, 700, SWP_NOMOVE | SWP_NOZORDER);
  RECT client;
  GetClientRect(w, &client);
  auto bounds = StandinLog(log).calls("put_Bounds");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back()["right"], client.right);
  EXPECT_EQ(bounds.back()["bottom"], client.bottom);
}

TEST_F(HostFixture, BrowserSetUpAndScriptsInOrder) {
  v->bindFunction("first", {0, false, {}});
  v->addDocumentScript("window.second = 2;");
  v->loadHtml("<p>boot</p>");
  v->navigateTo("https://example.test/play/");
  StandinLog standin(log);
  auto env = standin.calls("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0]["userDataFolder"], "profile");
  for (const char* setting : {"put_AreDevToolsEnabled", "put_AreDefaultContextMenusEnabled"}) {
    auto puts = standin.calls(setting);
    ASSERT_EQ(puts.size(), 1u) << setting;
    EXPECT_EQ(puts[0]["value"], false) << setting;
  }
  EXPECT_EQ(trace({"AddScriptToExecuteOnDocumentCreated", "Navigate"}),
            (std::vector<std::string>{"AddScriptToExecuteOnDocumentCreated: " + qm::externalScript(),
                                      "AddScriptToExecuteOnDocumentCreated: " + qm::bindingScript("first"),
                                      "AddScriptToExecuteOnDocumentCreated: window.second = 2;",
                                      "Navigate: https://example.test/play/"}));
  auto html = standin.calls("NavigateToString");
  ASSERT_EQ(html.size(), 1u);
  EXPECT_EQ(html[0]["length"], 11);
}

TEST_F(HostFixture, PageCallsAreSettledAfterTheirQueuedStepsAndPostedBack) {
  v->bindFunction("qmOpenExternal", {1, false, [](const std::vector<json>& p) {
                                       std::string error;
                                       if (!qm::stringParam(p[0], error)) return qm::callResult{nullptr, error};
                                       return qm::callResult{};
                                     }});
  v->bindFunction("qmMini", {0, false, [this](const std::vector<json>&) {
                               v->dispatchToUi([this] { v->navigateTo("step:mini"); });
                               return qm::callResult{};
                             }});
  const std::string unbound = R"({"id":1,"method":"nobody","params":[1]})";
  const std::string wrongCount = R"({"id":2,"method":"qmMini","params":[true]})";
  const std::string mini = R"({"id":3,"method":"qmMini","params":[]})";
  const std::string badArg = R"({"id":4,"method":"qmOpenExternal","params":[5]})";
  const std::string garbage = R"(not a call)";
  exchange({unbound, wrongCount, mini, badArg, garbage});

  // Each text is posted back while its message is handled; settlements follow on the loop's
  // next turn, in call order, each after the step its handler queued.
  auto t = trace({"PostWebMessageAsString", "ExecuteScript", "Navigate"});
  std::vector<std::string> want = {
      "PostWebMessageAsString: " + unbound,
      "PostWebMessageAsString: " + wrongCount,
      "PostWebMessageAsString: " + mini,
      "PostWebMessageAsString: " + badArg,
      "PostWebMessageAsString: " + std::string(R"({"id":999,"method":"qmTestDone","params":[]})"),
      "ExecuteScript: window._rpc[1].resolve(null); window._rpc[1] = undefined",
      "ExecuteScript: window._rpc[2].reject(\"function arguments mismatch\"); window._rpc[2] = undefined",
      "Navigate: step:mini",
      "ExecuteScript: window._rpc[3].resolve(null); window._rpc[3] = undefined",
  };
  ASSERT_GE(t.size(), want.size() + 1);
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + want.size()), want);
  EXPECT_EQ(t[want.size()].rfind("ExecuteScript: window._rpc[4].reject(\"json: cannot decode number", 0), 0u)
      << t[want.size()];
  for (auto& line : trace({"PostWebMessageAsString", "ExecuteScript"}))
    EXPECT_EQ(line.find("not a call"), std::string::npos) << "an undecodable text is dropped: " << line;
}

TEST_F(HostFixture, StepsQueuedFromAnyThreadRunInOrderOnTheUiThread) {
  const DWORD ui = GetCurrentThreadId();
  std::vector<int> ran;
  bool allOnUi = true;
  std::thread other([&] {
    for (int i = 0; i < 100; ++i)
      v->dispatchToUi([&, i] {
        ran.push_back(i);
        allOnUi = allOnUi && GetCurrentThreadId() == ui;
      });
    v->dispatchToUi([&] {
      // Queued while a batch runs: waits for the next turn, after everything queued before.
      v->dispatchToUi([&] { DestroyWindow(v->viewWindow()); });
    });
  });
  other.join();
  v->runLoop();
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_TRUE(allOnUi);
}

}  // namespace
