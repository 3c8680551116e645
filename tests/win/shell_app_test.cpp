// The shell in the real program, driven from this process as a user and the Windows shell would:
// minimise to tray, tray clicks and menu, fullscreen, the mini window and window.json.
#include <gtest/gtest.h>

#include "i18n/messages.h"
#include "shell/prefs.h"
#include "shell_support.h"
#include "standin.h"
#include "text/utf.h"
#include "winproc.h"

using namespace qmtest;

namespace {

constexpr wchar_t kWindowClass[] = L"QuillmarshWindow";

MONITORINFO monitorOf(HWND w) {
  MONITORINFO info{sizeof info};
  GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &info);
  return info;
}

qm::rect asRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

POINT minTrackSize(HWND w) {
  MINMAXINFO mmi{};
  SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  return mmi.ptMinTrackSize;
}


struct ShellApp : ::testing::Test {
  static void SetUpTestSuite() { qm::pickUiLang(); }  // the program's language, for its texts

  TempDir dir;
  std::wstring log = dir.file(L"standin.log");
  std::wstring dataDir = dir.path + L"\\PelmarGames\\Quillmarsh";
  std::wstring prefsFile = dataDir + L"\\window.json";
  Child child;
  HWND w = nullptr;

  // Starts the program, with a window.json holding prefs when given, and waits until its
  // window is shown (and, unless asked for fullscreen, maximised).
  HWND launch(const std::vector<std::wstring>& args = {}, const char* prefs = nullptr) {
    if (prefs) {
      CreateDirectoryW((dir.path + L"\\PelmarGames").c_str(), nullptr);
      CreateDirectoryW(dataDir.c_str(), nullptr);
      writeBytes(prefsFile, prefs);
    }
    child = start(devExe(), args, programEnv(dir.path, log));
    w = waitForWindow(child.pid, kWindowClass);
    // Shown maximised, then (when asked) fullscreen, both before the loop takes messages. The
    // view comes later (a slow runtime's controller may take its time) and takes the focus when
    // it does, which closes a menu open meanwhile: the tests begin once it is there.
    if (w && waitFor([&] { return IsZoomed(w) != 0; }) && waitFor([&] { return standinView(w) != nullptr; }, 20000))
      SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 10000, nullptr);
    return w;
  }
  void quit() {
    if (child.process && child.wait(0) == STILL_ACTIVE) {
      PostMessageW(w, WM_CLOSE, 0, 0);
      EXPECT_EQ(child.wait(), 0u);
    }
  }
  void TearDown() override {
    quit();
    expectOneViewPerWindow(StandinLog(log));
  }

  std::string prefs() const { return readFileBytes(prefsFile); }

  // Opens the tray menu, chooses its nth command (0: Escape) and waits until the menu has
  // closed. Wine keeps menus per process, so the items themselves can only be read back in
  // the owning process (shell_test does that on the same code).
  void useMenu(int nth) {
    ASSERT_TRUE(chooseTrayCommand(w, child.pid, nth)) << "no tray menu took the choice";
    // One round trip through the program's queue: the command has run when this returns, unless
    // it waited on the system meanwhile (showing a hidden window may), so checks of that wait.
    if (child.wait(0) == STILL_ACTIVE) SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 5000, nullptr);
  }
  qm::rect corner() {
    const RECT work = monitorOf(w).rcWork;
    return {work.right - 656, work.bottom - 416, work.right - 16, work.bottom - 16};
  }
};

// Positions of the tray menu's commands, separators not counted (Troubleshooting is the fifth,
// the notifications item the sixth).
enum { itemOpen = 1, itemMini = 2, itemFull = 3, itemHide = 4, itemQuit = 7 };

}  // namespace

TEST_F(ShellApp, MinimiseHidesToTheTrayAndTheFirstHideWritesTheFlagOnce) {
  ASSERT_TRUE(launch());
  EXPECT_TRUE(trayIconExists(w));
  EXPECT_FALSE(fileExists(prefsFile));
  SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_FALSE(IsIconic(w));
  EXPECT_EQ(prefs(), R"({"tipShown":true})");

  writeBytes(prefsFile, "{}");  // would be rewritten if the balloon were asked for again
  postTrayClick(w, WM_LBUTTONUP);
  ASSERT_TRUE(waitFor([&] { return IsWindowVisible(w) != 0; }));
  EXPECT_TRUE(waitFor([&] { return GetForegroundWindow() == w; }));
  SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_EQ(prefs(), "{}");
  // The game keeps running in the tray: the view is never made invisible.
  for (auto& line : StandinLog(log).calls("put_IsVisible")) EXPECT_EQ(line["value"], true) << line;
}

