// The Troubleshooting submenu in the real program, chosen from the tray menu as a player does,
// over the stand-in runtime: what each item asks of the runtime, of the profile folder on disk
// and of window.json, and that the window itself is left as it was.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "i18n/messages.h"
#include "shell_support.h"
#include "standin.h"
#include "winproc.h"

using namespace qmtest;

namespace {

constexpr wchar_t kWindowClass[] = L"QuillmarshWindow";
constexpr const char* kSafeArgs = " --disable-gpu --disable-gpu-compositing";
// Positions in the tray menu and its Troubleshooting submenu, separators not counted.
constexpr int kTroubleshooting = 5;
enum { backToGame = 1, clearCache = 2, resetData = 3, safeGraphics = 4, mute = 5 };


struct Troubleshooting : ::testing::Test {
  static void SetUpTestSuite() { qm::pickUiLang(); }  // the program's language, for its texts

  TempDir dir;
  std::wstring log = dir.file(L"standin.log");
  std::wstring dataDir = dir.path + L"\\PelmarGames\\Quillmarsh";
  std::wstring profile = dataDir + L"\\EBWebView";
  std::wstring prefsFile = dataDir + L"\\window.json";
  Child child;
  HWND w = nullptr;

  HWND launch(const std::vector<std::wstring>& args = {}, EnvChanges extra = {}) {
    EnvChanges env = programEnv(dir.path, log);
    for (auto& [k, v] : extra) env[k] = v;
    const size_t before = pages() + count("Navigate");
    child = start(devExe(), args, env);
    w = waitForWindow(child.pid, kWindowClass);
    if (w) waitFor([&] { return pages() + count("Navigate") > before; });  // the first document
    else  // what the program did instead (a second instance ends at once), for the failure that follows
      std::cerr << "no window; the program's status " << child.wait(0) << "; running: " << programsRunning()
                << "; its log:\n" << readFileBytes(dataDir + L"\\logs\\quillmarsh.log") << "the stand-in's:\n"
                << readFileBytes(log) << "\n";
    return w;
  }
  static std::string programsRunning() {
    std::string names;
    HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W p{sizeof p};
    for (BOOL more = Process32FirstW(all, &p); more; more = Process32NextW(all, &p))
      names += qm::toUtf8(std::u16string(p.szExeFile, p.szExeFile + wcslen(p.szExeFile))) + "(" +
               std::to_string(p.th32ProcessID) + ") ";
    CloseHandle(all);
    return names;
  }
  // Once a start has succeeded the window always holds a view, and never two.
  void quit() {
    if (child.process && child.wait(0) == STILL_ACTIVE) {
      EXPECT_TRUE(waitFor([&] { return standinView(w) != nullptr; }, 20000)) << "a window without a view";
      PostMessageW(w, WM_CLOSE, 0, 0);
      EXPECT_EQ(child.wait(), 0u);
    }
    expectOneViewPerWindow(standin());
    expectEachQuestionOncePerRun();
  }
  // The questions the program asks of itself (graphics safe mode after GPU failures, the game's
  // notifications) come once per run at most, however the runtime orders its events.
  void expectEachQuestionOncePerRun() const {
    std::map<std::string, int> asked;
    const std::string text = readFileBytes(dataDir + L"\\logs\\quillmarsh.log");
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      if (line.find(" start version=") != std::string::npos) asked.clear();
      for (const char* key : {qm::msg::safeGraphicsAsk, qm::msg::notificationsAsk})
        if (line.find(std::string(" question key=") + key + " ") != std::string::npos) {
          EXPECT_LE(++asked[key], 1) << key << " asked again in one run: " << line;
        }
    }
  }
  void TearDown() override { quit(); }

  StandinLog standin() const { return StandinLog(log); }
  size_t count(const char* call) const { return standin().calls(call).size(); }
  size_t pages() const { return count("NavigateToString"); }
  std::vector<nlohmann::json> environments() const { return standin().calls("CreateCoreWebView2EnvironmentWithOptions"); }
  std::string prefs() const { return readFileBytes(prefsFile); }

