// The shell on a plain window of this test process: message routing, tray, menu, fullscreen,
// mini window and the preferences file, observed through the window and the file.
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "i18n/messages.h"
#include "shell/shell.h"
#include "shell_support.h"
#include "text/utf.h"
#include "winproc.h"

using namespace qm;
using namespace qmtest;

namespace {

// Runs the shell against a real top-level window and checks it by sending messages straight to
// that window. SetUp registers the window class, optionally writes a preferences file, creates the
// window and then attaches the shell, in that order. Messages the shell does not keep for itself
// arrive in plainProc, which appends them to the global list that passedOn searches. A tray menu
// blocks the thread that opens it, so the menu tests read and operate it from a second thread. The
// last tests call the preferences reader and writer directly, without a window.
std::string utf8(const std::wstring& w) { return toUtf8(std::u16string(w.begin(), w.end())); }

// Messages that reached the window procedure, i.e. that the shell passed on.
std::vector<UINT> seen;

// Records before handing on, so messages sent from inside the default handling are listed after
// the one that caused them.
LRESULT CALLBACK plainProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  seen.push_back(msg);
  return DefWindowProcW(w, msg, wp, lp);
}

// Searches everything recorded since the last seen.clear(), so a test clears the list first when
// an earlier message of the same kind could be in it.
bool passedOn(UINT msg) { return std::find(seen.begin(), seen.end(), msg) != seen.end(); }

monitorInfo monitorOf(HWND w) {
  monitorInfo info;
  // GetMonitorInfoW reads the size field to learn which structure it was given, so it must be set
  // before the call. The cast relies on monitorInfo having the layout of MONITORINFO.
  info.Size = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), reinterpret_cast<MONITORINFO*>(&info));
  return info;
}

// Empties this thread's queue for all its windows and returns without waiting for more.
void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

