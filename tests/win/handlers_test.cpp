// The page's native functions in the real program, called as page script calls them: through
// web messages to the stand-in runtime, with the settlements read back from its log.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "i18n/messages.h"
#include "page/page.h"
#include "shell/prefs.h"
#include "shell_support.h"
#include "standin.h"
#include "text/embedded.h"
#include "webview/bridge.h"
#include "winproc.h"

QM_EMBEDDED_FILE(qm_boot_png);

using namespace qmtest;
using nlohmann::json;

namespace {

const std::string startUrl = "https://start.test/it's\\here";

// Wine hands http addresses to the programs listed under this value; the test lists a script
// that records what it is started with.
constexpr wchar_t kWineBrowserKey[] = L"Software\\Wine\\WineBrowser";

std::string recorderScript() {
  std::string_view self = __FILE__;
  return std::string(self.substr(0, self.find_last_of("/\\"))) + "/support/record-browser.sh";
}

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr; }

bool openerRunning() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{sizeof e};
  bool found = false;
  for (BOOL more = Process32FirstW(snap, &e); more && !found; more = Process32NextW(snap, &e))
    found = _wcsicmp(e.szExeFile, L"rundll32.exe") == 0 || _wcsicmp(e.szExeFile, L"winebrowser.exe") == 0;
  CloseHandle(snap);
  return found;
}


struct Handlers : ::testing::Test {
  static void SetUpTestSuite() {
    qm::pickUiLang();
    const std::wstring script = wide(recorderScript());
    RegSetKeyValueW(HKEY_CURRENT_USER, kWineBrowserKey, L"Browsers", REG_SZ, script.c_str(),
                    DWORD((script.size() + 1) * sizeof(wchar_t)));
  }
  static void TearDownTestSuite() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kWineBrowserKey, L"Browsers"); }

  TempDir dir;
  std::wstring log = dir.file(L"standin.log");
  std::wstring opened = L"C:\\opened-by-browser.txt";  // written by the recorder script
  std::wstring prefsFile = dir.path + L"\\PelmarGames\\Quillmarsh\\window.json";
  Child child;
  HWND w = nullptr;
  int nextId = 1;

  void SetUp() override {
    EnvChanges e = standinEnv(log);
    e[L"LOCALAPPDATA"] = dir.path;
    e[L"QUILLMARSH_APP_URL"] = wide(startUrl);
    e[L"QUILLMARSH_DEVTOOLS"] = kUnset;
    DeleteFileW(opened.c_str());
    child = start(devExe(), {}, e);
    w = waitForWindow(child.pid, L"QuillmarshWindow");
    ASSERT_TRUE(w && waitFor([&] { return IsZoomed(w) != 0; }));
    // The page calls once its document is there: a call of the blank document before it would
    // rightly go unanswered.
    ASSERT_TRUE(waitFor([&] { return !StandinLog(log).calls("ContentLoading").empty(); }));
  }
  void TearDown() override {
    DeleteFileW(opened.c_str());
    if (child.process && child.wait(0) == STILL_ACTIVE) {
      PostMessageW(w, WM_CLOSE, 0, 0);
      EXPECT_EQ(child.wait(), 0u);
    }
  }

  // Posts a call as the page's bound function would; returns its number.
  // Returns once the page's message has been raised: the host has taken the call (and queued its
  // reply) before anything sent after it, such as a new document, reaches the program.
  int call(const char* method, json params = json::array()) {
    const int id = nextId++;
    const std::string text = json{{"id", id}, {"method", method}, {"params", params}}.dump();
    EXPECT_TRUE(sendWebMessage(child.pid, text));
    EXPECT_TRUE(waitFor([&] {
      for (auto& line : StandinLog(log).lines())
        if (line["call"] == "WebMessageReceived" && line["message"] == text) return true;
      return false;
    }));
    return id;
  }
  // Where call id's settlement sits in the stand-in's log, once it has been run; -1 if never.
  int settled(int id) {
    const std::string prefix = "window._rpc[" + std::to_string(id) + "].";
    int at = -1;
    waitFor([&] {
      auto lines = StandinLog(log).lines();
      for (int i = 0; i < int(lines.size()); ++i)
        if (lines[i]["call"] == "ExecuteScript" && lines[i]["script"].get<std::string>().starts_with(prefix)) at = i;
      return at >= 0;
    });
    return at;
  }
  std::string settlement(int id) {
    const int at = settled(id);
    return at < 0 ? "" : StandinLog(log).lines()[at]["script"].get<std::string>();
  }
  static std::string resolved(int id) { return qm::settlementScript(id, {}); }
};

