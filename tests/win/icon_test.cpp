// Icon group 1 as the running program shows it: its window class's icon in the caption, and
// the tray icon in Wine's tray window.
// Wine keeps icon handles to their own process, so another process cannot read the program's
// icons back; the test finds the pixels on the screen instead and compares them with group 1
// loaded here, from the same executable, at the size the program should have asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "standin.h"
#include "winproc.h"

using namespace qmtest;

namespace {

// 32-bit pixels, top-down rows; the unused top byte is cleared so that screen and memory agree.
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[y * width + x] & 0xFFFFFF; }
};

// What draw paints into a memory DC over a fresh 32-bit DIB section of the given size.
template <class Draw> Pixels render(int width, int height, Draw draw) {
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB};
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  draw(mem, screen);
  GdiFlush();
  Pixels p{width, height, std::vector<uint32_t>(static_cast<const uint32_t*>(bits),
                                               static_cast<const uint32_t*>(bits) + width * height)};
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return p;
}

Pixels screenArea(const RECT& r) {
  return render(r.right - r.left, r.bottom - r.top, [&](HDC mem, HDC screen) {
    BitBlt(mem, 0, 0, r.right - r.left, r.bottom - r.top, screen, r.left, r.top, SRCCOPY);
  });
}

// Group 1 of the program file, loaded at loadSize and drawn at drawSize, as Windows draws an
// icon handle of that size into a space of that size.
Pixels groupIcon(int loadSize, int drawSize) {
  HMODULE exe = LoadLibraryExW(devExe().c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_TRUE(exe);
  HICON icon = static_cast<HICON>(LoadImageW(exe, MAKEINTRESOURCEW(1), IMAGE_ICON, loadSize, loadSize, 0));
  EXPECT_TRUE(icon);
  Pixels p = render(drawSize, drawSize, [&](HDC mem, HDC) {
    DrawIconEx(mem, 0, 0, icon, drawSize, drawSize, 0, nullptr, DI_NORMAL);
  });
  DestroyIcon(icon);
  FreeLibrary(exe);
  return p;
}

bool contains(const Pixels& area, const Pixels& part) {
  for (int y = 0; y + part.height <= area.height; ++y)
    for (int x = 0; x + part.width <= area.width; ++x) {
      bool same = true;
      for (int j = 0; same && j < part.height; ++j)
        for (int i = 0; same && i < part.width; ++i) same = area.at(x + i, y + j) == part.at(i, j);
      if (same) return true;
    }
  return false;
}

// Wine's explorer shows the tray icons in a small window of its own when no desktop tray exists.
constexpr wchar_t kWineTrayTitle[] = L"Wine System Tray";

struct IconTest : ::testing::Test {
  TempDir dir;
  Child program;
  HWND window = nullptr;

  void SetUp() override {
    ASSERT_EQ(GetSystemMetrics(SM_CXSMICON), 16) << "the test display runs at 96 dpi";
    ASSERT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EnvChanges env = standinEnv(dir.file(L"standin.log"));
    env[L"LOCALAPPDATA"] = dir.path;
    program = start(devExe(), {}, env);
    window = waitForWindow(program.pid, L"QuillmarshWindow");
    ASSERT_TRUE(window);
    // The program starts maximised; restored, its caption is clear of the tray window, which
    // sits in the screen's top-left corner.
    ASSERT_TRUE(waitFor([&] { return IsZoomed(window) != 0; }));
    ShowWindow(window, SW_RESTORE);
    ASSERT_TRUE(waitFor([&] { return !IsZoomed(window); }));
  }
  void TearDown() override {
    if (window) PostMessageW(window, WM_CLOSE, 0, 0);
    if (program.wait() == STILL_ACTIVE) program.kill();
  }
  static Pixels windowArea(HWND w, int height = 0) {
    RECT r{};
    GetWindowRect(w, &r);
    if (height) r.bottom = r.top + height;
    return screenArea(r);
  }
};

TEST_F(IconTest, CaptionShowsTheDefaultSizeImageDrawnSmall) {
  // The class icon is loaded at the default icon size (32 at 96 dpi) and serves as the small
  // icon too, so the caption shows the 32-pixel image scaled to 16, not the 16-pixel image.
  const Pixels want = groupIcon(32, 16), notWanted = groupIcon(16, 16);
  ASSERT_NE(want.px, notWanted.px);
  EXPECT_TRUE(waitFor([&] { return contains(windowArea(window, 48), want); }));
  EXPECT_FALSE(contains(windowArea(window, 48), notWanted));
}

TEST_F(IconTest, TrayShowsTheSmallIconSizeImage) {
  // The tray icon is loaded at the small-icon size, so Windows picks the 16-pixel image; an icon
  // loaded at another size would reach the tray scaled.
  const Pixels want = groupIcon(16, 16), notWanted = groupIcon(32, 16);
  HWND tray = nullptr;
  ASSERT_TRUE(waitFor([&] { return (tray = FindWindowW(nullptr, kWineTrayTitle)) && IsWindowVisible(tray); }));
  EXPECT_TRUE(waitFor([&] { return contains(windowArea(tray), want); }));
  EXPECT_FALSE(contains(windowArea(tray), notWanted));
}

}  // namespace
