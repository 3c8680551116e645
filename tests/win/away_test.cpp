// The game left in the tray for hours, in the real program over the stand-in runtime: sleep and
// resume, what the page hears about its window, the view's memory target while out of sight, and
// the screenshot key.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/screenshot.h"
#include "i18n/messages.h"
#include "page/page.h"
#include "shell_support.h"
#include "standin.h"
#include "text/utf.h"
#include "winproc.h"

using namespace qmtest;

namespace {

constexpr wchar_t kWindowClass[] = L"QuillmarshWindow";

struct Away : ::testing::Test {
  TempDir dir;
  std::wstring log = dir.file(L"standin.log");
  std::wstring diagLog = dir.path + L"\\PelmarGames\\Quillmarsh\\logs\\quillmarsh.log";
  Child child;
  HWND w = nullptr;

  HWND launch(const std::vector<std::wstring>& args = {}) {
    child = start(devExe(), args, programEnv(dir.path, log));
    w = waitForWindow(child.pid, kWindowClass);
    if (w) waitFor([&] { return !calls("NavigationCompleted").empty() && IsZoomed(w); });
    return w;
  }
  void TearDown() override {
    if (child.process && child.wait(0) == STILL_ACTIVE) {
      PostMessageW(w, WM_CLOSE, 0, 0);
      EXPECT_EQ(child.wait(), 0u);
    }
  }

  std::vector<nlohmann::json> calls(const char* name) const { return StandinLog(log).calls(name); }
  // The scripts the program ran in the page, in order.
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const auto& line : calls("ExecuteScript")) out.push_back(line["script"].get<std::string>());
    return out;
  }
  bool ran(qm::windowEvent e, std::size_t times = 1) const {
    const std::string script = qm::windowEventScript(e);
    return waitFor([&] {
      const std::vector<std::string> all = scripts();
      return std::size_t(std::count(all.begin(), all.end(), script)) >= times;
    });
  }
  bool logged(const std::string& line, DWORD ms = 10000) const {
    return waitFor([&] { return readFileBytes(diagLog).find(line) != std::string::npos; }, ms);
  }
  // The computer wakes, as the system tells the window.
  void resume() { PostMessageW(w, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0); }
  std::vector<int> memoryLevels() const {
    std::vector<int> out;
    for (const auto& line : calls("put_MemoryUsageTargetLevel")) out.push_back(line["value"].get<int>());
    return out;
  }
};

}  // namespace

// A page that answers is left alone, however long the program then waits; the page hears that
// the computer woke.
TEST_F(Away, AResumeLeavesAnAnsweringPageAlone) {
  ASSERT_TRUE(launch());
  const std::size_t pages = calls("NavigateToString").size();
  PostMessageW(w, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  resume();
  EXPECT_TRUE(ran(qm::windowEvent::resumed));
  EXPECT_TRUE(logged("power event=suspend"));
  EXPECT_TRUE(logged("power event=resume"));
  EXPECT_TRUE(logged("signOfLife answer=yes"));
  Sleep(11000);  // past the time a page has to answer
  EXPECT_EQ(calls("NavigateToString").size(), pages) << "never reload a live game";
  EXPECT_TRUE(calls("Reload").empty());
}

// A page that never runs the script is loaded again through the usual recovery: the first
// document, in the same view.
TEST_F(Away, AResumeReloadsAPageThatDoesNotAnswer) {
  ASSERT_TRUE(launch());
  const std::size_t pages = calls("NavigateToString").size();
  ASSERT_TRUE(setPageHung(child.pid, true));
  ASSERT_TRUE(waitFor([&] { return !calls("pageHangs").empty(); }));
  resume();
  resume();  // the second report of the same wake asks nothing more
  ASSERT_TRUE(waitFor([&] { return calls("NavigateToString").size() == pages + 1; }, 15000));
  EXPECT_TRUE(logged("signOfLife answer=none"));
  EXPECT_TRUE(calls("Close").empty()) << "the view stays";
  EXPECT_EQ(StandinLog(log).calls("NavigateToString").back()["fnv1a64"], calls("NavigateToString").front()["fnv1a64"]);
}

// A lost graphics device on waking is normal: three GPU exits right after a resume ask nothing.
TEST_F(Away, GpuExitsJustAfterAResumeDoNotAsk) {
  ASSERT_TRUE(launch());
  resume();
  ASSERT_TRUE(ran(qm::windowEvent::resumed));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sendProcessFailure(child.pid, COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED));
  EXPECT_TRUE(waitFor([&] { return calls("ProcessFailed").size() == 3; }));
  EXPECT_FALSE(waitForWindow(child.pid, L"#32770", 2000)) << "no graphics question";
}