  // Opens the tray menu and chooses an item of the Troubleshooting submenu, until the program's
  // log shows the command (a menu closed under the last key chose nothing).
  void choose(int item) {
    const auto commands = [&] {
      const std::string text = readFileBytes(dataDir + L"\\logs\\quillmarsh.log");
      size_t n = 0;
      for (size_t at = 0; (at = text.find(" troubleshoot command=", at)) != std::string::npos; ++at) ++n;
      return n;
    };
    const size_t before = commands();
    for (int attempt = 0; attempt < 3 && commands() == before; ++attempt) {
      ASSERT_TRUE(chooseTrayCommand(w, child.pid, kTroubleshooting, item)) << "no tray menu took the choice";
      waitFor([&] { return commands() > before; }, 2000);
    }
    ASSERT_GT(commands(), before) << "the command never came";
  }
  // The program's message box, its text, and the button pressed (IDOK, IDYES or IDNO).
  std::wstring answerBox(int button, DWORD ms = 10000) {
    HWND box = waitForWindow(child.pid, L"#32770", ms);
    if (!box) return L"(no box)";
    wchar_t text[2048] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 2048);
    PostMessageW(box, WM_COMMAND, button, 0);
    waitFor([&] { return !IsWindow(box); });
    return text;
  }
  // No box within ms; one that comes says what it is.
  bool noBox(DWORD ms) {
    HWND box = waitForWindow(child.pid, L"#32770", ms);
    if (!box) return true;
    wchar_t text[512] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 512);
    ADD_FAILURE() << "a box came: " << qm::toUtf8(std::u16string(text, text + wcslen(text)));
    return false;
  }
  // No box before ms of real time have passed since the tick since (waitFor counts its own
  // steps, which a loaded machine stretches).
  bool noBoxUntil(ULONGLONG since, DWORD ms) {
    while (GetTickCount64() - since < ms)
      if (!noBox(100)) return false;
    return true;
  }
  std::wstring text(const char* key) const { return wide(qm::tr(key)); }
  std::wstring marker() const { return dataDir + L"\\reset.pending"; }
  // The browser was closed, reported its end, and a new one started with these arguments.
  void expectRestartedWith(const std::string& args, size_t environmentsBefore) {
    ASSERT_TRUE(waitFor([&] { return environments().size() == environmentsBefore + 1; }, 15000));
    const auto lines = standin().lines();
    int exited = -1, created = -1;
    for (int i = 0; i < int(lines.size()); ++i) {
      if (lines[i]["call"] == "BrowserProcessExited") exited = i;
      if (lines[i]["call"] == "CreateCoreWebView2EnvironmentWithOptions") created = i;
    }
    EXPECT_GE(exited, 0);
    EXPECT_GT(created, exited) << "the new browser starts once the old one has ended";
    EXPECT_EQ(environments().back()["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"], args);
    EXPECT_EQ(count("environmentRefused"), 0u);
  }
  std::string baseArgs() const { return environments().front()["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"].get<std::string>(); }
};

}  // namespace

TEST_F(Troubleshooting, BackToTheGameLoadsTheFirstDocumentWhereverThePageIs) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(setPageSource(child.pid, "https://elsewhere.example/lost"));
  choose(backToGame);
  ASSERT_TRUE(waitFor([&] { return pages() == 2; }));
  auto html = standin().calls("NavigateToString");
  EXPECT_EQ(html[1]["fnv1a64"], html[0]["fnv1a64"]);
  quit();
  DeleteFileW(log.c_str());

  // Under --no-boot the first document is the start address.
  ASSERT_TRUE(launch({L"--no-boot"}));
  ASSERT_TRUE(waitFor([&] { return count("Navigate") == 1; }));
  ASSERT_TRUE(setPageSource(child.pid, "https://elsewhere.example/lost"));
  choose(backToGame);
  ASSERT_TRUE(waitFor([&] { return count("Navigate") == 2; }));
  auto visits = standin().calls("Navigate");
  EXPECT_EQ(visits[1]["uri"], visits[0]["uri"]);
  EXPECT_EQ(count("Close"), 0u) << "the view stays";
}