TEST_F(Handlers, DocumentsGetTheBindingsThenTheInitScriptAndTheBootPage) {
  ASSERT_TRUE(waitFor([&] { return !StandinLog(log).calls("NavigateToString").empty(); }));
  std::vector<std::string> scripts;
  for (const auto& s : StandinLog(log).calls("AddScriptToExecuteOnDocumentCreated")) scripts.push_back(s["script"].get<std::string>());
  EXPECT_EQ(scripts, (std::vector<std::string>{qm::externalScript(), qm::bindingScript("qmOpenExternal"),
                                               qm::bindingScript("qmFullscreen"), qm::bindingScript("qmMini"),
                                               qm::initJS()}));
  // The program takes the image from its icon resource; it must be the boot image file's bytes.
  const std::string boot = qm::bootHTML(startUrl, qm::embeddedText(qm_boot_png, qm_boot_png_size));
  auto loads = StandinLog(log).calls("NavigateToString");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]["length"], boot.size());
  EXPECT_EQ(loads[0]["fnv1a64"], fnv1a64Hex(boot));
  EXPECT_TRUE(StandinLog(log).calls("Navigate").empty());
}

TEST_F(Handlers, FullscreenLeavesTheMiniWindowAndEachCallSettlesAfterItsToggle) {
  EXPECT_EQ(settlement(call("qmMini")), resolved(1));
  EXPECT_TRUE(topmost(w));
  EXPECT_EQ(settlement(call("qmFullscreen")), resolved(2));
  EXPECT_TRUE(fullscreen(w));
  EXPECT_FALSE(topmost(w));
  EXPECT_EQ(windowText(w), L"Quillmarsh");
  EXPECT_TRUE(qm::decodePrefs(readFileBytes(prefsFile)).Full);

  // Two quick calls: each settlement comes after its own toggle, seen in the bounds the
  // browser control was given last before it.
  const int off = call("qmFullscreen"), on = call("qmFullscreen");
  const int offAt = settled(off), onAt = settled(on);
  ASSERT_TRUE(offAt >= 0 && onAt > offAt);
  auto lastBoundsBefore = [&](int at) {
    auto lines = StandinLog(log).lines();
    for (int i = at; i >= 0; --i)
      if (lines[i]["call"] == "put_Bounds")
        return qm::rect{lines[i]["left"].get<int>(), lines[i]["top"].get<int>(), lines[i]["right"].get<int>(),
                        lines[i]["bottom"].get<int>()};
    return qm::rect{};
  };
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  EXPECT_NE(lastBoundsBefore(offAt), (qm::rect{0, 0, sw, sh}));
  EXPECT_EQ(lastBoundsBefore(onAt), (qm::rect{0, 0, sw, sh}));
  EXPECT_TRUE(fullscreen(w));
  EXPECT_TRUE(qm::decodePrefs(readFileBytes(prefsFile)).Full);
}

TEST_F(Handlers, WrongArgumentsAreRejectedAndChangeNothing) {
  EXPECT_EQ(settlement(call("qmMini", {1})), qm::settlementScript(1, {nullptr, "function arguments mismatch"}));
  EXPECT_EQ(settlement(call("qmFullscreen", {true})), qm::settlementScript(2, {nullptr, "function arguments mismatch"}));
  EXPECT_EQ(settlement(call("qmOpenExternal")), qm::settlementScript(3, {nullptr, "function arguments mismatch"}));
  const std::string notText = settlement(call("qmOpenExternal", {42}));
  EXPECT_TRUE(notText.starts_with("window._rpc[4].reject(\"")) << notText;
  EXPECT_TRUE(IsZoomed(w));
  EXPECT_FALSE(topmost(w) || fullscreen(w));
  EXPECT_EQ(windowText(w), L"Quillmarsh");
  EXPECT_FALSE(fileExists(prefsFile));
}

TEST_F(Handlers, OpenExternalStartsTheBrowserOnlyForWebAddresses) {
  if (!underWine()) GTEST_SKIP() << "needs Wine, whose browser launcher the test replaces";
  const json addresses[] = {nullptr, "HTTPS://example.test/", " https://example.test/", "mailto:a@example.test",
                            "https://example.test/a b?q=\"1\"&r=\\"};
  for (const json& a : addresses) {
    const int id = call("qmOpenExternal", {a});
    EXPECT_EQ(settlement(id), resolved(id)) << a;
  }
  ASSERT_TRUE(waitFor([&] { return !readFileBytes(opened).empty(); }, 20000));
  ASSERT_TRUE(waitFor([] { return !openerRunning(); }, 20000));
  // Wine's launcher escapes what a URL may not hold; the address arrives as one argument.
  EXPECT_EQ(readFileBytes(opened), "https://example.test/a%20b?q=%221%22&r=%5C\n");
}

