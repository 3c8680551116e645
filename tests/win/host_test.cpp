// The web view host in this process, over the stand-in runtime beside this test program:
// window, size hints, document scripts, the dispatch queue and the page bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "standin.h"
#include "webview/host.h"
#include "winproc.h"

using namespace qmtest;

namespace {

struct HostFixture : ::testing::Test {
  TempDir dir;
  std::wstring log = dir.file(L"standin.log");
  std::unique_ptr<qm::view> v;
  // How the recovery questions are answered, and how often each was asked.
  bool reloadHung = true, retry = true;
  int hungAsked = 0, retryAsked = 0;

  // A quit message a test left behind (a window closed by its last step) would end the next
  // test's start: it goes with the rest of this thread's queue.
  static void dropQueued() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message != WM_QUIT) DispatchMessageW(&m);
    }
  }
  void SetUp() override {
    dropQueued();
    ASSERT_NO_FATAL_FAILURE(open());
  }
  // A view with the test's options, changed by adjust.
  void open(std::function<void(qm::viewOptions&)> adjust = {}) {
    for (auto& [k, val] : standinEnv(log)) SetEnvironmentVariableW(k.c_str(), val == kUnset ? nullptr : val.c_str());
    // A hung page is reported again every 300 ms rather than every few seconds.
    SetEnvironmentVariableW(L"QM_STANDIN_UNRESPONSIVE_MS", L"300");
    qm::viewOptions o;
    o.dataDir = "profile";
    o.title = "Host test";
    o.width = 1000;
    o.height = 600;
    o.reloadHungPage = [this](HWND) { return ++hungAsked, whileAsked(), reloadHung; };
    o.retryAfterFailures = [this](HWND) { return ++retryAsked, whileAsked(), retry; };
    o.background = 0x123456;
    if (adjust) adjust(o);
    v = qm::createView(o);
    ASSERT_TRUE(v);
  }
  // What happens while a question is on screen (its box's loop runs meanwhile).
  std::function<void()> whileAsked = [] {};
  // Runs this thread's messages until pred holds or ms pass; returns pred().
  template <class F> bool pump(F pred, DWORD ms = 10000) {
    const ULONGLONG until = GetTickCount64() + ms;
    while (!pred()) {
      if (GetTickCount64() >= until) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    return true;
  }
  size_t count(const char* call) { return StandinLog(log).calls(call).size(); }
  // Whether the stand-in logged an ExecuteScript with exactly this script.
  bool ran(const std::string& script) {
    for (auto& line : StandinLog(log).calls("ExecuteScript"))
      if (line["script"] == script) return true;
    return false;
  }
  static std::string resolved(int id, const std::string& value = "null") {
    const std::string slot = "window._rpc[" + std::to_string(id) + "]";
    return slot + ".resolve(" + value + "); " + slot + " = undefined";
  }
  // The runtime's objects the host has let go of, and the steps still on their way to them, end
  // within this test, so that the next one's log holds only its own.
  void TearDown() override {
    if (v) v->destroyView();
    pump([&] { return alive("environment") + alive("controller") + alive("webView") == 0; }, 2000);
    SetEnvironmentVariableW(L"QM_STANDIN_SETTINGS", nullptr);
    expectOneViewPerWindow(StandinLog(log));
  }
  // How many of the stand-in's objects of a kind were created and not yet destroyed.
  long alive(const char* kind) {
    long n = 0;
    for (auto& line : StandinLog(log).lines())
      if (line.value("object", "") == kind) n += line["call"] == "created" ? 1 : -1;
    return n;
  }
  // Sends the texts as page messages, then one that ends the loop once everything before it
  // has been handled and settled.
  void exchange(const std::vector<std::string>& texts) {
    v->bindFunction("qmTestDone", {0, false, [this](const std::vector<qm::jsonValue>&) {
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
  // Painted in the browser's colour with the arrow while the runtime starts.
  EXPECT_EQ(wc.hCursor, LoadCursorW(nullptr, IDC_ARROW));
  LOGBRUSH brush{};
  ASSERT_EQ(GetObjectW(wc.hbrBackground, sizeof brush, &brush), int(sizeof brush));
  EXPECT_EQ(brush.lbStyle, UINT(BS_SOLID));
  EXPECT_EQ(brush.lbColor, RGB(0x12, 0x34, 0x56));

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
  // Navigations wait until the runtime has reported every document script ready.
  EXPECT_EQ(count("NavigateToString") + count("Navigate"), 0u);
  ASSERT_TRUE(pump([&] { return count("Navigate") == 1; }));
  StandinLog standin(log);
  for (const char* call : {"NavigateToString", "Navigate"})
    for (auto& nav : standin.calls(call)) {
      EXPECT_EQ(nav["scriptsAdded"], 3) << call;
      EXPECT_EQ(nav["scriptsReady"], 3) << call;
    }
  auto env = standin.calls("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0]["userDataFolder"], "profile");
  for (const char* setting : {"put_AreDevToolsEnabled", "put_AreDefaultContextMenusEnabled"}) {
    auto puts = standin.calls(setting);
    ASSERT_EQ(puts.size(), 1u) << setting;
    EXPECT_EQ(puts[0]["value"], false) << setting;
  }
  // No host object is ever added, so none may reach the page.
  auto hostObjects = standin.calls("put_AreHostObjectsAllowed");
  ASSERT_EQ(hostObjects.size(), 1u);
  EXPECT_EQ(hostObjects[0]["value"], false);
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
  v->bindFunction("qmOpenExternal", {1, false, [](const std::vector<qm::jsonValue>& p) {
                                       std::string error;
                                       if (!qm::stringParam(p[0], error)) return qm::callResult{nullptr, error};
                                       return qm::callResult{};
                                     }});
  v->bindFunction("qmMini", {0, false, [this](const std::vector<qm::jsonValue>&) {
                               v->dispatchToUi([this] { v->runScript("step:mini", [](std::string) {}); });
                               return qm::callResult{};
                             }});
  const std::string unbound = R"({"id":1,"method":"nobody","params":[1]})";
  const std::string wrongCount = R"({"id":2,"method":"qmMini","params":[true]})";
  const std::string mini = R"({"id":3,"method":"qmMini","params":[]})";
  const std::string badArg = R"({"id":4,"method":"qmOpenExternal","params":[5]})";
  const std::string garbage = R"(not a call)";
  exchange({unbound, wrongCount, mini, badArg, garbage});

  // Each text is posted back while its message is handled; settlements follow on a later turn,
  // in call order, each after the step its handler queued. (How the page's messages interleave
  // with the host's own turns is the runtime's timing.)
  const auto t = trace({"PostWebMessageAsString", "ExecuteScript"});
  std::vector<std::string> echoes, settled;
  for (const std::string& line : t) (line.rfind("PostWebMessageAsString: ", 0) == 0 ? echoes : settled).push_back(line);
  EXPECT_EQ(echoes, (std::vector<std::string>{"PostWebMessageAsString: " + unbound, "PostWebMessageAsString: " + wrongCount,
                                              "PostWebMessageAsString: " + mini, "PostWebMessageAsString: " + badArg,
                                              "PostWebMessageAsString: " + std::string(R"({"id":999,"method":"qmTestDone","params":[]})")}));
  const std::vector<std::string> want = {
      "ExecuteScript: window._rpc[1].resolve(null); window._rpc[1] = undefined",
      "ExecuteScript: window._rpc[2].reject(\"function arguments mismatch\"); window._rpc[2] = undefined",
      "ExecuteScript: step:mini",
      "ExecuteScript: window._rpc[3].resolve(null); window._rpc[3] = undefined",
  };
  ASSERT_GE(settled.size(), want.size() + 1);
  EXPECT_EQ(std::vector<std::string>(settled.begin(), settled.begin() + want.size()), want);
  EXPECT_EQ(settled[want.size()].rfind("ExecuteScript: window._rpc[4].reject(\"json: cannot decode number", 0), 0u)
      << settled[want.size()];
  // A call is settled only after its own message was handled.
  for (int id = 1; id <= 4; ++id) {
    const auto at = [&](const std::string& prefix) {
      return std::find_if(t.begin(), t.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) - t.begin();
    };
    EXPECT_LT(at("PostWebMessageAsString: {\"id\":" + std::to_string(id)), at("ExecuteScript: window._rpc[" + std::to_string(id) + "]"))
        << id;
  }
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

TEST_F(HostFixture, PageCallsAreAppliedAndSettledWhileAModalLoopRuns) {
  bool applied = false, boxUp = false;
  v->bindFunction("qmProbe", {0, false, [&](const std::vector<qm::jsonValue>&) {
                                v->dispatchToUi([&] { applied = boxUp; });
                                return qm::callResult{};
                              }});
  ASSERT_TRUE(pump([&] { return count("AddScriptToExecuteOnDocumentCreated") == 2; }));
  ASSERT_TRUE(sendWebMessage(GetCurrentProcessId(), R"({"id":7,"method":"qmProbe","params":[]})"));
  // The box's own loop is the only one running until it closes: the call must be applied and
  // settled inside it. A watchdog closes the box when nothing happens.
  std::thread watchdog([&] {
    HWND box = nullptr;
    waitFor([&] { return (box = FindWindowW(L"#32770", L"modal")) != nullptr; });
    waitFor([&] { return applied && count("ExecuteScript") > 0; }, 5000);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  boxUp = true;
  MessageBoxW(v->viewWindow(), L"a page call arrives meanwhile", L"modal", MB_OK);
  boxUp = false;
  watchdog.join();
  EXPECT_TRUE(applied);
  auto settled = StandinLog(log).calls("ExecuteScript");
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0]["script"], "window._rpc[7].resolve(null); window._rpc[7] = undefined");
}

TEST_F(HostFixture, ProcessFailuresAreRecoveredAndTheBindingsAnswerAgain) {
  v->bindFunction("qmPing", {0, false, [](const std::vector<qm::jsonValue>&) { return qm::callResult{qm::jsonValue("pong")}; }});
  v->addDocumentScript("window.init = 1;");
  v->loadHtml("<p>boot</p>");
  ASSERT_TRUE(pump([&] { return count("NavigateToString") == 1; }));
  int id = 0;
  auto pingAnswered = [&] {
    ++id;
    std::string call = R"({"id":)" + std::to_string(id) + R"(,"method":"qmPing","params":[]})";
    std::string want = "window._rpc[" + std::to_string(id) + "].resolve(\"pong\"); window._rpc[" +
                       std::to_string(id) + "] = undefined";
    if (!sendWebMessage(GetCurrentProcessId(), call)) return false;
    return pump([&] {
      for (auto& line : StandinLog(log).calls("ExecuteScript"))
        if (line["script"] == want) return true;
      return false;
    });
  };
  ASSERT_TRUE(pingAnswered());

  // The page's process ends: the first document again, on the same control.
  ASSERT_TRUE(sendProcessFailure(GetCurrentProcessId(), COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  ASSERT_TRUE(pump([&] { return count("NavigateToString") == 2; }));
  EXPECT_EQ(count("CreateCoreWebView2Controller"), 1u);
  EXPECT_TRUE(pingAnswered());

  // The browser process ends: environment and controller again in the same window, with every
  // document script, ready before the first document loads again.
  HWND w = v->viewWindow();
  ASSERT_TRUE(sendProcessFailure(GetCurrentProcessId(), COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
  ASSERT_TRUE(pump([&] { return count("NavigateToString") == 3; }));
  EXPECT_EQ(v->viewWindow(), w);
  EXPECT_EQ(count("CreateCoreWebView2EnvironmentWithOptions"), 2u);
  auto controllers = StandinLog(log).calls("CreateCoreWebView2Controller");
  ASSERT_EQ(controllers.size(), 2u);
  EXPECT_EQ(controllers[1]["parent"], static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(w)));
  auto scripts = trace({"AddScriptToExecuteOnDocumentCreated"});
  ASSERT_EQ(scripts.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(scripts.begin() + 3, scripts.end()),
            std::vector<std::string>(scripts.begin(), scripts.begin() + 3));
  auto last = StandinLog(log).calls("NavigateToString").back();
  EXPECT_EQ(last["scriptsReady"], 3);
  EXPECT_TRUE(pingAnswered());

  // A hung page: one question, however often the runtime reports it; Yes reloads, and the
  // page answers again.
  ASSERT_TRUE(sendProcessFailure(GetCurrentProcessId(), COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
  ASSERT_TRUE(pump([&] { return count("Reload") == 1; }));
  EXPECT_EQ(hungAsked, 1);
  pump([] { return false; }, 700);
  EXPECT_EQ(hungAsked, 1);
  // Processes the runtime restarts itself need nothing.
  ASSERT_TRUE(sendProcessFailure(GetCurrentProcessId(), COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED));
  EXPECT_TRUE(pingAnswered());
  EXPECT_EQ(count("NavigateToString"), 3u);

  // A third exit within the minute: no more restarts on our own; No closes the window.
  retry = false;
  ASSERT_TRUE(sendProcessFailure(GetCurrentProcessId(), COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
  ASSERT_TRUE(pump([&] { return !IsWindow(w); }));
  EXPECT_EQ(retryAsked, 1);
  EXPECT_EQ(count("NavigateToString"), 3u);
}

// Between two browsers the window has none: a failure reported meanwhile (the recovery message a
// failed process posts, here sent by the test) starts nothing of its own; the next browser comes
// when asked for, in the same window, after the old one has ended.
TEST_F(HostFixture, AFailureBetweenTwoBrowsersStartsNoBrowserOfItsOwn) {
  constexpr UINT recoverMsg = WM_APP + 0x02;  // the host's: a runtime process failed
  v->loadHtml("<p>boot</p>");
  ASSERT_TRUE(pump([&] { return count("NavigateToString") == 1; }));
  HWND w = v->viewWindow();
  int ended = 0;
  v->closeBrowser(10000, [&](bool gone) { ended += gone ? 1 : 100; });
  PostMessageW(w, recoverMsg, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, 0);
  ASSERT_TRUE(pump([&] { return ended > 0; }));
  EXPECT_EQ(ended, 1) << "the browser ended";
  EXPECT_FALSE(StandinLog(log).calls("BrowserProcessExited").empty());
  PostMessageW(w, recoverMsg, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 0);
  pump([] { return false; }, 500);
  EXPECT_EQ(count("CreateCoreWebView2EnvironmentWithOptions"), 1u) << "nothing started by itself";
  EXPECT_EQ(standinView(w), nullptr);

  v->startBrowser();
  ASSERT_TRUE(pump([&] { return count("NavigateToString") == 2; }));
  EXPECT_EQ(count("CreateCoreWebView2EnvironmentWithOptions"), 2u);
  EXPECT_NE(standinView(w), nullptr);
  EXPECT_EQ(retryAsked, 0);
}

// A close asked while a restart is still on its way (a runtime slow to start) waits for that start,
// then closes what it made: the window never holds two views.
TEST_F(HostFixture, ACloseAskedDuringARestartWaitsForIt) {
  v->destroyView();
  SetEnvironmentVariableW(L"QM_STANDIN_START_MS", L"400");
  ASSERT_NO_FATAL_FAILURE(open());
  SetEnvironmentVariableW(L"QM_STANDIN_START_MS", nullptr);
  v->loadHtml("<p>boot</p>");
  ASSERT_TRUE(pump([&] { return count("NavigateToString") == 1; }));
  SetEnvironmentVariableW(L"QM_STANDIN_START_MS", L"400");
  ASSERT_TRUE(sendProcessFailure(GetCurrentProcessId(), COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
  ASSERT_TRUE(pump([&] { return count("CreateCoreWebView2EnvironmentWithOptions") == 2; }));
  bool ended = false;
  v->closeBrowser(10000, [&](bool) { ended = true; });
  ASSERT_TRUE(pump([&] { return ended; }));
  SetEnvironmentVariableW(L"QM_STANDIN_START_MS", nullptr);
  EXPECT_EQ(count("CreateCoreWebView2Controller"), 2u) << "the restart was finished, then closed";
  v->startBrowser();
  ASSERT_TRUE(pump([&] { return count("NavigateToString") >= 2 && standinView(v->viewWindow()); }));
  EXPECT_EQ(retryAsked, 0);
}

// A soak of page calls and browser restarts: one environment, controller and view alive after
// each restart, and none once the host is gone, so the host keeps no reference it took.
TEST_F(HostFixture, PageCallsAndRestartsLeaveNoRuntimeObjectBehind) {
  v->bindFunction("qmPing", {0, false, [](const std::vector<qm::jsonValue>&) { return qm::callResult{qm::jsonValue("pong")}; }});
  v->loadHtml("<p>boot</p>");
  ASSERT_TRUE(pump([&] { return count("NavigateToString") == 1; }));
  int id = 0;
  for (int round = 1; round <= 6; ++round) {
    for (int i = 0; i < 20; ++i)
      ASSERT_TRUE(sendWebMessage(GetCurrentProcessId(),
                                 R"({"id":)" + std::to_string(++id) + R"(,"method":"qmPing","params":[]})"));
    ASSERT_TRUE(sendProcessFailure(GetCurrentProcessId(), COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
    ASSERT_TRUE(pump([&] { return count("NavigateToString") == size_t(round) + 1; }));
    EXPECT_EQ(alive("environment"), 1) << "round " << round;
    EXPECT_EQ(alive("controller"), 1) << "round " << round;
    EXPECT_EQ(alive("webView"), 1) << "round " << round;
  }
  EXPECT_EQ(count("CreateCoreWebView2Controller"), 7u);
  v.reset();
  // The last view's close ends the browser on a later turn; the environment goes after that event.
  pump([&] { return alive("environment") == 0; }, 3000);
  EXPECT_EQ(alive("environment"), 0);
  EXPECT_EQ(alive("controller"), 0);
  EXPECT_EQ(alive("webView"), 0);
}

TEST_F(HostFixture, TheControlClosesBeforeItsWindowsGoAndAMinimisedWindowKeepsItsBounds) {
  HWND w = v->viewWindow();
  auto lastBounds = [&] { return StandinLog(log).calls("put_Bounds").back(); };
  nlohmann::json before = lastBounds();
  ASSERT_GT(before["right"].get<int>(), 0);
  ShowWindow(w, SW_MINIMIZE);  // as Win+M or Win+D would, past the tray
  ASSERT_TRUE(IsIconic(w));
  EXPECT_EQ(lastBounds(), before);
  ShowWindow(w, SW_RESTORE);

  DestroyWindow(w);
  auto t = StandinLog(log).lines();
  std::vector<std::string> order;
  for (auto& line : t) {
    std::string call = line.value("call", "");
    if (call == "remove_WebMessageReceived" || call == "remove_ProcessFailed" || call == "Close" ||
        call == "viewWindowDestroyed")
      order.push_back(call);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"remove_WebMessageReceived", "remove_ProcessFailed", "Close",
                                             "viewWindowDestroyed"}));
  auto destroyed = StandinLog(log).calls("viewWindowDestroyed");
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0]["closedFirst"], true);
}

}  // namespace

namespace {

TEST_F(HostFixture, TakesTheRectangleADpiChangeSuggests) {
  HWND w = v->viewWindow();
  RECT suggested{100, 80, 1600, 1000};
  EXPECT_EQ(SendMessageW(w, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)), 0);
  RECT now;
  GetWindowRect(w, &now);
  EXPECT_TRUE(EqualRect(&now, &suggested)) << now.left << "," << now.top << "," << now.right << "," << now.bottom;
  RECT client;
  GetClientRect(w, &client);
  auto bounds = StandinLog(log).calls("put_Bounds");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back()["right"], client.right) << "the control follows";
}

// A game window outside developer mode: the browser's own keys, zoom, swipes and status bubble
// are off wherever the runtime offers the setting; developer mode keeps the defaults.
TEST_F(HostFixture, BrowserFeaturesAGameWindowDoesWithout) {
  struct Case { bool devMode; const wchar_t* runtimeSettings; std::vector<std::string> off; };
  const Case cases[] = {
      {false, nullptr, {"put_IsZoomControlEnabled", "put_IsStatusBarEnabled", "put_AreBrowserAcceleratorKeysEnabled",
                        "put_IsPinchZoomEnabled", "put_IsSwipeNavigationEnabled"}},
      {false, L"5", {"put_IsZoomControlEnabled", "put_IsStatusBarEnabled", "put_AreBrowserAcceleratorKeysEnabled",
                     "put_IsPinchZoomEnabled"}},
      {false, L"1", {"put_IsZoomControlEnabled", "put_IsStatusBarEnabled"}},
      {true, nullptr, {}},
  };
  const std::vector<std::string> setters = {
      "put_IsZoomControlEnabled", "put_IsStatusBarEnabled", "put_AreBrowserAcceleratorKeysEnabled",
      "put_IsPinchZoomEnabled", "put_IsSwipeNavigationEnabled"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.devMode ? "developer mode" : "game") + ", settings up to " +
                 (c.runtimeSettings ? std::to_string(_wtoi(c.runtimeSettings)) : "9"));
    v->destroyView();
    DeleteFileW(log.c_str());
    SetEnvironmentVariableW(L"QM_STANDIN_SETTINGS", c.runtimeSettings);
    ASSERT_NO_FATAL_FAILURE(open([&](qm::viewOptions& o) { o.devMode = c.devMode; }));
    std::vector<std::string> got;
    for (auto& line : StandinLog(log).lines()) {
      const std::string call = line.value("call", "");
      if (std::find(setters.begin(), setters.end(), call) == setters.end()) continue;
      EXPECT_EQ(line["value"], false) << call;
      got.push_back(call);
    }
    EXPECT_EQ(got, c.off);
    EXPECT_EQ(StandinLog(log).calls("put_AreDevToolsEnabled").at(0)["value"], c.devMode);
    EXPECT_EQ(StandinLog(log).calls("put_AreHostObjectsAllowed").at(0)["value"], false) << "in every mode";
  }
}


// A call's reply goes to the document that made it: one that has replaced it meanwhile may
// use the same ids for calls of its own. Its echo, sent while the call is handled, still
// reaches the caller.
TEST_F(HostFixture, RepliesGoOnlyToTheDocumentThatAsked) {
  v->bindFunction("qmPing", {0, false, [](const std::vector<qm::jsonValue>&) { return qm::callResult{qm::jsonValue("pong")}; }});
  v->loadHtml("<p>boot</p>");
  ASSERT_TRUE(pump([&] { return count("ContentLoading") == 1; }));
  const DWORD self = GetCurrentProcessId();
  const std::string first = R"({"id":1,"method":"qmPing","params":[]})";
  // The call is taken, then the page goes elsewhere before its reply is due.
  ASSERT_TRUE(sendWebMessage(self, first));
  // Loaded again at the same address: only a new document tells them apart.
  ASSERT_TRUE(setPageSource(self, "about:blank"));
  ASSERT_TRUE(pump([&] { return count("ContentLoading") == 2; }));
  // The new document's own call, with the same id, is answered.
  ASSERT_TRUE(sendWebMessage(self, R"({"id":1,"method":"qmPing","params":[]})"));
  ASSERT_TRUE(pump([&] { return count("PostWebMessageAsString") == 2 && count("ExecuteScript") >= 1; }));
  pump([] { return false; }, 300);
  // Whether the first reply went out before the second document began is the runtime's timing
  // (the reference orders neither): after it began, only the second document's own reply went.
  std::vector<std::string> after;
  int documents = 0;
  for (auto& line : StandinLog(log).lines()) {
    if (line["call"] == "ContentLoading") ++documents;
    else if (documents == 2 && (line["call"] == "ExecuteScript" || line["call"] == "PostWebMessageAsString"))
      after.push_back(line["call"] == "ExecuteScript" ? line["script"].get<std::string>() : "echo");
  }
  EXPECT_EQ(after, (std::vector<std::string>{"echo", resolved(1, "\"pong\"")}))
      << "the first document's reply reached the second";
}

// The runtime reports a hung page every few seconds while it hangs: one report alone (a long
// script that ends) asks nothing; the second within 20 seconds asks.
TEST_F(HostFixture, AHungPageIsAskedAboutAtTheSecondReport) {
  v->bindFunction("qmPing", {0, false, [](const std::vector<qm::jsonValue>&) { return qm::callResult{}; }});
  v->loadHtml("<p>boot</p>");
  ASSERT_TRUE(pump([&] { return count("ContentLoading") == 1; }));
  const DWORD self = GetCurrentProcessId();
  auto reports = [&] {
    size_t n = 0;
    for (auto& line : StandinLog(log).calls("ProcessFailed")) n += line["kind"] == 2;
    return n;
  };
  // The page answers (posts a message) right after the first report.
  ASSERT_TRUE(sendProcessFailure(self, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
  ASSERT_TRUE(sendWebMessage(self, R"({"id":1,"method":"qmPing","params":[]})"));
  pump([] { return false; }, 1000);
  EXPECT_EQ(reports(), 1u);
  EXPECT_EQ(hungAsked, 0);

  // It keeps hanging: asked once, at the second report; No leaves it as it is.
  size_t reportsWhenAsked = 0;
  whileAsked = [&] { reportsWhenAsked = reports(); };
  reloadHung = false;
  ASSERT_TRUE(sendProcessFailure(self, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
  ASSERT_TRUE(pump([&] { return hungAsked == 1; }));
  EXPECT_EQ(reportsWhenAsked, 3u);
  EXPECT_EQ(count("Reload"), 0u);
}

// A first document the runtime refuses (NavigateToString takes at most 2 MB) is a broken view,
// not a blank window: the player is asked, and No closes the window.
TEST_F(HostFixture, AFirstDocumentThatCannotLoadAsksAsABrokenViewDoes) {
  HWND w = v->viewWindow();
  retry = false;
  v->loadHtml(std::string(1024 * 1024 + 1, 'x'));
  ASSERT_TRUE(pump([&] { return !IsWindow(w); }));
  EXPECT_EQ(retryAsked, 1);
  auto refused = StandinLog(log).calls("NavigateToString");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["refused"], "E_INVALIDARG");
}

// A document script the runtime will not add leaves the game without its functions: asked once,
// however many scripts failed, and No closes the window.
TEST_F(HostFixture, ScriptsThatCannotBeAddedAskAsABrokenViewDoes) {
  v->destroyView();
  SetEnvironmentVariableW(L"QM_STANDIN_SCRIPTS_FAIL", L"1");
  retry = false;
  ASSERT_NO_FATAL_FAILURE(open());
  SetEnvironmentVariableW(L"QM_STANDIN_SCRIPTS_FAIL", nullptr);
  HWND w = v->viewWindow();
  v->addDocumentScript("window.second = 2;");
  v->loadHtml("<p>boot</p>");
  ASSERT_TRUE(pump([&] { return !IsWindow(w); }));
  pump([] { return false; }, 200);
  EXPECT_EQ(retryAsked, 1);
  EXPECT_EQ(count("NavigateToString"), 0u) << "never loaded without its scripts";
}

// The browser process ends while the question after repeated failures is on screen: its view
// is closed for good, so Yes starts the browser again rather than loading into the closed one.
TEST_F(HostFixture, ABrowserLostWhileAskingIsStartedAgainAfterYes) {
  v->loadHtml("<p>boot</p>");
  ASSERT_TRUE(pump([&] { return count("NavigateToString") == 1; }));
  const DWORD self = GetCurrentProcessId();
  whileAsked = [&] {
    ASSERT_TRUE(sendProcessFailure(self, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
    pump([&] { return false; }, 500);
  };
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(sendProcessFailure(self, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED));
    ASSERT_TRUE(pump([&] { return count("ProcessFailed") >= size_t(i); }));
  }
  ASSERT_TRUE(pump([&] { return retryAsked == 1 && count("CreateCoreWebView2Controller") == 2; }));
  ASSERT_TRUE(pump([&] { return count("NavigateToString") == 4; }));
  EXPECT_EQ(count("CreateCoreWebView2EnvironmentWithOptions"), 2u);
  EXPECT_EQ(retryAsked, 1);
  auto last = StandinLog(log).calls("NavigateToString").back();
  EXPECT_FALSE(last.contains("refused"));
}

}  // namespace
