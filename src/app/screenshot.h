#pragma once
// The portable rules of the screenshot key: where a picture goes and under which name.
#include <string>
#include <string_view>

namespace qm {

// The folder inside the player's Pictures folder.
inline constexpr std::string_view screenshotFolderName = "Quillmarsh";
// The view may never hand over a picture (a view the system does not draw, say): the key gives
// up after this long and says so.
inline constexpr unsigned screenshotTimeoutMs = 5 * 1000;

// A moment on the local clock, as the taskbar shows it.
struct localTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "Quillmarsh-2026-12-17_22-14-05.png": sorts by time in any folder view, and holds no
// character a file name may not. A second picture within the same second is copy 2,
// "Quillmarsh-2026-12-17_22-14-05 (2).png", and so on.
std::string screenshotName(const localTime& t, unsigned copy = 1);

}  // namespace qm