TEST_F(Handlers, AMessageNestedDeepIsDroppedAndTheProgramCarriesOn) {
  // As deep as one WM_COPYDATA under Wine carries (a million levels, 4 MB in UTF-16, it refuses),
  // and far past what the UI thread's stack would take for a recursive copy.
  const std::string deep = R"({"id":1,"method":"qmMini","params":[)" + std::string(250'000, '[') +
                           std::string(250'000, ']') + "]}";
  ASSERT_TRUE(sendWebMessage(child.pid, deep));
  nextId = 2;
  const int next = call("qmMini");
  EXPECT_EQ(settlement(next), resolved(next));
  EXPECT_TRUE(topmost(w));
  for (const auto& line : StandinLog(log).calls("ExecuteScript"))
    EXPECT_FALSE(line["script"].get<std::string>().starts_with("window._rpc[1].")) << "the deep message was settled";
}

// The stack the program's UI thread has: the reservation its executable asks for.
SIZE_T programStack() {
  const std::string image = readFileBytes(devExe());
  if (image.size() < sizeof(IMAGE_DOS_HEADER)) return 0;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
  if (image.size() < dos->e_lfanew + sizeof(IMAGE_NT_HEADERS64)) return 0;
  return reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew)->OptionalHeader.SizeOfStackReserve;
}

TEST(CallMessages, AMillionLevelsDeepIsNoCallOnAStackOfTheProgramsSize) {
  const SIZE_T stack = programStack();
  ASSERT_GE(stack, SIZE_T(64) << 10);
  struct Run {
    std::string text;
    bool decoded = true;
  } run{R"({"id":1,"method":"qmMini","params":[)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "]}"};
  // A stack overflow on this thread ends the whole test program.
  HANDLE thread = CreateThread(
      nullptr, stack,
      [](void* p) -> DWORD {
        auto* r = static_cast<Run*>(p);
        r->decoded = qm::decodeCall(r->text).has_value();
        return 0;
      },
      &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_TRUE(thread);
  EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_FALSE(run.decoded);
}

}  // namespace

namespace {

// The lines the recorder has written: one per opened address.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

TEST_F(Handlers, OnlyTheGameTheStartOriginAndTheBootPageMayCall) {
  const std::string game = std::string(qm::gameHost);
  struct Case { std::string source; bool calls; };
  const Case cases[] = {
      {"about:blank", true},  // the boot page
      {"https://" + game + "/play/", true},
      {"https://www." + game + "/news?x=1", true},
      {"https://start.test/elsewhere", true},  // the start address's origin
      {"https://evil.example/", false},
      {"http://" + game + "/play/", false},
      {"https://" + game + ":8443/", false},
      {"https://cdn." + game + "/", false},
      {"https://" + game + ".evil.example/", false},
      {"https://start.test:444/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_TRUE(setPageSource(child.pid, c.source));
    const int id = call("qmFullscreen");
    // A barrier from the boot page: once it has settled, the call before it has been handled.
    ASSERT_TRUE(setPageSource(child.pid, "about:blank"));
    ASSERT_GE(settled(call("qmOpenExternal", {nullptr})), 0);
    const std::string text = json{{"id", id}, {"method", "qmFullscreen"}, {"params", json::array()}}.dump();
    bool ranAndSettled = false, echoed = false;
    for (auto& line : StandinLog(log).lines()) {
      ranAndSettled |= line["call"] == "ExecuteScript" && line["script"] == resolved(id);
      echoed |= line["call"] == "PostWebMessageAsString" && line["message"] == text;
    }
    EXPECT_EQ(ranAndSettled, c.calls);
    EXPECT_EQ(echoed, c.calls);
    EXPECT_EQ(fullscreen(w), c.calls) << "a dropped call changes nothing";
    if (fullscreen(w)) {
      const int back = call("qmFullscreen");
      EXPECT_EQ(settlement(back), resolved(back));
    }
  }
  EXPECT_FALSE(qm::decodePrefs(readFileBytes(prefsFile)).Full);
}

TEST_F(Handlers, PagesOpenTheBrowserAFewTimesAtOnceAndNoMore) {
  if (!underWine()) GTEST_SKIP() << "needs Wine, whose browser launcher the test replaces";
  for (int i = 1; i <= 7; ++i) {
    const int id = call("qmOpenExternal", {"https://example.test/" + std::to_string(i)});
    EXPECT_EQ(settlement(id), resolved(id)) << "a call over the limit still resolves";
  }
  // A pop-up leaving the game site draws on the same allowance.
  ASSERT_TRUE(requestNewWindow(child.pid, "https://example.test/popup"));
  ASSERT_TRUE(waitFor([&] { return StandinLog(log).calls("NewWindowRequested").size() == 1; }));
  ASSERT_TRUE(waitFor([&] { return linesOf(readFileBytes(opened)).size() >= 5; }, 30000));
  ASSERT_TRUE(waitFor([] { return !openerRunning(); }, 20000));
  auto got = linesOf(readFileBytes(opened));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"https://example.test/1", "https://example.test/2", "https://example.test/3",
                                           "https://example.test/4", "https://example.test/5"}));
}