TEST_F(Troubleshooting, ClearCacheClearsTheCachesOnlyAndReloads) {
  ASSERT_TRUE(launch());
  choose(clearCache);
  ASSERT_TRUE(waitFor([&] { return pages() == 2; }));
  auto cleared = standin().calls("ClearBrowsingData");
  ASSERT_EQ(cleared.size(), 1u);
  // Disk cache, cache storage, service workers: no cookies, no DOM storage.
  EXPECT_EQ(cleared[0]["kinds"], COREWEBVIEW2_BROWSING_DATA_KINDS_DISK_CACHE | COREWEBVIEW2_BROWSING_DATA_KINDS_CACHE_STORAGE |
                                     COREWEBVIEW2_BROWSING_DATA_KINDS_SERVICE_WORKERS);
  EXPECT_FALSE(fileExists(profile + L"\\Default\\Cache"));
  EXPECT_TRUE(fileExists(profile + L"\\Default\\Local Storage"));
  EXPECT_TRUE(fileExists(profile + L"\\Default\\Cookies"));
  EXPECT_TRUE(noBox(500));
  EXPECT_FALSE(fileExists(dataDir + L"\\clear-cache.pending"));
}

// A runtime older than the service workers' kind refuses a mask that holds it: the caches are
// cleared without it, at once, rather than at the next start.
TEST_F(Troubleshooting, ClearCacheOnARuntimeWithoutTheServiceWorkersKind) {
  ASSERT_TRUE(launch({}, {{L"QM_STANDIN_CLEAR_DATA", L"no-service-workers"}}));
  choose(clearCache);
  ASSERT_TRUE(waitFor([&] { return pages() == 2; }));
  const auto cleared = standin().calls("ClearBrowsingData");
  ASSERT_EQ(cleared.size(), 2u);
  EXPECT_EQ(cleared[0]["refused"], true);
  EXPECT_EQ(cleared[1]["kinds"], COREWEBVIEW2_BROWSING_DATA_KINDS_DISK_CACHE | COREWEBVIEW2_BROWSING_DATA_KINDS_CACHE_STORAGE);
  EXPECT_FALSE(fileExists(profile + L"\\Default\\Cache"));
  EXPECT_TRUE(noBox(500));
  EXPECT_FALSE(fileExists(dataDir + L"\\clear-cache.pending"));
}

// The runtime never answers: after 15 seconds one box says the next start clears the cache, and
// that start removes the cache folders before its browser starts.
TEST_F(Troubleshooting, ClearCacheThatNeverCompletesIsDoneAtTheNextStart) {
  ASSERT_TRUE(launch({}, {{L"QM_STANDIN_CLEAR_DATA", L"hang"}}));
  const ULONGLONG chosen = GetTickCount64();
  choose(clearCache);
  EXPECT_TRUE(noBoxUntil(chosen, 12000)) << "not before the timeout";
  EXPECT_EQ(answerBox(IDOK, 8000), wide(qm::tr(qm::msg::clearCacheLater)));
  EXPECT_GE(GetTickCount64() - chosen, 14000u);
  EXPECT_TRUE(fileExists(dataDir + L"\\clear-cache.pending"));
  ASSERT_TRUE(waitFor([&] { return pages() == 2; })) << "the first document again";
  EXPECT_TRUE(noBox(500)) << "one box only";
  quit();

  ASSERT_TRUE(launch());
  const auto found = environments().back()["profileFound"];
  EXPECT_EQ(std::count(found.begin(), found.end(), "Default\\Cache\\"), 0) << found;
  EXPECT_EQ(std::count(found.begin(), found.end(), "Default\\Code Cache\\"), 0) << found;
  EXPECT_EQ(std::count(found.begin(), found.end(), "GrShaderCache\\"), 0) << found;
  // The service workers go whole, their registrations with their caches.
  for (const char* part : {"Default\\Service Worker\\CacheStorage\\", "Default\\Service Worker\\ScriptCache\\",
                           "Default\\Service Worker\\Database\\"})
    EXPECT_EQ(std::count(found.begin(), found.end(), part), 0) << part << found;
  EXPECT_EQ(std::count(found.begin(), found.end(), "Default\\Local Storage\\"), 1) << found;
  EXPECT_EQ(std::count(found.begin(), found.end(), "Default\\Cookies"), 1) << found;
  EXPECT_FALSE(fileExists(dataDir + L"\\clear-cache.pending"));
}