TEST_F(ShellApp, EndingTheWindowsSessionClosesTheViewAndEndsAsAQuitDoes) {
  ASSERT_TRUE(launch());
  DWORD_PTR mayEnd = 0;
  ASSERT_TRUE(SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &mayEnd));
  EXPECT_EQ(mayEnd, DWORD_PTR(TRUE));
  SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, nullptr);
  EXPECT_EQ(child.wait(10000), 0u);
  EXPECT_EQ(StandinLog(log).calls("Close").size(), 1u);
  auto destroyed = StandinLog(log).calls("viewWindowDestroyed");
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0]["closedFirst"], true);
  EXPECT_FALSE(trayIconExists(w));
}

TEST_F(ShellApp, TrayMenuDismissedDoesNothing) {
  ASSERT_TRUE(launch());
  useMenu(0);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_TRUE(IsZoomed(w));
  EXPECT_FALSE(topmost(w));
  EXPECT_FALSE(fileExists(prefsFile));
  EXPECT_EQ(child.wait(0), DWORD(STILL_ACTIVE));
}

TEST_F(ShellApp, TrayMenuCommandsAndQuit) {
  ASSERT_TRUE(launch());
  useMenu(itemHide);
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_EQ(prefs(), R"({"tipShown":true})");
  useMenu(itemOpen);
  EXPECT_TRUE(waitFor([&] { return IsWindowVisible(w); }));
  EXPECT_TRUE(IsZoomed(w));

  useMenu(itemHide);
  useMenu(itemMini);  // from the tray: shown, in front, small
  EXPECT_TRUE(waitFor([&] { return IsWindowVisible(w); }));
  EXPECT_TRUE(topmost(w));
  EXPECT_EQ(windowRect(w), corner());

  useMenu(itemFull);  // leaves the mini window (remembering it), then fullscreen
  EXPECT_TRUE(fullscreen(w));
  EXPECT_FALSE(topmost(w));
  EXPECT_EQ(windowText(w), L"Quillmarsh");
  EXPECT_EQ(qm::decodePrefs(prefs()), (qm::shellPrefs{corner(), true, true}));

  useMenu(itemQuit);
  EXPECT_EQ(child.wait(), 0u);
  EXPECT_FALSE(trayIconExists(w));
}

TEST_F(ShellApp, TaskbarRestartAddsTheIconAgain) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(trayCall(NIM_DELETE, w));
  ASSERT_FALSE(trayIconExists(w));
  PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(waitFor([&] { return trayIconExists(w); }));
}

TEST_F(ShellApp, FullscreenFromTheTrayAndBack) {
  ASSERT_TRUE(launch());
  const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  const qm::rect before = windowRect(w);
  useMenu(itemFull);
  EXPECT_TRUE(fullscreen(w));
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & 0xCF0000, 0);
  EXPECT_EQ(prefs(), R"({"full":true})");
  useMenu(itemFull);
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE), style);
  EXPECT_EQ(windowRect(w), before);
  EXPECT_EQ(prefs(), "{}");
}

TEST_F(ShellApp, FullscreenBySwitchIsNeverWritten) {
  ASSERT_TRUE(launch({L"--FullScreen"}));
  EXPECT_TRUE(fullscreen(w));
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & WS_MAXIMIZE, WS_MAXIMIZE);
  useMenu(itemFull);  // leaving: Full was already off, nothing to write
  EXPECT_FALSE(fullscreen(w));
  EXPECT_TRUE(IsZoomed(w));
  EXPECT_FALSE(fileExists(prefsFile));
  useMenu(itemFull);
  EXPECT_EQ(prefs(), R"({"full":true})");
  quit();

  ASSERT_TRUE(launch());  // the stored flag starts the next run in fullscreen
  EXPECT_TRUE(fullscreen(w));
}

TEST_F(ShellApp, StoredFullscreenStartsFullscreenAndMiniClearsIt) {
  ASSERT_TRUE(launch({}, R"({"FULL":true,"tipShown":true})"));
  EXPECT_TRUE(fullscreen(w));
  useMenu(itemMini);
  EXPECT_FALSE(fullscreen(w));
  EXPECT_EQ(windowRect(w), corner());
  EXPECT_EQ(prefs(), R"({"tipShown":true})");
  useMenu(itemMini);  // back to the maximised window that fullscreen left
  EXPECT_TRUE(IsZoomed(w));
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
}