class Shell : public ::testing::Test {
protected:
  void SetUp() override {
    // A static local, because registering the same class name twice in one process fails; later
    // tests reuse the first atom.
    static const ATOM cls = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = plainProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"qmShellTest";
      return RegisterClassW(&wc);
    }();
    ASSERT_NE(cls, 0);
    // Must come before newShell, which reads the preferences as it is created.
    if (!existing.empty()) writeBytes(prefsFile(), existing);
    hwnd = CreateWindowExW(0, L"qmShellTest", L"Quillmarsh", WS_OVERLAPPEDWINDOW, 200, 100, 1280, 720, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(hwnd, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    // The callback keeps each minimum size the shell asks for, in order, so that tests can check
    // both entering and leaving the mini window.
    shell = newShell(hwnd, utf8(data.path), [this](int w, int h) { minSizes.emplace_back(w, h); });
    // Creating and showing the window has already produced messages; without this they would count
    // as passed on in the test.
    seen.clear();
  }
  void TearDown() override {
    // Fullscreen is queried without naming a window, so left on it would carry over into the next
    // test.
    if (fullscreenOn()) toggleFullscreen(hwnd);
    // Some tests destroy the window themselves. Here it goes before the shell is released, so that
    // the shell still sees WM_DESTROY, removes its icon and detaches.
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    shell.reset();
    pump();
  }
  std::wstring prefsFile() const { return data.file(L"window.json"); }
  std::string fileBytes() const { return readFileBytes(prefsFile()); }
  // SendMessageW returns only after the window has handled the message, so a check may follow at
  // once without pumping.
  LRESULT send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return SendMessageW(hwnd, msg, wp, lp); }
  LONG_PTR style() const { return GetWindowLongPtrW(hwnd, GWL_STYLE); }
  bool topmost() const { return (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

  // Opens the tray menu (as the notification area would) and, on another thread, reads it and
  // then chooses the nth command, or dismisses it with Escape when nth is 0.
  std::vector<MenuItem> useMenu(int nth) {
    std::vector<MenuItem> items;
    // The send below does not return until the menu closes, so another thread has to find and
    // close it. If no menu appears, items stays empty and the callers' size checks fail.
    std::thread driver([&] {
      HWND menu = waitForPopupMenu(GetCurrentProcessId());
      if (!menu) return;
      items = readMenu(menu);
      // Commands are counted without separators but with the submenu's parent: open 1, mini 2,
      // fullscreen 3, hide 4, Troubleshooting 5, notifications 6, quit 7.
      if (nth > 0) chooseMenuCommand(menu, nth);
      else postKey(menu, VK_ESCAPE);
    });
    send(trayCallbackMsg, 1, WM_RBUTTONUP);
    // Joining also makes it valid to read items here, since the other thread wrote it.
    driver.join();
    pump();
    return items;
  }

  std::string existing;  // preferences file to start with, when not empty
  TempDir data;
  HWND hwnd = nullptr;
  std::unique_ptr<appShell> shell;
  std::vector<std::pair<int, int>> minSizes;
};

class ShellWithPrefs : public Shell {
protected:
  void SetUp() override {
    // Set before the base SetUp, which writes the file. The key is spelled FULL and is still
    // expected to be read as the fullscreen flag, so key matching must ignore case.
    existing = R"({"mini":{"L":-5000,"T":-5000,"R":-4000,"B":-4400},"FULL":true})";
    Shell::SetUp();
  }
};

}  // namespace

TEST_F(Shell, CreationLoadsNothingWritesNothingAndHooksTheWindow) {
  EXPECT_EQ(currentShell, shell.get());
  EXPECT_EQ(shell->prefsPath, utf8(prefsFile()));
  EXPECT_EQ(shell->prefs, shellPrefs{});
  // Starting with defaults must not create the file.
  EXPECT_FALSE(fileExists(prefsFile()));
  EXPECT_EQ(shell->taskbarMsg, RegisterWindowMessageW(L"TaskbarCreated"));
  EXPECT_EQ(shell->showMsg, RegisterWindowMessageW(L"PelmarGames.Quillmarsh.Show"));
  EXPECT_TRUE(trayIconExists(hwnd));
}

TEST_F(ShellWithPrefs, CreationReadsTheFile) {
  // The fields are the mini rectangle, the tip flag and the fullscreen flag, in that order; the
  // tip flag is absent from the file and stays false.
  EXPECT_EQ(shell->prefs, (shellPrefs{rect{-5000, -5000, -4000, -4400}, false, true}));
}

TEST_F(Shell, MinimiseHidesAndTheFirstHideWritesTheFlagOnce) {
  // The second hide (with the low bits of the command set) must not write again.
  for (auto [cmd, file] : {std::pair{WPARAM(SC_MINIMIZE), R"({"tipShown":true})"}, {WPARAM(SC_MINIMIZE | 0xF), "{}"}}) {
    ShowWindow(hwnd, SW_SHOWNORMAL);
    seen.clear();
    // Windows uses the low four bits of a system command internally, so the shell has to mask them
    // off before comparing; the second pass fails if it does not.
    EXPECT_EQ(send(WM_SYSCOMMAND, cmd), 0);
    EXPECT_FALSE(IsWindowVisible(hwnd)) << cmd;
    // Hidden is not the same as minimised: the window must leave the taskbar for the tray.
    EXPECT_FALSE(IsIconic(hwnd)) << cmd;
    EXPECT_FALSE(passedOn(WM_SYSCOMMAND)) << cmd;
    EXPECT_EQ(fileBytes(), file) << cmd;
    // Resets the file behind the shell's back. A second write would put tipShown there again, so
    // finding {} after the second pass shows that nothing was written.
    writeBytes(prefsFile(), "{}");
  }
  EXPECT_TRUE(shell->prefs.TipShown);

  seen.clear();
  send(WM_SYSCOMMAND, SC_MAXIMIZE);  // other system commands go to the window
  EXPECT_TRUE(passedOn(WM_SYSCOMMAND));
}

TEST_F(Shell, TrayClicksAndTheShowMessage) {
  ShowWindow(hwnd, SW_HIDE);
  // Only the button-up messages act; moves, presses and the double click are swallowed without
  // showing the window.
  for (UINT mouse : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_LBUTTONDBLCLK}) {
    EXPECT_EQ(send(trayCallbackMsg, 1, mouse), 0);
    EXPECT_FALSE(IsWindowVisible(hwnd)) << mouse;
  }
  EXPECT_FALSE(passedOn(trayCallbackMsg));
  send(trayCallbackMsg, 1, MAKELPARAM(WM_LBUTTONUP, 7));  // only the low word counts
  EXPECT_TRUE(IsWindowVisible(hwnd));