TEST_F(Troubleshooting, ResetAsksThenRemovesTheProfileOnceTheBrowserHasEnded) {
  ASSERT_TRUE(launch());
  SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);  // from the tray, window hidden
  // The program has told the page that its window went to the tray: the hide's work is done
  // before the menu opens (under Wine a menu opened amid it was seen to close by itself).
  ASSERT_TRUE(waitFor([&] { return count("ExecuteScript") > 0; }));
  const std::string before = prefs();
  choose(resetData);
  EXPECT_EQ(answerBox(IDNO), wide(qm::tr(qm::msg::resetAsk)));
  EXPECT_TRUE(noBox(500));
  EXPECT_EQ(count("Close"), 0u) << "No changes nothing";

  choose(resetData);
  EXPECT_EQ(answerBox(IDYES), wide(qm::tr(qm::msg::resetAsk)));
  expectRestartedWith(baseArgs(), 1);
  EXPECT_EQ(environments().back()["profileFound"], nlohmann::json::array()) << "removed before the new browser";
  ASSERT_TRUE(waitFor([&] { return pages() == 2; }));
  EXPECT_TRUE(noBox(500));
  EXPECT_EQ(prefs(), before) << "the program's own preferences stay";
  EXPECT_FALSE(IsWindowVisible(w)) << "the window is left as it was";
}

// Another program (a virus scanner) holds a file of the profile past the removal's retries: no
// browser starts on the leftovers, one box says the reset finishes at the next start, and the
// program ends. That start tries again before its browser; when it still cannot, it says so once
// and plays on what is left, and from then on nothing the player keeps is removed.
TEST_F(Troubleshooting, AResetThatCannotFinishNeverRemovesWhatComesAfterIt) {
  ASSERT_TRUE(launch());
  const std::wstring held = profile + L"\\Default\\Local Storage\\data_0";
  HANDLE other = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  choose(resetData);
  EXPECT_EQ(answerBox(IDYES), text(qm::msg::resetAsk));
  EXPECT_EQ(answerBox(IDOK, 20000), text(qm::msg::resetLater));
  EXPECT_EQ(child.wait(), 0u) << "the program ends";
  EXPECT_EQ(environments().size(), 1u) << "no browser on the leftovers";
  EXPECT_TRUE(fileExists(held));
  EXPECT_TRUE(fileExists(marker()));

  child = start(devExe(), {}, programEnv(dir.path, log));
  EXPECT_EQ(answerBox(IDOK, 20000), text(qm::msg::resetIncomplete)) << "said before the browser starts";
  w = waitForWindow(child.pid, kWindowClass);
  ASSERT_TRUE(w);
  ASSERT_TRUE(waitFor([&] { return pages() == 2; }));
  EXPECT_TRUE(noBox(500)) << "said once";
  EXPECT_FALSE(fileExists(marker()));
  const std::wstring saved = profile + L"\\Default\\Local Storage\\saved-after-the-reset";
  writeBytes(saved, "a local save");
  quit();
  CloseHandle(other);

  ASSERT_TRUE(launch());
  EXPECT_TRUE(noBox(500));
  EXPECT_EQ(readFileBytes(saved), "a local save");
}

