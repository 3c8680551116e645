// The keyboard in the real program, driven with real input from this process: the focus stays
// in the page whatever the player does with the window, and the program's keys work natively.
// Under Wine the stand-in's view window takes the focus when the host calls MoveFocus, so the
// focused window of the program's UI thread is where the page's keys would go.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/prefs.h"
#include "shell_support.h"
#include "standin.h"
#include "winproc.h"

using namespace qmtest;
using nlohmann::json;

namespace {

constexpr wchar_t kWindowClass[] = L"QuillmarshWindow";


void sendInput(std::vector<INPUT> inputs) { SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT)); }
INPUT key(WORD vk, bool up = false) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));  // as a keyboard reports it
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}
// Presses the keys in order and releases them in reverse, as a player types a combination.
void chord(std::initializer_list<WORD> keys) {
  std::vector<INPUT> in;
  for (WORD k : keys) in.push_back(key(k));
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) in.push_back(key(*it, true));
  sendInput(in);
}
void mouse(DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  sendInput({in});
}

struct Keyboard : ::testing::Test {
  TempDir dir;
  std::wstring log = dir.file(L"standin.log");
  std::wstring prefsFile = dir.path + L"\\PelmarGames\\Quillmarsh\\window.json";
  Child child;
  HWND w = nullptr, view = nullptr;

  EnvChanges env() { return programEnv(dir.path, log); }
  void SetUp() override {
    child = start(devExe(), {}, env());
    w = waitForWindow(child.pid, kWindowClass);
    ASSERT_TRUE(w && waitFor([&] { return IsZoomed(w) != 0; }));
    ASSERT_TRUE(waitFor([&] { return (view = standinView(w)) != nullptr; }));
    SetForegroundWindow(w);
    ASSERT_TRUE(waitFor([&] { return GetForegroundWindow() == w; }));
    ASSERT_TRUE(focusInThePage()) << "after the start";
  }
  void TearDown() override {
    if (child.process && child.wait(0) == STILL_ACTIVE) {
      PostMessageW(w, WM_CLOSE, 0, 0);
      EXPECT_EQ(child.wait(), 0u);
    }
  }

  HWND focused() const {
    GUITHREADINFO info{sizeof info};
    return GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info) ? info.hwndFocus : nullptr;
  }
  bool focusInThePage() { return waitFor([&] { return focused() == view; }, 5000); }
  // One round trip through the program's loop: what was queued before has run.
  void settle() { SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 5000, nullptr); }

  // A point of the caption, a fraction of the way along it and in the middle of its height,
  // found by asking the window itself.
  POINT captionPoint(double along) {
    RECT r;
    GetWindowRect(w, &r);
    const LONG x = r.left + LONG((r.right - r.left) * along);
    LONG first = -1, last = -1;
    for (LONG y = std::max(r.top, 0L); y < r.top + 100; ++y) {
      if (SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(x, y)) != HTCAPTION) continue;
      if (first < 0) first = y;
      last = y;
    }
    EXPECT_GE(first, 0) << "no caption found";
    return {x, (first + last) / 2};
  }

  // Returns once every key sent before has been handled and what it queued has run: a letter
  // sent after them reaches the page last, and the program runs queued work before new input.
  int markers = 0;
  bool keyReachesThePage() {
    chord({'Z'});
    ++markers;
    const std::string marker = "PageKey " + std::to_string('Z') + " keyDown";
    return waitFor([&] { auto t = keyTrace(); return std::count(t.begin(), t.end(), marker) == markers; }, 5000);
  }
  void keysHandled() {
    EXPECT_TRUE(keyReachesThePage());
    settle();
  }

  // The stand-in's record of each key event, in order: "AcceleratorKeyPressed <vk> <kind>
  // handled|not" or "PageKey <vk> <kind>".
  std::vector<std::string> keyTrace() {
    std::vector<std::string> out;
    for (auto& l : StandinLog(log).lines()) {
      const std::string call = l.value("call", "");
      if (call == "AcceleratorKeyPressed")
        out.push_back(call + " " + std::to_string(l["vk"].get<int>()) + " " + l["kind"].get<std::string>() +
                      (l["handled"].get<bool>() ? " handled" : " not"));
      else if (call == "PageKey")
        out.push_back(call + " " + std::to_string(l["vk"].get<int>()) + " " + l["kind"].get<std::string>());
    }
    return out;
  }
};

}  // namespace