  // A minimised window has to be restored, which merely showing it would not do.
  ShowWindow(hwnd, SW_MINIMIZE);
  send(trayCallbackMsg, 1, WM_LBUTTONUP);
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_TRUE(IsWindowVisible(hwnd));

  ShowWindow(hwnd, SW_HIDE);
  send(UINT(shell->showMsg));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_FALSE(passedOn(UINT(shell->showMsg)));
}

TEST_F(Shell, TaskbarRestartAddsTheIconAgain) {
  // Deleting the icon stands for what a restarted taskbar does, which loses the icons it had.
  ASSERT_TRUE(trayCall(NIM_DELETE, hwnd));
  ASSERT_FALSE(trayIconExists(hwnd));
  send(UINT(shell->taskbarMsg));
  EXPECT_TRUE(trayIconExists(hwnd));
  // The message is a broadcast that the window may want too, so the shell acts on it and still
  // passes it on.
  EXPECT_TRUE(passedOn(UINT(shell->taskbarMsg)));
}

TEST_F(Shell, DestroyRemovesTheIconAndDetaches) {
  DestroyWindow(hwnd);
  EXPECT_EQ(currentShell, nullptr);
  EXPECT_TRUE(passedOn(WM_DESTROY));
  EXPECT_FALSE(trayIconExists(hwnd));
  EXPECT_FALSE(fileExists(prefsFile()));  // nothing is written at exit
}

TEST_F(Shell, DestroyWhileMiniRemembersTheRectangle) {
  shell->toggleMini();
  // Position and size become edges in the file: 300 + 500 = 800 and 200 + 350 = 550.
  SetWindowPos(hwnd, nullptr, 300, 200, 500, 350, SWP_NOZORDER);
  DestroyWindow(hwnd);
  EXPECT_EQ(fileBytes(), R"({"mini":{"L":300,"T":200,"R":800,"B":550}})");
}

TEST_F(Shell, FullscreenCoversTheMonitorAndTwoTogglesRestore) {
  const LONG_PTR before = style();
  const rect beforeRect = windowRect(hwnd);
  toggleFullscreen(hwnd);
  EXPECT_TRUE(fullscreenOn());
  // The bits under the mask must all be cleared and the bits outside it left alone, which the next
  // check compares with the style before.
  EXPECT_EQ(style() & 0xCF0000, 0);
  EXPECT_EQ(style() & ~LONG_PTR(0xCF0000), before & ~LONG_PTR(0xCF0000));
  // The whole monitor, not its work area, so the taskbar is covered as well.
  EXPECT_EQ(windowRect(hwnd), monitorOf(hwnd).Monitor);
  toggleFullscreen(hwnd);
  EXPECT_FALSE(fullscreenOn());
  EXPECT_EQ(style(), before);
  EXPECT_EQ(windowRect(hwnd), beforeRect);
  EXPECT_FALSE(fileExists(prefsFile()));  // fullscreen alone never writes

  ShowWindow(hwnd, SW_MAXIMIZE);
  const rect maxRect = windowRect(hwnd);
  toggleFullscreen(hwnd);
  // A maximised window stays maximised under fullscreen, so the second toggle can return it to the
  // same maximised rectangle.
  EXPECT_TRUE(IsZoomed(hwnd));
  toggleFullscreen(hwnd);
  EXPECT_TRUE(IsZoomed(hwnd));
  EXPECT_EQ(windowRect(hwnd), maxRect);

  ShowWindow(hwnd, SW_HIDE);
  toggleFullscreen(hwnd);
  // Toggling must not bring a window out of the tray.
  EXPECT_FALSE(IsWindowVisible(hwnd));
  toggleFullscreen(hwnd);
  EXPECT_FALSE(IsWindowVisible(hwnd));
}