// The test display keeps a 40-pixel taskbar along the bottom (scripts/wine-run), so the monitor
// and its work area differ: fullscreen covers the taskbar, the mini window's corner keeps above it.
TEST_F(ShellApp, FullscreenCoversTheTaskbarAndTheMiniCornerKeepsAboveIt) {
  ASSERT_TRUE(launch());
  const MONITORINFO m = monitorOf(w);
  ASSERT_EQ(asRect(m.rcMonitor), (qm::rect{0, 0, 1920, 1080}));
  ASSERT_EQ(asRect(m.rcWork), (qm::rect{0, 0, 1920, 1040})) << "the test display publishes no taskbar";
  useMenu(itemFull);
  EXPECT_EQ(windowRect(w), (qm::rect{0, 0, 1920, 1080}));
  useMenu(itemMini);
  EXPECT_EQ(windowRect(w), (qm::rect{1264, 624, 1904, 1024}));
}

TEST_F(ShellApp, MiniWindowCornerMoveAndNextRun) {
  ASSERT_TRUE(launch());
  useMenu(itemMini);
  EXPECT_EQ(windowRect(w), corner());
  EXPECT_TRUE(topmost(w));
  EXPECT_EQ(windowText(w), wide(qm::tr("miniTitle")));
  EXPECT_EQ(minTrackSize(w).x, 320);
  EXPECT_EQ(minTrackSize(w).y, 200);
  EXPECT_FALSE(fileExists(prefsFile));

  // The user drags it: the move ends with WM_EXITSIZEMOVE.
  SetWindowPos(w, nullptr, 100, 120, 500, 330, SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageW(w, WM_EXITSIZEMOVE, 0, 0);
  EXPECT_EQ(prefs(), R"({"mini":{"L":100,"T":120,"R":600,"B":450}})");

  useMenu(itemMini);
  EXPECT_TRUE(IsZoomed(w));
  EXPECT_FALSE(topmost(w));
  EXPECT_EQ(windowText(w), L"Quillmarsh");
  EXPECT_EQ(minTrackSize(w).x, 960);
  EXPECT_EQ(minTrackSize(w).y, 540);
  quit();

  ASSERT_TRUE(launch());
  useMenu(itemMini);
  EXPECT_EQ(windowRect(w), (qm::rect{100, 120, 600, 450}));
}

TEST_F(ShellApp, MiniWindowIgnoresARectangleOffEveryMonitor) {
  ASSERT_TRUE(launch({}, R"({"mini":{"L":-9000,"T":-9000,"R":-8000,"B":-8400}})"));
  useMenu(itemMini);
  EXPECT_EQ(windowRect(w), corner());
  quit();  // closing while mini remembers where it was
  EXPECT_EQ(qm::decodePrefs(prefs()).Mini, corner());
}

// Wine's screen DPI setting (read by programs started afterwards) stands in for a scaled
// display; the earlier value is put back even when the test fails.
struct ShellAppAt144Dpi : ShellApp {
  static constexpr wchar_t key[] = L"Control Panel\\Desktop";
  DWORD saved = 0;
  bool hadValue = false;
  DPI_AWARENESS_CONTEXT oldContext = nullptr;

  void SetUp() override {
    DWORD size = sizeof saved;
    hadValue = RegGetValueW(HKEY_CURRENT_USER, key, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &saved, &size) == ERROR_SUCCESS;
    const DWORD dpi = 144;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels", REG_DWORD, &dpi, sizeof dpi), ERROR_SUCCESS);
    // Physical pixels for this test's reads too.
    oldContext = SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
  void TearDown() override {
    ShellApp::TearDown();
    if (oldContext) SetThreadDpiAwarenessContext(oldContext);
    if (hadValue) RegSetKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels", REG_DWORD, &saved, sizeof saved);
    else RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"LogPixels");
  }
};

TEST_F(ShellAppAt144Dpi, MiniWindowAndMinimumSizesAreScaled) {
  ASSERT_TRUE(launch());
  EXPECT_EQ(minTrackSize(w).x, 1440);
  EXPECT_EQ(minTrackSize(w).y, 810);
  useMenu(itemMini);
  const RECT work = monitorOf(w).rcWork;
  EXPECT_EQ(windowRect(w), (qm::rect{work.right - 984, work.bottom - 624, work.right - 24, work.bottom - 24}));
  EXPECT_EQ(minTrackSize(w).x, 480);
  EXPECT_EQ(minTrackSize(w).y, 300);
  useMenu(itemMini);  // the normal minimum is 960 x 540 logical pixels, scaled too
  EXPECT_EQ(minTrackSize(w).x, 1440);
  EXPECT_EQ(minTrackSize(w).y, 810);
}
