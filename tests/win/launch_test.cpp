// The real program started from another process, over the stand-in runtime: its window, what
// the browser is started with, what it loads, and every way out.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>
#include <memory>

#include "app/settings.h"
#include "i18n/messages.h"
#include "text/utf.h"
#include "standin.h"
#include "winproc.h"

using namespace qmtest;

namespace {

constexpr wchar_t kWindowClass[] = L"QuillmarshWindow";

struct Launch : ::testing::Test {
  TempDir dir;
  std::wstring log = dir.file(L"standin.log");

  EnvChanges env(const char* mode = "present") {
    EnvChanges e = standinEnv(log, mode);
    e[L"LOCALAPPDATA"] = dir.path;
    e[L"QUILLMARSH_APP_URL"] = kUnset;
    e[L"QUILLMARSH_DEVTOOLS"] = kUnset;
    return e;
  }
  // Starts the program and waits for its window.
  HWND startWindow(Child& c, const std::vector<std::wstring>& args = {}, EnvChanges changes = {}) {
    EnvChanges e = env();
    for (auto& [k, v] : changes) e[k] = v;
    c = start(devExe(), args, e);
    HWND w = waitForWindow(c.pid, kWindowClass);
    // Shown maximised only once the browser is in place.
    return w && waitFor([&] { return IsZoomed(w) != 0; }) ? w : nullptr;
  }
  // Closes the window as the user would and returns the exit status.
  DWORD close(Child& c, HWND w) {
    PostMessageW(w, WM_CLOSE, 0, 0);
    return c.wait();
  }
  StandinLog standin() { return StandinLog(log); }
  // One start, in a log of its own, to the window and its close.
  void startAndClose(EnvChanges changes) {
    runDir = std::make_unique<TempDir>();
    log = runDir->file(L"standin.log");
    Child c;
    HWND w = startWindow(c, {}, changes);
    ASSERT_TRUE(w);
    EXPECT_EQ(close(c, w), 0u);
  }
  std::unique_ptr<TempDir> runDir;
};

HWND waitForBox(DWORD pid, DWORD ms = 10000) {
  HWND box = nullptr;
  waitFor([&] {
    for (HWND w : windowsOf(pid, L"#32770"))
      if (IsWindowVisible(w)) box = w;
    return box != nullptr;
  }, ms);
  return box;
}

TEST_F(Launch, OneMaximisedWindowRestoringToTheCentredStartSize) {
  Child c;
  HWND w = startWindow(c);
  ASSERT_TRUE(w);
  EXPECT_EQ(windowsOf(c.pid, kWindowClass).size(), 1u);
  EXPECT_EQ(windowText(w), L"Quillmarsh");
  EXPECT_TRUE(waitFor([&] { return IsZoomed(w) != 0; }));
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);

  MINMAXINFO mmi{};
  SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  EXPECT_EQ(mmi.ptMinTrackSize.x, 960);
  EXPECT_EQ(mmi.ptMinTrackSize.y, 540);

  ShowWindow(w, SW_RESTORE);
  RECT r{};
  waitFor([&] { return !IsZoomed(w) && GetWindowRect(w, &r) && r.right - r.left == 1280; });
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  EXPECT_EQ(r.left, (sw - 1280) / 2);
  EXPECT_EQ(r.top, (sh - 720) / 2);
  EXPECT_EQ(r.right - r.left, 1280);
  EXPECT_EQ(r.bottom - r.top, 720);
  SetWindowPos(w, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 960);
  EXPECT_EQ(r.bottom - r.top, 540);

  EXPECT_EQ(close(c, w), 0u);
}

TEST_F(Launch, ClosingWhileTheBrowserStartsEndsWithStatusZero) {
  Child c = start(devExe(), {}, env());
  HWND w = waitForWindow(c.pid, kWindowClass);
  ASSERT_TRUE(w);
  EXPECT_EQ(close(c, w), 0u);
}