TEST_F(Shell, MiniWindowEntersAtTheCornerAndLeavesToTheOldPlacement) {
  ShowWindow(hwnd, SW_MAXIMIZE);
  shell->toggleMini();
  const rect work = monitorOf(hwnd).Work;
  EXPECT_TRUE(shell->mini);
  EXPECT_FALSE(IsZoomed(hwnd));
  // The default is 640 by 400 with a margin of 16 from the work area's corner. With a work area
  // ending at 1920, 1040 it is 1264, 624, 1904, 1024.
  EXPECT_EQ(windowRect(hwnd), (rect{work.R - 656, work.B - 416, work.R - 16, work.B - 16}));
  EXPECT_TRUE(topmost());
  EXPECT_EQ(windowText(hwnd), wide(tr("miniTitle")));
  EXPECT_EQ(minSizes, (std::vector<std::pair<int, int>>{{320, 200}}));
  // Entering does not save; the rectangle is written on leaving, after a move or on destruction.
  EXPECT_FALSE(fileExists(prefsFile()));

  shell->toggleMini();
  EXPECT_FALSE(shell->mini);
  EXPECT_TRUE(IsZoomed(hwnd));
  EXPECT_FALSE(topmost());
  EXPECT_EQ(windowText(hwnd), L"Quillmarsh");
  EXPECT_EQ(minSizes.back(), (std::pair<int, int>{960, 540}));
  EXPECT_EQ(decodePrefs(fileBytes()).Mini, (rect{work.R - 656, work.B - 416, work.R - 16, work.B - 16}));
}

TEST_F(Shell, MiniRectangleIsRememberedAfterAMoveAndUsedNextTime) {
  shell->toggleMini();
  seen.clear();
  SetWindowPos(hwnd, nullptr, -300, 50, 600, 380, SWP_NOZORDER);
  // SetWindowPos does not run the interactive move loop, so the message that ends such a move is
  // sent by hand.
  send(WM_EXITSIZEMOVE);
  EXPECT_TRUE(passedOn(WM_EXITSIZEMOVE));
  EXPECT_EQ(fileBytes(), R"({"mini":{"L":-300,"T":50,"R":300,"B":430}})");  // partly on the monitor

  SetWindowPos(hwnd, nullptr, 10, 10, 300, 50, SWP_NOZORDER);  // too flat to remember
  send(WM_EXITSIZEMOVE);
  // The window was 50 high, so the earlier rectangle stays in the file.
  EXPECT_EQ(fileBytes(), R"({"mini":{"L":-300,"T":50,"R":300,"B":430}})");

  // Leaving the mini window also saves its rectangle, so a valid one is put back first.
  SetWindowPos(hwnd, nullptr, -300, 50, 600, 380, SWP_NOZORDER);
  shell->toggleMini();
  shell->toggleMini();
  EXPECT_EQ(windowRect(hwnd), (rect{-300, 50, 300, 430}));

  shell->toggleMini();
  seen.clear();
  send(WM_EXITSIZEMOVE);  // with the mini window off, nothing is remembered
  EXPECT_TRUE(passedOn(WM_EXITSIZEMOVE));
  EXPECT_EQ(decodePrefs(fileBytes()).Mini, (rect{-300, 50, 300, 430}));
}