TEST_F(Handlers, PopupsStayOnTheGameSiteGoToTheBrowserOrAreDropped) {
  if (!underWine()) GTEST_SKIP() << "needs Wine, whose browser launcher the test replaces";
  const std::string game = "https://" + std::string(qm::gameHost) + "/shop?item=1";
  // Windows the page opens by itself (a timer, a page load) open nowhere, inside or outside.
  ASSERT_TRUE(requestNewWindow(child.pid, "https://" + std::string(qm::gameHost) + "/ad", false));
  ASSERT_TRUE(requestNewWindow(child.pid, "https://ads.example/", false));
  for (const std::string& uri : {game, std::string("https://other.example/news"), std::string("javascript:alert(1)"),
                                std::string("file:///C:/Windows/win.ini")})
    ASSERT_TRUE(requestNewWindow(child.pid, uri));
  ASSERT_TRUE(waitFor([&] { return StandinLog(log).calls("NewWindowRequested").size() == 6; }));
  for (auto& request : StandinLog(log).calls("NewWindowRequested")) EXPECT_EQ(request["handled"], true) << request;
  EXPECT_TRUE(StandinLog(log).calls("RuntimePopupWindow").empty());
  auto navigations = StandinLog(log).calls("Navigate");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0]["uri"], game);
  ASSERT_TRUE(waitFor([&] { return !readFileBytes(opened).empty(); }, 20000));
  ASSERT_TRUE(waitFor([] { return !openerRunning(); }, 20000));
  EXPECT_EQ(readFileBytes(opened), "https://other.example/news\n");
}

TEST_F(Handlers, ThePagesOwnFullscreenFillsTheScreenAndIsNotRemembered) {
  const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  ASSERT_TRUE(setPageFullscreen(child.pid, true));
  ASSERT_TRUE(waitFor([&] { return fullscreen(w); }));
  ASSERT_TRUE(setPageFullscreen(child.pid, false));
  ASSERT_TRUE(waitFor([&] { return !fullscreen(w); }));
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE), style);
  EXPECT_TRUE(IsZoomed(w));
  EXPECT_FALSE(fileExists(prefsFile)) << "the page's fullscreen is the page's, not a setting";

  // From the mini window: left first, and not entered again afterwards.
  EXPECT_EQ(settlement(call("qmMini")), resolved(1));
  ASSERT_TRUE(topmost(w));
  ASSERT_TRUE(setPageFullscreen(child.pid, true));
  ASSERT_TRUE(waitFor([&] { return fullscreen(w); }));
  EXPECT_FALSE(topmost(w));
  EXPECT_EQ(windowText(w), L"Quillmarsh");
  ASSERT_TRUE(setPageFullscreen(child.pid, false));
  ASSERT_TRUE(waitFor([&] { return !fullscreen(w); }));
  EXPECT_TRUE(IsZoomed(w));
  EXPECT_FALSE(topmost(w));

  // The player's own fullscreen stays when the page's element comes and goes.
  EXPECT_EQ(settlement(call("qmFullscreen")), resolved(2));
  ASSERT_TRUE(fullscreen(w));
  ASSERT_TRUE(setPageFullscreen(child.pid, true));
  ASSERT_TRUE(setPageFullscreen(child.pid, false));
  ASSERT_TRUE(waitFor([&] { return StandinLog(log).calls("ContainsFullScreenElementChanged").size() == 6; }));
  EXPECT_EQ(settlement(call("qmOpenExternal", {nullptr})), resolved(3));
  EXPECT_TRUE(fullscreen(w));
  EXPECT_TRUE(qm::decodePrefs(readFileBytes(prefsFile)).Full);
}

}  // namespace
