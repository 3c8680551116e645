#pragma once
// Who the program is: its names, version, edition and game site, and the names it gives to the
// objects other processes find it by. Every identity string is written here once.
#include <cstdint>
#include <string_view>

#include "build_config.h"

namespace qm {

inline constexpr std::string_view productName = "Quillmarsh";
inline constexpr std::string_view makerFolder = "PelmarGames";
inline constexpr std::string_view uaTag = "PelmarApp/1.0 Quillmarsh Windows";
inline constexpr std::string_view baseUA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/142.0.0.0 Safari/537.36 Edg/142.0.0.0 ";
// Defined in identity.cpp alone, so that a program of another version (the installer tests'
// newer one) is that file and the version block compiled again, the rest linked as it is.
extern const std::string_view appVersion;
inline constexpr std::string_view appEdition = "web";
inline constexpr std::string_view gameHost = QM_GAME_HOST;
inline constexpr std::string_view defaultStartURL = "https://" QM_GAME_HOST "/play/";
inline constexpr std::string_view webview2DownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/#download";

// Names other processes (and other copies of this program) know it by.
inline constexpr std::string_view instanceMutexName = "Local\\PelmarGames.Quillmarsh";
// Held by the program's other modes for their whole life, so that an installer waits for them
// as it waits for the game: the self-test (one at a time) and a --diagnostics run.
inline constexpr std::string_view selfTestMutexName = "Local\\PelmarGames.Quillmarsh.SelfTest";
inline constexpr std::string_view diagnosticsMutexName = "Local\\PelmarGames.Quillmarsh.Diagnostics";
// Held by a running installer or uninstaller for its whole life: no update check runs and no
// installer starts meanwhile.
inline constexpr std::string_view setupMutexName = "Local\\PelmarGames.Quillmarsh.Setup";
inline constexpr std::string_view showMessageName = "PelmarGames.Quillmarsh.Show";
inline constexpr std::string_view windowClassName = "QuillmarshWindow";
inline constexpr std::string_view tempFolderPrefix = "Quillmarsh-";
// The taskbar's name for the program: a pinned shortcut (the installer writes the same ID into
// its shortcuts) and the running window share one button.
inline constexpr std::string_view appUserModelId = "PelmarGames.Quillmarsh";

// The browser's colour while a page loads (WEBVIEW2_DEFAULT_BACKGROUND_COLOR, AARRGGBB).
inline constexpr std::string_view browserBackground = "FF1D2A3A";
// Its colour as 0xRRGGBB, for the window itself while the browser starts.
inline constexpr std::uint32_t browserBackgroundRGB = [] {
  std::uint32_t rgb = 0;
  for (char c : browserBackground.substr(2)) rgb = rgb << 4 | std::uint32_t(c <= '9' ? c - '0' : c - 'A' + 10);
  return rgb;
}();
static_assert(browserBackgroundRGB == 0x1D2A3A);

// The main window's first size and its smallest, in logical pixels.
inline constexpr int initialWidth = 1280, initialHeight = 720;
inline constexpr int minWidth = 960, minHeight = 540;

}  // namespace qm