TEST_F(ShellWithPrefs, MiniFallsBackToTheCornerAndLeavesFullscreenFirst) {
  // The stored rectangle touches no monitor; the stored fullscreen flag is on.
  toggleFullscreen(hwnd);
  shell->toggleMini();
  // The mini window and fullscreen exclude each other, and the frame must be back before the mini
  // window takes over.
  EXPECT_FALSE(fullscreenOn());
  EXPECT_NE(style() & WS_CAPTION, 0);
  const rect work = monitorOf(hwnd).Work;
  EXPECT_EQ(windowRect(hwnd), (rect{work.R - 656, work.B - 416, work.R - 16, work.B - 16}));
  // The fullscreen flag is gone from the file, while the unusable rectangle stays, because
  // entering does not overwrite it.
  EXPECT_EQ(fileBytes(), R"({"mini":{"L":-5000,"T":-5000,"R":-4000,"B":-4400}})");

  shell->toggleMini();  // back to the placement that fullscreen left
  // These are the edges from SetUp: 200 + 1280 = 1480 and 100 + 720 = 820.
  EXPECT_EQ(windowRect(hwnd), (rect{200, 100, 1480, 820}));
}

TEST_F(Shell, MiniFromTheTrayShowsTheWindow) {
  ShowWindow(hwnd, SW_HIDE);
  shell->toggleMini();
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_TRUE(topmost());
}

// The program's side of the Troubleshooting submenu, as the shell sees it.
struct FakeSink : commandSink {
  std::vector<UINT> ran;
  bool safe = false, muted = false, notifications = false;
  void run(UINT command) override { ran.push_back(command); }
  // Just these three commands can carry a check mark; others answer false.
  bool checked(UINT command) const override {
    return (command == cmdSafeGraphics && safe) || (command == cmdMute && muted) ||
           (command == cmdNotifications && notifications);
  }
};

TEST_F(Shell, TrayMenuItemsChecksAndDefault) {
  auto items = useMenu(0);
  ASSERT_EQ(items.size(), 9u);
  // An entry without text is a separator. An entry with text but id 0 is the submenu's parent,
  // whose id is not compared.
  const std::pair<UINT, const char*> want[] = {{1, "open"},           {2, "mini"},
                                               {5, "full"},           {3, "hide"},
                                               {0, nullptr},          {0, msg::troubleshooting},
                                               {cmdNotifications, msg::notifications}, {0, nullptr},
                                               {4, "quit"}};
  for (std::size_t i = 0; i < 9; ++i) {
    if (want[i].first) {
      EXPECT_EQ(items[i].id, want[i].first) << i;
    }
    if (want[i].second) {
      EXPECT_EQ(items[i].text, wide(tr(want[i].second))) << i;
      EXPECT_EQ(items[i].type, UINT(MFT_STRING)) << i;
      EXPECT_EQ(items[i].state & MFS_CHECKED, 0u) << i;
    } else {
      EXPECT_EQ(items[i].type, UINT(MFT_SEPARATOR));
    }
  }
  EXPECT_NE(items[0].state & MFS_DEFAULT, 0u);
  const std::pair<UINT, const char*> sub[] = {{cmdBackToGame, msg::backToGame}, {cmdClearCache, msg::clearCache},
                                              {cmdResetData, msg::resetData}, {cmdSafeGraphics, msg::safeGraphics},
                                              {cmdMute, msg::mute}, {0, nullptr},
                                              {cmdSaveDiagnostics, msg::saveDiagnostics}};
  ASSERT_EQ(items[5].sub.size(), std::size(sub));
  for (std::size_t i = 0; i < std::size(sub); ++i) {
    EXPECT_EQ(items[5].sub[i].id, sub[i].first) << i;
    if (!sub[i].second) {
      EXPECT_EQ(items[5].sub[i].type, UINT(MFT_SEPARATOR)) << i;
      continue;
    }
    EXPECT_EQ(items[5].sub[i].text, wide(tr(sub[i].second))) << i;
    EXPECT_EQ(items[5].sub[i].state & MFS_CHECKED, 0u) << i;
  }
  EXPECT_TRUE(IsWindowVisible(hwnd));  // Escape changed nothing
  EXPECT_FALSE(shell->mini);
  EXPECT_FALSE(fileExists(prefsFile()));

  shell->toggleMini();
  items = useMenu(0);
  ASSERT_EQ(items.size(), 9u);
  EXPECT_NE(items[1].state & MFS_CHECKED, 0u);
  EXPECT_EQ(items[2].state & MFS_CHECKED, 0u);

  // The program says which of its items are checked, each time the menu opens.
  FakeSink sink;
  shell->commands = &sink;
  for (auto [safe, muted] : {std::pair{true, false}, {false, true}, {true, true}}) {
    sink.safe = safe;
    sink.muted = muted;
    // The opposite of muted, so that the two check marks cannot be mistaken for each other.
    sink.notifications = !muted;
    items = useMenu(0);
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ((items[5].sub[3].state & MFS_CHECKED) != 0, safe);
    EXPECT_EQ((items[5].sub[4].state & MFS_CHECKED) != 0, muted);
    EXPECT_EQ((items[6].state & MFS_CHECKED) != 0, !muted);
    EXPECT_EQ(items[5].sub[0].state & MFS_CHECKED, 0u);
  }
  EXPECT_TRUE(sink.ran.empty());
  // The sink is a local of this test and the shell outlives it until TearDown.
  shell->commands = nullptr;
}