// The browser ends 15 seconds after its view has closed (another program shares it): nothing is
// removed under it. Past the wait one box says the reset finishes at the next start, which does
// it before its browser.
TEST_F(Troubleshooting, AResetRemovesNothingUnderABrowserThatHasNotEnded) {
  ASSERT_TRUE(launch({}, {{L"QM_STANDIN_BROWSER_EXIT_MS", L"15000"}}));
  choose(resetData);
  EXPECT_EQ(answerBox(IDYES), text(qm::msg::resetAsk));
  EXPECT_EQ(answerBox(IDOK, 20000), text(qm::msg::resetLater));
  EXPECT_TRUE(fileExists(profile + L"\\Default\\Cookies")) << "removed under a live browser";
  EXPECT_EQ(child.wait(), 0u);
  EXPECT_EQ(environments().size(), 1u);
  ASSERT_TRUE(waitFor([&] { return profileFree(dataDir); }, 20000)) << "the old browser never ended";
  ASSERT_TRUE(launch());
  EXPECT_EQ(environments().back()["profileFound"], nlohmann::json::array());
  EXPECT_FALSE(fileExists(marker()));
  EXPECT_TRUE(noBox(500));
}

// From Yes on the reset is owed: a program killed while it waits for the browser leaves it to the
// next start.
TEST_F(Troubleshooting, AResetConfirmedBeforeTheProgramDiesIsDoneAtTheNextStart) {
  ASSERT_TRUE(launch({}, {{L"QM_STANDIN_BROWSER_EXIT_MS", L"2000"}}));
  choose(resetData);
  EXPECT_EQ(answerBox(IDYES), text(qm::msg::resetAsk));
  ASSERT_TRUE(waitFor([&] { return count("Close") == 1; }));
  child.kill();
  ASSERT_TRUE(waitFor([&] { return profileFree(dataDir); }, 20000));
  ASSERT_TRUE(launch());
  EXPECT_EQ(environments().back()["profileFound"], nlohmann::json::array());
  EXPECT_FALSE(fileExists(marker()));
}

// The runtime takes its user data folder from WEBVIEW2_USER_DATA_FOLDER (kept in developer mode):
// the reset removes the profile the runtime uses, not one where it would usually be.
TEST_F(Troubleshooting, AResetRemovesTheProfileTheRuntimeUses) {
  const std::wstring moved = dir.path + L"\\Moved";
  ASSERT_TRUE(launch({}, {{L"QUILLMARSH_DEVTOOLS", L"1"}, {L"WEBVIEW2_USER_DATA_FOLDER", moved}}));
  ASSERT_TRUE(fileExists(moved + L"\\EBWebView\\Default\\Cookies"));
  choose(resetData);
  EXPECT_EQ(answerBox(IDYES), text(qm::msg::resetAsk));
  expectRestartedWith(baseArgs(), 1);
  EXPECT_EQ(environments().back()["profileFound"], nlohmann::json::array());
}

