// One instance per session, seen from outside: a second start asks the first to show itself and
// ends, and a start after the first has gone is a first instance again. Each start has its own
// stand-in log, so a second start that went past the guard would leave one behind.
#include <gtest/gtest.h>

#include "standin.h"
#include "winproc.h"

using namespace qmtest;

namespace {

constexpr wchar_t kWindowClass[] = L"QuillmarshWindow";

struct SingleInstance : ::testing::Test {
  TempDir dir;
  Child first;
  HWND w = nullptr;
  int starts = 0;

  EnvChanges env(const std::wstring& log) { return programEnv(dir.path, log); }
  std::wstring nextLog() { return dir.file(L"start" + std::to_wstring(++starts) + L".log"); }

  // Starts the program and waits until its window is shown maximised.
  HWND startFirst() {
    first = start(devExe(), {}, env(nextLog()));
    w = waitForWindow(first.pid, kWindowClass);
    return w && waitFor([&] { return IsZoomed(w) != 0; }) ? w : nullptr;
  }
  // A start while the first runs: it must end with status 0 without reaching the runtime check
  // or the window, which would have written its log.
  void secondStartEndsAtOnce(const std::vector<std::wstring>& args = {}) {
    const std::wstring log = nextLog();
    Child second = start(devExe(), args, env(log));
    ASSERT_TRUE(second.process);
    EXPECT_EQ(second.wait(), 0u);
    EXPECT_FALSE(fileExists(log)) << "the second start went past the guard";
  }
  void TearDown() override {
    if (first.process && first.wait(0) == STILL_ACTIVE) {
      PostMessageW(w, WM_CLOSE, 0, 0);
      EXPECT_EQ(first.wait(), 0u);
    }
  }
};

}  // namespace

TEST_F(SingleInstance, SecondStartWhileTheWindowShowsEndsWithoutAWindow) {
  ASSERT_TRUE(startFirst());
  secondStartEndsAtOnce();
  EXPECT_EQ(first.wait(0), DWORD(STILL_ACTIVE));
  EXPECT_EQ(windowsOf(first.pid, kWindowClass).size(), 1u);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_TRUE(IsZoomed(w));
}

TEST_F(SingleInstance, SecondStartBringsBackAHiddenOrMinimisedWindow) {
  ASSERT_TRUE(startFirst());
  OtherWindow other;
  struct Way { const char* name; void (*away)(HWND); };
  const Way ways[] = {
      {"hidden in the tray", [](HWND h) { SendMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0); }},
      {"minimised", [](HWND h) { ShowWindow(h, SW_MINIMIZE); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.away(w);
    ASSERT_TRUE(!IsWindowVisible(w) || IsIconic(w));
    ASSERT_TRUE(other.front());
    secondStartEndsAtOnce();
    EXPECT_TRUE(waitFor([&] { return IsWindowVisible(w) && !IsIconic(w) && GetForegroundWindow() == w; }));
  }
}

TEST_F(SingleInstance, SwitchesOfASecondStartChangeNothing) {
  ASSERT_TRUE(startFirst());
  const StandinLog firstLog(dir.file(L"start1.log"));
  auto loads = [&] { return firstLog.calls("Navigate").size() + firstLog.calls("NavigateToString").size(); };
  ASSERT_TRUE(waitFor([&] { return loads() == 1; })) << "the first start loads its page once";
  const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
  OtherWindow other;
  ASSERT_TRUE(other.front());
  secondStartEndsAtOnce({L"--fullscreen", L"--no-boot"});
  // The show request has been handled once the window is in front again.
  ASSERT_TRUE(waitFor([&] { return GetForegroundWindow() == w; }));
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE), style);
  EXPECT_TRUE(IsZoomed(w));
  EXPECT_EQ(loads(), 1u);
  EXPECT_FALSE(fileExists(dir.path + L"\\PelmarGames\\Quillmarsh\\window.json"));
}

TEST_F(SingleInstance, AStartAfterTheFirstEndedIsAFirstInstanceAgain) {
  ASSERT_TRUE(startFirst());
  PostMessageW(w, WM_CLOSE, 0, 0);
  ASSERT_EQ(first.wait(), 0u);
  ASSERT_TRUE(startFirst()) << "after the first was closed";
  first.kill();
  ASSERT_TRUE(startFirst()) << "after the first was killed";
  secondStartEndsAtOnce();
}