TEST_F(Launch, BrowserEnvironmentAndDataFolder) {
  Child c;
  HWND w = startWindow(c);
  ASSERT_TRUE(w);
  ASSERT_TRUE(waitFor([&] { return !standin().calls("NavigateToString").empty(); }));
  EXPECT_EQ(close(c, w), 0u);
  // The boot page loads only once the external script, the three bindings and the init
  // script are all in force.
  auto boot = standin().calls("NavigateToString");
  ASSERT_EQ(boot.size(), 1u);
  EXPECT_EQ(boot[0]["scriptsAdded"], 5);
  EXPECT_EQ(boot[0]["scriptsReady"], 5);
  auto envs = standin().calls("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_EQ(envs.size(), 1u);
  auto& e = envs[0];
  std::u16string local = reinterpret_cast<const char16_t*>(dir.path.c_str());
  EXPECT_EQ(e["userDataFolder"], qm::toUtf8(local) + "\\PelmarGames\\Quillmarsh");
  EXPECT_EQ(e["WEBVIEW2_DEFAULT_BACKGROUND_COLOR"], "FF1D2A3A");
  EXPECT_EQ(e["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"], qm::browserArgs());
  EXPECT_EQ(e["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"].get<std::string>().size(), 375u);
}

TEST_F(Launch, InheritedRuntimeOverridesLeaveOnlyInDeveloperMode) {
  const std::pair<const wchar_t*, const char*> overrides[] = {
      {L"WEBVIEW2_USER_DATA_FOLDER", "C:\\elsewhere"},
      {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "C:\\other-runtime"},
      {L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1"}};
  for (const wchar_t* devtools : {kUnset, L"1"}) {
    EnvChanges changes{{L"QUILLMARSH_DEVTOOLS", devtools}};
    for (auto [name, value] : overrides) changes[name] = std::wstring(value, value + std::strlen(value));
    ASSERT_NO_FATAL_FAILURE(startAndClose(changes));
    auto envs = standin().calls("CreateCoreWebView2EnvironmentWithOptions");
    ASSERT_EQ(envs.size(), 1u);
    const bool developer = devtools != kUnset;
    for (auto [name, value] : overrides) {
      const std::string key = qm::toUtf8(reinterpret_cast<const char16_t*>(name));
      if (developer) EXPECT_EQ(envs[0][key], value) << key;
      else EXPECT_TRUE(envs[0][key].is_null()) << key << " reached the runtime";
    }
    std::u16string local = reinterpret_cast<const char16_t*>(dir.path.c_str());
    EXPECT_EQ(envs[0]["userDataFolder"], qm::toUtf8(local) + "\\PelmarGames\\Quillmarsh");
  }
}

TEST_F(Launch, ALocalAppDataThatIsNoAbsolutePathGivesTheKnownFolder) {
  PWSTR known = nullptr;
  ASSERT_HRESULT_SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known));
  const std::string want = qm::toUtf8(reinterpret_cast<const char16_t*>(known)) + "\\PelmarGames\\Quillmarsh";
  CoTaskMemFree(known);
  for (const wchar_t* value : {kUnset, L"relative\\data", L"\\rooted\\no-drive"}) {
    ASSERT_NO_FATAL_FAILURE(startAndClose({{L"LOCALAPPDATA", value}}));
    auto envs = standin().calls("CreateCoreWebView2EnvironmentWithOptions");
    ASSERT_EQ(envs.size(), 1u);
    EXPECT_EQ(envs[0]["userDataFolder"], want);
  }
}

TEST_F(Launch, AFailedFirstStartIsTriedAgainFromANewEnvironment) {
  // A quick close and reopen fails once with this code.
  EnvChanges e = env("controller-fails-once");
  e[L"QM_STANDIN_FAILURE"] = L"800700AA";
  Child c = start(devExe(), {}, e);
  HWND w = waitForWindow(c.pid, kWindowClass);
  ASSERT_TRUE(w && waitFor([&] { return IsZoomed(w) != 0; }));
  EXPECT_EQ(close(c, w), 0u);
  auto envs = standin().calls("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_EQ(envs.size(), 2u);
  EXPECT_EQ(standin().calls("CreateCoreWebView2Controller").size(), 2u);
  EXPECT_GE(envs[1]["tick"].get<std::uint64_t>() - envs[0]["tick"].get<std::uint64_t>(), 500u);
}

TEST_F(Launch, DeveloperModeOnlyForExactlyOne) {
  for (auto [value, on] : {std::pair{L"1", true}, {L"true", false}, {L"01", false}, {L"1 ", false}}) {
    ASSERT_NO_FATAL_FAILURE(startAndClose({{L"QUILLMARSH_DEVTOOLS", value}}));
    for (const char* setting : {"put_AreDevToolsEnabled", "put_AreDefaultContextMenusEnabled"}) {
      auto puts = standin().calls(setting);
      ASSERT_EQ(puts.size(), 1u) << setting;
      EXPECT_EQ(puts[0]["value"], on) << setting << " with QUILLMARSH_DEVTOOLS=" << qm::toUtf8(std::u16string(
                                             reinterpret_cast<const char16_t*>(value)));
    }
  }
}

TEST_F(Launch, NoBootNavigatesStraightToTheStartAddress) {
  for (auto [override, want] : {std::pair<const wchar_t*, std::string>{kUnset, std::string(qm::defaultStartURL)},
                                {L"", std::string(qm::defaultStartURL)},
                                {L"http://127.0.0.1:9/dev game?x='1'", "http://127.0.0.1:9/dev game?x='1'"},
                                // Not an absolute http, https or file address: the built-in one.
                                {L"quillmarsh.com/play/", std::string(qm::defaultStartURL)},
                                {L"javascript:alert(1)", std::string(qm::defaultStartURL)}}) {
    TempDir run;
    log = run.file(L"standin.log");
    Child c;
    HWND w = startWindow(c, {L"--no-boot"}, {{L"QUILLMARSH_APP_URL", override}});
    ASSERT_TRUE(w);
    ASSERT_TRUE(waitFor([&] { return !standin().calls("Navigate").empty(); }));
    EXPECT_EQ(close(c, w), 0u);
    auto nav = standin().calls("Navigate");
    ASSERT_EQ(nav.size(), 1u);
    EXPECT_EQ(nav[0]["uri"], want);
    EXPECT_EQ(nav[0]["scriptsReady"], 5) << "the game document must not load without the bridge";
    EXPECT_TRUE(standin().calls("NavigateToString").empty());
  }
}

// The box's text as the player reads it: Wine may give line breaks back as \r\n.
std::string boxText(HWND box) {
  wchar_t text[2048] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 2048);
  std::u16string plain;
  for (wchar_t* p = text; *p; ++p)
    if (*p != L'\r') plain += static_cast<char16_t>(*p);
  return qm::toUtf8(plain);
}

TEST_F(Launch, ARuntimeGoneAtTheStartAsksOnceWithoutACodeThenEndsWithStatusZero) {
  for (int button : {IDNO, IDYES}) {
    TempDir run;
    log = run.file(L"standin.log");
    EnvChanges e = env("environment-refuses");
    e[L"QM_STANDIN_FAILURE"] = L"80070002";  // no runtime installed
    Child c = start(devExe(), {}, e);
    HWND box = waitForBox(c.pid);
    ASSERT_TRUE(box);
    EXPECT_EQ(windowText(box), L"Quillmarsh");
    EXPECT_EQ(boxText(box), qm::tr("wv2Broken"));
    EXPECT_TRUE(GetDlgItem(box, IDYES) && GetDlgItem(box, IDNO));
    EXPECT_FALSE(GetDlgItem(box, IDCANCEL));
    for (HWND w : windowsOf(c.pid, kWindowClass)) EXPECT_FALSE(IsWindowVisible(w));
    SendMessageW(box, WM_COMMAND, button, 0);
    EXPECT_EQ(c.wait(), 0u);
    EXPECT_EQ(standin().calls("CreateCoreWebView2EnvironmentWithOptions").size(), 1u) << "nothing to try again";
  }
}

TEST_F(Launch, RuntimeFailingToStartSaysWhyAndEndsWithStatusOne) {
  std::string folder = qm::toUtf8(reinterpret_cast<const char16_t*>(dir.path.c_str())) + "\\PelmarGames\\Quillmarsh";
  struct Case {
    const char* mode;
    const wchar_t* code;
    std::string text;
    bool yesNo;
    std::size_t tries;
  };
  std::string dataDir = qm::tr("wv2DataDir");
  dataDir.replace(dataDir.find("{folder}"), 8, folder);
  const std::string versions = qm::tr("wv2Versions"), broken = qm::tr("wv2Broken"), inUse = qm::tr("wv2InUse");
  // Each failure but a folder in use is tried twice more, from a new environment, before the box;
  // a folder in use (the previous run's browser, still ending) is tried about once a second for
  // 15 seconds.
  for (const Case& k : {Case{"environment-refuses", L"80070005", dataDir + "\n\nError code: 0x80070005", false, 3},
                        Case{"environment-refuses", L"80070050", dataDir + "\n\nError code: 0x80070050", false, 3},
                        Case{"environment-refuses", L"80070070", versions + "\n\nError code: 0x80070070", false, 3},
                        Case{"loader-broken", L"", broken + "\n\nError code: 0x80004005", true, 3},
                        Case{"environment-fails", L"80070005", dataDir + "\n\nError code: 0x80070005", false, 3},
                        Case{"environment-fails", L"80070070", versions + "\n\nError code: 0x80070070", false, 3},
                        Case{"environment-fails", L"80004005", broken + "\n\nError code: 0x80004005", true, 3},
                        Case{"controller-fails", L"8007139F", inUse + "\n\nError code: 0x8007139F", false, 1},
                        Case{"controller-fails", L"80070070", dataDir + "\n\nError code: 0x80070070", false, 3},
                        Case{"controller-fails", L"8000FFFF", dataDir + "\n\nError code: 0x8000FFFF", false, 3}}) {
    TempDir run;
    log = run.file(L"standin.log");
    EnvChanges e = env(k.mode);
    e[L"QM_STANDIN_FAILURE"] = k.code;
    const bool inUseCode = std::wstring(k.code) == L"8007139F";
    const ULONGLONG started = GetTickCount64();
    Child c = start(devExe(), {}, e);
    HWND box = waitForBox(c.pid, inUseCode ? 25000 : 10000);
    ASSERT_TRUE(box) << k.mode;
    if (inUseCode) {
      EXPECT_GE(GetTickCount64() - started, 14000u) << "waited for";
    }
    EXPECT_EQ(windowText(box), L"Quillmarsh");
    EXPECT_EQ(boxText(box), k.text);
    EXPECT_EQ(GetDlgItem(box, IDYES) != nullptr, k.yesNo);
    EXPECT_EQ(GetDlgItem(box, IDOK) != nullptr, !k.yesNo);
    for (HWND w : windowsOf(c.pid, kWindowClass)) EXPECT_FALSE(IsWindowVisible(w)) << "the failed window is gone";
    SendMessageW(box, WM_COMMAND, k.yesNo ? IDNO : IDOK, 0);
    EXPECT_EQ(c.wait(), 1u) << k.mode;
    const size_t tries = standin().calls("CreateCoreWebView2EnvironmentWithOptions").size();
    if (inUseCode) EXPECT_TRUE(tries >= 12 && tries <= 17) << tries;
    else EXPECT_EQ(tries, k.tries) << k.mode << " " << k.text;
  }
}

}  // namespace