// On and off again, in fullscreen and in the mini window: a new browser each time, in the same
// window, started only after the old one has ended (a browser with other arguments on the same
// profile would make the new environment fail).
TEST_F(Troubleshooting, GraphicsSafeModeStartsTheBrowserAgainInTheSameWindow) {
  ASSERT_TRUE(launch({L"--fullscreen"}));
  ASSERT_TRUE(waitFor([&] { return fullscreen(w); }));
  const std::string base = baseArgs();
  EXPECT_EQ(base.find("--disable-gpu"), std::string::npos);
  choose(safeGraphics);
  expectRestartedWith(base + kSafeArgs, 1);
  ASSERT_TRUE(waitFor([&] { return pages() == 2; }));
  EXPECT_TRUE(fullscreen(w));
  EXPECT_EQ(prefs(), R"({"safeGraphics":true})");
  auto parents = standin().calls("CreateCoreWebView2Controller");
  EXPECT_EQ(parents.back()["parent"], parents.front()["parent"]);

  ASSERT_TRUE(chooseTrayCommand(w, child.pid, 2));  // the mini window, from the tray menu
  ASSERT_TRUE(waitFor([&] { return topmost(w); }));
  const qm::rect mini = windowRect(w);
  choose(safeGraphics);
  expectRestartedWith(base, 2);
  ASSERT_TRUE(waitFor([&] { return pages() == 3; }));
  EXPECT_TRUE(topmost(w));
  EXPECT_EQ(windowRect(w), mini);
  EXPECT_EQ(prefs(), "{}");
}

// The old browser ends 12 seconds after its view has closed (another program shares it): it is
// waited for, never counted as a failure, and the new arguments are in use once it has ended.
TEST_F(Troubleshooting, GraphicsSafeModeWaitsForABrowserThatEndsLate) {
  ASSERT_TRUE(launch({}, {{L"QM_STANDIN_BROWSER_EXIT_MS", L"12000"}}));
  const std::string base = baseArgs();
  const ULONGLONG chosen = GetTickCount64();
  choose(safeGraphics);
  ASSERT_TRUE(waitFor([&] { return environments().size() == 2; }, 30000));
  EXPECT_GE(GetTickCount64() - chosen, 11000u);
  expectRestartedWith(base + kSafeArgs, 1);
  ASSERT_TRUE(waitFor([&] { return pages() == 2; }));
  EXPECT_TRUE(noBox(500)) << "no question";
}

// A browser that never ends while the program runs: past the wait one box says the change takes
// effect at the next start, and the game goes on with the old browser.
TEST_F(Troubleshooting, GraphicsSafeModeWithABrowserThatNeverEndsWaitsForTheNextStart) {
  ASSERT_TRUE(launch({}, {{L"QM_STANDIN_BROWSER_EXIT_MS", L"never"}}));
  const std::string base = baseArgs();
  const ULONGLONG chosen = GetTickCount64();
  choose(safeGraphics);
  EXPECT_TRUE(noBoxUntil(chosen, 25000)) << "not before the wait is over";
  EXPECT_EQ(answerBox(IDOK, 15000), text(qm::msg::safeGraphicsNextStart));
  ASSERT_TRUE(waitFor([&] { return pages() == 2; }));
  ASSERT_EQ(environments().size(), 2u);
  EXPECT_EQ(environments().back()["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"], base) << "the old browser goes on";
  EXPECT_EQ(count("environmentRefused"), 0u);
  EXPECT_EQ(prefs(), R"({"safeGraphics":true})") << "remembered for the next start";
  EXPECT_TRUE(noBox(500));
}