// The update item comes just above Quit, outside the submenu.
TEST_F(Shell, UpdateItemSitsAboveQuit) {
  shell->updateItem = "Restart to update to 9.9.9";
  auto items = useMenu(0);
  // One more than the usual nine: the update item takes index 8 and Quit moves to 9. Its text is
  // shown as given, not looked up as a message.
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items[7].type, UINT(MFT_SEPARATOR));
  EXPECT_EQ(items[8].id, cmdUpdate);
  EXPECT_EQ(items[8].text, L"Restart to update to 9.9.9");
  EXPECT_EQ(items[9].id, UINT(cmdQuit));
}

// Each submenu item leaves the shell through the program's one outlet, and nothing else.
TEST_F(Shell, SubmenuCommandsGoToTheProgram) {
  FakeSink sink;
  shell->commands = &sink;
  for (int nth = 1; nth <= 5; ++nth) {
    std::thread driver([&] {
      // The first number picks the Troubleshooting parent, fifth when separators are left out, and
      // the second the command inside it.
      if (HWND menu = waitForPopupMenu(GetCurrentProcessId())) chooseMenuCommand(menu, 5, nth);
    });
    send(trayCallbackMsg, 1, WM_RBUTTONUP);
    driver.join();
    pump();
  }
  EXPECT_EQ(sink.ran, (std::vector<UINT>{cmdBackToGame, cmdClearCache, cmdResetData, cmdSafeGraphics, cmdMute}));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_FALSE(shell->mini);
  EXPECT_FALSE(fullscreenOn());
  EXPECT_FALSE(fileExists(prefsFile()));
  shell->commands = nullptr;
}