TEST_F(Keyboard, FocusStaysInThePageWhateverHappensToTheWindow) {
  // A click on the caption gives the focus to the top-level window first. The window is
  // restored: a maximised window has no place on the screen to drag, and where Wine puts its
  // caption depends on the display.
  ShowWindow(w, SW_RESTORE);
  ASSERT_TRUE(waitFor([&] { return !IsZoomed(w); }));
  POINT p = captionPoint(0.5);
  SetCursorPos(p.x, p.y);
  mouse(MOUSEEVENTF_LEFTDOWN);
  mouse(MOUSEEVENTF_LEFTUP);
  // The next key comes after the click in the input queue: it shows where the click left the focus.
  EXPECT_TRUE(keyReachesThePage()) << "after a caption click";

  // A drag by the caption, from elsewhere on it: a press where the click was would be a double
  // click, which maximises.
  const qm::rect before = windowRect(w);
  p = captionPoint(0.3);
  SetCursorPos(p.x, p.y);
  mouse(MOUSEEVENTF_LEFTDOWN);
  for (int step = 1; step <= 5; ++step) {
    Sleep(30);
    SetCursorPos(p.x + 8 * step, p.y + 6 * step);
    mouse(MOUSEEVENTF_MOVE);
  }
  mouse(MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(waitFor([&] { return windowRect(w).L == before.L + 40; })) << "the drag moved the window";
  EXPECT_TRUE(focusInThePage()) << "after a drag";

  // Away to another window and back, as Alt+Tab does (Wine without a window manager has no
  // switcher of its own).
  OtherWindow other;
  ASSERT_TRUE(other.front());
  SetForegroundWindow(w);
  EXPECT_TRUE(focusInThePage()) << "after switching away and back";

  // Hidden to the tray, back by a click on the icon.
  SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_FALSE(IsWindowVisible(w));
  postTrayClick(w, WM_LBUTTONUP);
  ASSERT_TRUE(waitFor([&] { return IsWindowVisible(w) != 0; }));
  EXPECT_TRUE(focusInThePage()) << "after a restore from the tray";

  // Brought back by a second start.
  SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(other.front());
  Child second = start(devExe(), {}, env());
  EXPECT_EQ(second.wait(), 0u);
  ASSERT_TRUE(waitFor([&] { return IsWindowVisible(w) && GetForegroundWindow() == w; }));
  EXPECT_TRUE(focusInThePage()) << "after a second start";
}

TEST_F(Keyboard, TheProgramsKeysWorkNativelyAndNeverReachThePage) {
  const std::string F11 = std::to_string(VK_F11), Enter = std::to_string(VK_RETURN), M = std::to_string('M');

  chord({VK_F11});
  ASSERT_TRUE(waitFor([&] { return fullscreen(w); })) << "F11";
  EXPECT_TRUE(waitFor([&] { return qm::decodePrefs(readFileBytes(prefsFile)).Full; }))
      << "the player's fullscreen is remembered";
  {
    // The switch runs after the event has returned: the browser waits while the event runs.
    auto lines = StandinLog(log).lines();
    int event = -1, resized = -1;
    for (int i = 0; i < int(lines.size()); ++i) {
      if (event < 0 && lines[i]["call"] == "AcceleratorKeyPressed" && lines[i]["vk"] == VK_F11) event = i;
      if (resized < 0 && lines[i]["call"] == "put_Bounds" && lines[i]["right"] == GetSystemMetrics(SM_CXSCREEN) &&
          lines[i]["bottom"] == GetSystemMetrics(SM_CYSCREEN))
        resized = i;
    }
    EXPECT_GE(event, 0);
    EXPECT_GT(resized, event);
  }
  chord({VK_F11});
  ASSERT_TRUE(waitFor([&] { return !fullscreen(w) && IsZoomed(w); })) << "F11 again";

  chord({VK_MENU, VK_RETURN});
  ASSERT_TRUE(waitFor([&] { return fullscreen(w); })) << "Alt+Enter";
  chord({VK_MENU, VK_RETURN});
  ASSERT_TRUE(waitFor([&] { return !fullscreen(w); })) << "Alt+Enter again";

  chord({VK_CONTROL, VK_SHIFT, 'M'});
  ASSERT_TRUE(waitFor([&] { return topmost(w); })) << "Ctrl+Shift+M";
  chord({VK_CONTROL, VK_SHIFT, 'M'});
  ASSERT_TRUE(waitFor([&] { return !topmost(w) && IsZoomed(w); })) << "Ctrl+Shift+M again";

  // Held keys: the auto-repeats are swallowed and switch nothing.
  sendInput({key(VK_F11), key(VK_F11), key(VK_F11), key(VK_F11, true)});
  keysHandled();
  EXPECT_TRUE(fullscreen(w)) << "held F11 toggles once";
  chord({VK_F11});
  ASSERT_TRUE(waitFor([&] { return !fullscreen(w); }));
  sendInput({key(VK_CONTROL), key(VK_SHIFT), key('M'), key('M'), key('M'), key('M', true), key(VK_SHIFT, true),
             key(VK_CONTROL, true)});
  keysHandled();
  EXPECT_TRUE(topmost(w)) << "held Ctrl+Shift+M toggles once";

  // F5 and Ctrl+R reload natively; other keys reach the page as they are.
  chord({VK_F5});
  chord({VK_CONTROL, 'R'});
  chord({'A'});
  chord({VK_CONTROL, 'P'});
  keysHandled();
  EXPECT_EQ(StandinLog(log).calls("Reload").size(), 2u);

  const std::vector<std::string> trace = keyTrace();
  auto count = [&](const std::string& line) { return std::count(trace.begin(), trace.end(), line); };
  EXPECT_EQ(count("AcceleratorKeyPressed " + F11 + " keyDown handled"), 6) << "four presses, two repeats";
  EXPECT_EQ(count("AcceleratorKeyPressed " + Enter + " systemKeyDown handled"), 2);
  EXPECT_EQ(count("AcceleratorKeyPressed " + M + " keyDown handled"), 5) << "three presses, two repeats";
  EXPECT_EQ(count("PageKey " + F11 + " keyDown") + count("PageKey " + Enter + " systemKeyDown") +
                count("PageKey " + M + " keyDown"),
            0)
      << "the page never sees a key the program took";
  EXPECT_EQ(count("AcceleratorKeyPressed " + std::to_string(VK_F5) + " keyDown handled"), 1);
  EXPECT_EQ(count("AcceleratorKeyPressed " + std::to_string('R') + " keyDown handled"), 1);
  EXPECT_EQ(count("AcceleratorKeyPressed " + std::to_string('P') + " keyDown not"), 1);
  EXPECT_EQ(count("PageKey " + std::to_string('P') + " keyDown"), 1);
  EXPECT_EQ(count("PageKey " + std::to_string('A') + " keyDown"), 1);
  EXPECT_EQ(count("AcceleratorKeyPressed " + std::to_string('A') + " keyDown not"), 0) << "a letter is no accelerator";
}

// Alt+Home loads the first document again, wherever the page has wandered; the page never sees it.
TEST_F(Keyboard, AltHomeGoesBackToTheGame) {
  ASSERT_TRUE(waitFor([&] { return StandinLog(log).calls("NavigateToString").size() == 1; }));
  ASSERT_TRUE(setPageSource(child.pid, "https://elsewhere.example/lost"));
  chord({VK_MENU, VK_HOME});
  ASSERT_TRUE(waitFor([&] { return StandinLog(log).calls("NavigateToString").size() == 2; }));
  auto pages = StandinLog(log).calls("NavigateToString");
  EXPECT_EQ(pages[1]["fnv1a64"], pages[0]["fnv1a64"]);
  EXPECT_TRUE(keyReachesThePage());
  const std::vector<std::string> trace = keyTrace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "PageKey " + std::to_string(VK_HOME) + " systemKeyDown"), 0);
  EXPECT_TRUE(IsZoomed(w));
}