// The browser failed and its restart is still on its way (a runtime slow to start) when the player
// chooses graphics safe mode: the restart is finished first, then closed; no second view ever
// joins the first, and no question comes.
TEST_F(Troubleshooting, AChangeAskedDuringARestartWaitsForIt) {
  ASSERT_TRUE(launch({}, {{L"QM_STANDIN_START_MS", L"1500"}}));
  const std::string base = baseArgs();
  ASSERT_TRUE(sendProcessFailure(child.pid, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
  ASSERT_TRUE(waitFor([&] { return environments().size() == 2; }));
  choose(safeGraphics);
  ASSERT_TRUE(waitFor([&] { return environments().size() == 3; }, 20000));
  EXPECT_EQ(environments().back()["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"], base + kSafeArgs);
  ASSERT_TRUE(waitFor([&] {
    const auto lines = standin().lines();
    int created = -1, loaded = -1;
    for (int i = 0; i < int(lines.size()); ++i) {
      if (lines[i]["call"] == "CreateCoreWebView2EnvironmentWithOptions") created = i;
      if (lines[i]["call"] == "ContentLoading") loaded = i;
    }
    return loaded > created;
  }, 20000)) << "the game loads in the new browser";
  EXPECT_EQ(count("environmentRefused"), 0u);
  EXPECT_TRUE(noBox(1000));
}

// The first start after a run in graphics safe mode meets that run's browser still ending, with
// other arguments: the program waits for it rather than saying the data folder is in use.
TEST_F(Troubleshooting, TheFirstStartWaitsForThePreviousRunsBrowser) {
  ASSERT_TRUE(launch({L"--safe-graphics"}, {{L"QM_STANDIN_BROWSER_EXIT_MS", L"4000"}}));
  quit();
  ASSERT_FALSE(profileFree(dataDir)) << "the previous browser still runs";
  DeleteFileW(log.c_str());
  ASSERT_TRUE(launch());
  EXPECT_TRUE(noBox(500));
  EXPECT_GE(count("environmentRefused"), 1u);
  EXPECT_EQ(baseArgs().find("--disable-gpu"), std::string::npos);
  EXPECT_EQ(environments().back()["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"], baseArgs());
}

// A change of graphics mode takes the GPU and shader caches with it, while no browser holds them;
// the rest of the profile stays.
TEST_F(Troubleshooting, GraphicsSafeModeRemovesTheGpuCachesBetweenTheBrowsers) {
  ASSERT_TRUE(launch());
  choose(safeGraphics);
  expectRestartedWith(baseArgs() + kSafeArgs, 1);
  const auto found = environments().back()["profileFound"];
  for (const char* gone : {"Default\\GPUCache\\", "GrShaderCache\\"})
    EXPECT_EQ(std::count(found.begin(), found.end(), gone), 0) << gone << found;
  for (const char* kept : {"Default\\Cache\\", "Default\\Local Storage\\", "Default\\Cookies"})
    EXPECT_EQ(std::count(found.begin(), found.end(), kept), 1) << kept << found;
}

// Mute: on every new view, again after each completed navigation, and remembered.
TEST_F(Troubleshooting, MuteIsAppliedToEachViewAndNavigationAndRemembered) {
  ASSERT_TRUE(launch());
  EXPECT_EQ(count("put_IsMuted"), 0u) << "a view starts with sound";
  choose(mute);
  ASSERT_TRUE(waitFor([&] { return count("put_IsMuted") == 1; }));
  EXPECT_EQ(prefs(), R"({"muted":true})");
  choose(backToGame);
  ASSERT_TRUE(waitFor([&] { return count("NavigationCompleted") >= 2 && count("put_IsMuted") >= 2; }));
  for (auto& line : standin().calls("put_IsMuted")) EXPECT_EQ(line["value"], true);

  choose(safeGraphics);  // a new browser and view: muted from the start
  expectRestartedWith(baseArgs() + kSafeArgs, 1);
  EXPECT_EQ(prefs(), R"({"safeGraphics":true,"muted":true})");
  // The new view is muted once it exists, before any navigation of its own completes.
  ASSERT_TRUE(waitFor([&] {
    const auto lines = standin().lines();
    int controller = -1, muted = -1, completed = -1;
    for (int i = 0; i < int(lines.size()); ++i) {
      if (lines[i]["call"] == "CreateCoreWebView2Controller") controller = i, muted = completed = -1;
      if (controller >= 0 && muted < 0 && lines[i]["call"] == "put_IsMuted" && lines[i]["value"] == true) muted = i;
      if (controller >= 0 && completed < 0 && lines[i]["call"] == "NavigationCompleted") completed = i;
    }
    return muted > controller && completed > muted;
  }));
  quit();

  // Both flags survive a restart, byte for byte, and come back into effect.
  EXPECT_EQ(prefs(), R"({"safeGraphics":true,"muted":true})");
  DeleteFileW(log.c_str());
  ASSERT_TRUE(launch());
  EXPECT_EQ(environments().front()["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"], baseArgs());
  EXPECT_NE(baseArgs().find(kSafeArgs), std::string::npos);
  ASSERT_TRUE(waitFor([&] { return count("put_IsMuted") >= 1; }));
  choose(mute);
  ASSERT_TRUE(waitFor([&] { return prefs() == R"({"safeGraphics":true})"; }));
  auto muted = standin().calls("put_IsMuted");
  EXPECT_EQ(muted.back()["value"], false);
}

// The switch turns safe mode on for one run, never written.
TEST_F(Troubleshooting, SafeGraphicsSwitchLastsOneRun) {
  ASSERT_TRUE(launch({L"--safe-graphics"}));
  EXPECT_NE(baseArgs().find(kSafeArgs), std::string::npos);
  quit();
  EXPECT_FALSE(fileExists(prefsFile));
  DeleteFileW(log.c_str());
  ASSERT_TRUE(launch());
  EXPECT_EQ(baseArgs().find("--disable-gpu"), std::string::npos);
}

// Three GPU process failures within two minutes ask once per run: No is kept for the run, Yes
// switches to safe mode.
TEST_F(Troubleshooting, RepeatedGpuFailuresAskOncePerRun) {
  ASSERT_TRUE(launch());
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(sendProcessFailure(child.pid, COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED));
  EXPECT_TRUE(noBox(1000)) << "two are not yet three";
  ASSERT_TRUE(sendProcessFailure(child.pid, COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED));
  EXPECT_EQ(answerBox(IDNO), wide(qm::tr(qm::msg::safeGraphicsAsk)));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sendProcessFailure(child.pid, COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED));
  EXPECT_TRUE(noBox(1500)) << "asked once per run";
  EXPECT_EQ(environments().size(), 1u);
  EXPECT_FALSE(fileExists(prefsFile));
  quit();

  DeleteFileW(log.c_str());
  ASSERT_TRUE(launch());
  const std::string base = baseArgs();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sendProcessFailure(child.pid, COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED));
  EXPECT_EQ(answerBox(IDYES), wide(qm::tr(qm::msg::safeGraphicsAsk)));
  expectRestartedWith(base + kSafeArgs, 1);
  EXPECT_EQ(prefs(), R"({"safeGraphics":true})");
}