TEST_F(Shell, TrayMenuCommands) {
  ShowWindow(hwnd, SW_HIDE);
  useMenu(1);  // open
  EXPECT_TRUE(IsWindowVisible(hwnd));

  useMenu(4);  // hide
  EXPECT_FALSE(IsWindowVisible(hwnd));
  // Hiding from the menu counts as the first hide, just like minimising.
  EXPECT_EQ(fileBytes(), R"({"tipShown":true})");

  useMenu(2);  // mini, from the tray
  EXPECT_TRUE(shell->mini);
  EXPECT_TRUE(IsWindowVisible(hwnd));

  useMenu(3);  // fullscreen: leaves the mini window first, remembering it
  EXPECT_FALSE(shell->mini);
  EXPECT_TRUE(fullscreenOn());
  EXPECT_FALSE(topmost());
  EXPECT_EQ(windowRect(hwnd), monitorOf(hwnd).Monitor);
  const rect work = monitorOf(hwnd).Work;
  // One file now holds all three: the rectangle saved on leaving the mini window, the tip flag
  // from the hide and the fullscreen flag.
  EXPECT_EQ(decodePrefs(fileBytes()),
            (shellPrefs{rect{work.R - 656, work.B - 416, work.R - 16, work.B - 16}, true, true}));
  auto items = useMenu(0);
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[1].state & MFS_CHECKED, 0u);
  EXPECT_NE(items[2].state & MFS_CHECKED, 0u);

  useMenu(3);  // fullscreen off again
  EXPECT_FALSE(fullscreenOn());
  EXPECT_FALSE(decodePrefs(fileBytes()).Full);

  // The shell has to survive losing its window while its own menu call is still on the stack.
  useMenu(7);  // quit: the window is destroyed from inside the menu
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(currentShell, nullptr);
  EXPECT_FALSE(trayIconExists(hwnd));
}

TEST(PrefsFile, WritesExactBytesThroughATemporaryFile) {
  TempDir dir;
  const std::wstring folder = dir.file(L"a\\b\\c");
  const std::string path = utf8(folder + L"\\window.json");
  const shellPrefs p{rect{-1920, 0, -1, 1040}, true, false};
  ASSERT_TRUE(writePrefsFile(path, p));  // the missing folders are made
  EXPECT_EQ(readFileBytes(wide(path)), encodePrefs(p));
  EXPECT_EQ(readPrefsFile(path), p);
  ASSERT_TRUE(writePrefsFile(path, shellPrefs{}));  // an existing file is replaced whole
  // Defaults encode to two bytes, so any rest of the longer first version would show here.
  EXPECT_EQ(readFileBytes(wide(path)), "{}");
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((folder + L"\\*.tmp").c_str(), &found);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "temporary file left behind";
  if (h != INVALID_HANDLE_VALUE) FindClose(h);
}

TEST(PrefsFile, AFailedReplaceKeepsTheOldFile) {
  TempDir dir;
  const std::wstring file = dir.file(L"window.json");
  writeBytes(file, R"({"full":true})");
  // Held open without delete sharing, the file cannot be replaced.
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The write must report failure, leave the old bytes and take its temporary file away again.
  EXPECT_FALSE(writePrefsFile(utf8(file), shellPrefs{std::nullopt, true, false}));
  CloseHandle(held);
  EXPECT_EQ(readFileBytes(file), R"({"full":true})");
  EXPECT_FALSE(fileExists(file + L".tmp"));

  // A folder that cannot be made (a file is in the way) fails without a trace.
  EXPECT_FALSE(writePrefsFile(utf8(file + L"\\sub\\window.json"), shellPrefs{}));
  EXPECT_EQ(readFileBytes(file), R"({"full":true})");
}

TEST(PrefsFile, UnreadableOrInvalidGivesDefaults) {
  TempDir dir;
  EXPECT_EQ(readPrefsFile(utf8(dir.file(L"missing.json"))), shellPrefs{});
  EXPECT_EQ(readPrefsFile(utf8(dir.path)), shellPrefs{});  // a folder
  const std::wstring file = dir.file(L"window.json");
  writeBytes(file, std::string(60000, ' ') + R"({"tipShown":true})");  // padded, within the size bound
  EXPECT_EQ(readPrefsFile(utf8(file)), (shellPrefs{std::nullopt, true, false}));
  // The closing brace is missing: a file that breaks off gives defaults, not the values read up to
  // there.
  writeBytes(file, R"({"tipShown":true)");
  EXPECT_EQ(readPrefsFile(utf8(file)), shellPrefs{});
}