// Hidden to the tray or minimised and back: the page hears of each change once, and the view's
// memory target drops only after the wait out of sight, and comes back at once.
TEST_F(Away, ThePageHearsOfTheTrayAndTheMemoryTargetFollowsIt) {
  ASSERT_TRUE(launch({L"--low-memory-after-ms", L"1500"}));
  // Back before the wait is over: nothing asked of the view.
  SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(ran(qm::windowEvent::hidden));
  postTrayClick(w, WM_LBUTTONUP);
  ASSERT_TRUE(ran(qm::windowEvent::shown));
  Sleep(2500);
  EXPECT_TRUE(memoryLevels().empty());

  // Out of sight long enough: low; back: normal at once.
  SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(ran(qm::windowEvent::hidden, 2));
  EXPECT_FALSE(IsWindowVisible(w));
  ASSERT_TRUE(waitFor([&] { return memoryLevels().size() == 1; }, 10000));
  EXPECT_EQ(memoryLevels(), std::vector<int>{COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW});
  postTrayClick(w, WM_LBUTTONUP);
  ASSERT_TRUE(ran(qm::windowEvent::shown, 2));
  EXPECT_EQ(memoryLevels(), (std::vector<int>{COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW,
                                              COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL}));

  // Minimised by the system (not through the tray): the same.
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_TRUE(ran(qm::windowEvent::hidden, 3));
  ShowWindow(w, SW_RESTORE);
  EXPECT_TRUE(ran(qm::windowEvent::shown, 3));

  // A document that loads while the window is in the tray is told so once it has loaded.
  SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(ran(qm::windowEvent::hidden, 4));
  ASSERT_TRUE(setPageSource(child.pid, "https://quillmarsh.com/play/next"));
  EXPECT_TRUE(ran(qm::windowEvent::hidden, 5));
  postTrayClick(w, WM_LBUTTONUP);
  EXPECT_TRUE(ran(qm::windowEvent::shown, 4));

  // Each change once, in order, and nothing else run in the page.
  std::vector<std::string> events;
  for (const std::string& s : scripts())
    if (s.starts_with("window._qmWindowEvent")) events.push_back(s);
  const std::string hidden = qm::windowEventScript(qm::windowEvent::hidden), shown = qm::windowEventScript(qm::windowEvent::shown);
  EXPECT_EQ(events, (std::vector<std::string>{hidden, shown, hidden, shown, hidden, shown, hidden, hidden, shown}));
}

// The screenshot key, with the Pictures folder moved to a name that is not ASCII, as the system
// lets a player move it (the registry's user shell folders).
struct Screenshot : Away {
  static constexpr const wchar_t* kShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  std::wstring pictures = dir.path + L"\\Bilder \u30d4\u30af\u30c1\u30e3 \u0e23\u0e39\u0e1b";
  std::wstring shots = pictures + L"\\Quillmarsh";
  std::optional<std::wstring> before;