// Not a check: the picture for the README. Holds the tray menu open with the submenu showing for
// QM_TRAY_SHOT_MS and prints where the menus are, while scripts/tray-shots takes the screen.
TEST_F(Troubleshooting, DISABLED_HoldTheSubmenuOpenForAScreenshot) {
  wchar_t ms[16] = {};
  GetEnvironmentVariableW(L"QM_TRAY_SHOT_MS", ms, 16);
  ASSERT_TRUE(launch());
  SetCursorPos(900, 760);  // the menu opens at the cursor, as from a tray icon
  postTrayClick(w, WM_RBUTTONUP);
  HWND menu = waitForPopupMenu(child.pid);
  ASSERT_TRUE(menu);
  for (int i = 0; i < kTroubleshooting; ++i) postKey(menu, VK_DOWN);
  postKey(menu, VK_RIGHT);
  ASSERT_TRUE(waitFor([&] { return windowsOf(child.pid, L"#32768").size() >= 2; }));
  Sleep(300);
  RECT all{};
  for (HWND m : windowsOf(child.pid, L"#32768")) {
    RECT r;
    if (!IsWindowVisible(m) || !GetWindowRect(m, &r)) continue;
    printf("MENU %ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    UnionRect(&all, &all, &r);
  }
  printf("SHOT %ld %ld %ld %ld\n", all.right - all.left, all.bottom - all.top, all.left, all.top);
  fflush(stdout);
  Sleep(DWORD(_wtoi(ms)));
  postKey(menu, VK_ESCAPE);
  postKey(menu, VK_ESCAPE);
}