  void SetUp() override {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr), 0);
    wchar_t old[1024];
    DWORD size = sizeof old, type = 0;
    if (RegQueryValueExW(key, L"My Pictures", nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == 0) before = old;
    CreateDirectoryW(pictures.c_str(), nullptr);
    RegSetValueExW(key, L"My Pictures", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(pictures.c_str()),
                   DWORD((pictures.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  void TearDown() override {
    Away::TearDown();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_WRITE, &key) != 0) return;
    if (before)
      RegSetValueExW(key, L"My Pictures", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(before->c_str()),
                     DWORD((before->size() + 1) * sizeof(wchar_t)));
    else
      RegDeleteValueW(key, L"My Pictures");
    RegCloseKey(key);
  }

  std::vector<std::wstring> pictureFiles() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((shots + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
  }
  void press(std::vector<INPUT> keys) {
    SetForegroundWindow(w);
    ASSERT_TRUE(waitFor([&] { return GetForegroundWindow() == w; }));
    SendInput(UINT(keys.size()), keys.data(), sizeof(INPUT));
  }
  static INPUT key(WORD vk, bool up = false) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
  }
  std::string clipboard(UINT format) const {
    std::string bytes;
    if (!OpenClipboard(nullptr)) return bytes;
    if (HANDLE data = GetClipboardData(format)) {
      bytes.assign(static_cast<const char*>(GlobalLock(data)), GlobalSize(data));
      GlobalUnlock(data);
    }
    CloseClipboard();
    return bytes;
  }
};

TEST_F(Screenshot, F12HeldTakesOnePngIntoPicturesAndOntoTheClipboard) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(OpenClipboard(nullptr) && EmptyClipboard() && CloseClipboard());
  press({key(VK_F12), key(VK_F12), key(VK_F12), key(VK_F12, true)});
  ASSERT_TRUE(waitFor([&] { return pictureFiles().size() == 1; }));
  Sleep(1000);
  const auto files = pictureFiles();
  ASSERT_EQ(files.size(), 1u) << "one picture per press, however long the key is held";
  EXPECT_EQ(calls("CapturePreview").size(), 1u);
  EXPECT_EQ(calls("CapturePreview")[0]["format"], COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG);
  const std::string name = qm::toUtf8(files[0].c_str());
  EXPECT_TRUE(name.starts_with("Quillmarsh-") && name.ends_with(".png") && name.size() == std::string("Quillmarsh-2026-12-17_22-14-05.png").size()) << name;

  // A whole PNG of the view's size, the same on the clipboard, with a bitmap beside it.
  const std::string png = readFileBytes(shots + L"\\" + files[0]);
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  RECT client{};
  GetClientRect(standinView(w), &client);
  auto be32 = [&](std::size_t at) { return (std::uint8_t(png[at]) << 24) | (std::uint8_t(png[at + 1]) << 16) | (std::uint8_t(png[at + 2]) << 8) | std::uint8_t(png[at + 3]); };
  EXPECT_EQ(be32(16), std::uint32_t(client.right));
  EXPECT_EQ(be32(20), std::uint32_t(client.bottom));
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
  ASSERT_TRUE(waitFor([&] { return clipboard(RegisterClipboardFormatW(L"PNG")).starts_with(png); }));
  const std::string dib = clipboard(CF_DIB);
  ASSERT_GE(dib.size(), sizeof(BITMAPINFOHEADER));
  const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
  EXPECT_EQ(header->biWidth, client.right);
  EXPECT_EQ(header->biHeight, client.bottom);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
  CloseClipboard();
  EXPECT_TRUE(logged("screenshot saved=yes"));

  // A click on the balloon shows the picture in its folder: a file browser opens on it.
  postTrayClick(w, NIN_BALLOONUSERCLICK);
  HWND browser = nullptr;
  EXPECT_TRUE(waitFor([&] { return (browser = FindWindowW(L"ExplorerWClass", L"Quillmarsh")) != nullptr; }));
  if (browser) {
    DWORD pid = 0;
    GetWindowThreadProcessId(browser, &pid);
    PostMessageW(browser, WM_CLOSE, 0, 0);
    // Gone with its window, so that nothing of the test outlives it.
    if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid)) {
      if (WaitForSingleObject(process, 5000) != WAIT_OBJECT_0) TerminateProcess(process, 0);
      CloseHandle(process);
    }
  }

  // The next press, the next picture, under its own name.
  press({key(VK_F12), key(VK_F12, true)});
  EXPECT_TRUE(waitFor([&] { return pictureFiles().size() == 2; }));
}

// A picture that never comes: the key gives up, says so, and leaves no file behind.
TEST_F(Screenshot, APictureThatNeverComesLeavesNoFile) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(setCapturesHang(child.pid, true));
  Sleep(300);
  press({key(VK_F12), key(VK_F12, true)});
  ASSERT_TRUE(waitFor([&] { return calls("CapturePreview").size() == 1; }));
  EXPECT_TRUE(logged("capture bytes=0", qm::screenshotTimeoutMs + 5000));
  EXPECT_TRUE(logged("screenshot saved=no"));
  EXPECT_TRUE(pictureFiles().empty());
  // The key works again once the view draws.
  ASSERT_TRUE(setCapturesHang(child.pid, false));
  Sleep(300);
  press({key(VK_F12), key(VK_F12, true)});
  EXPECT_TRUE(waitFor([&] { return pictureFiles().size() == 1; }));
}
