#pragma once
// The native texts in four languages and the UI language picked once at start.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qm {

// Keys of the Troubleshooting and diagnostics texts, named once: a mistyped key fails to compile
// rather than showing the key itself.
namespace msg {
inline constexpr char troubleshooting[] = "troubleshooting";
inline constexpr char backToGame[] = "backToGame";
inline constexpr char clearCache[] = "clearCache";
inline constexpr char clearCacheLater[] = "clearCacheLater";
inline constexpr char resetData[] = "resetData";
inline constexpr char resetAsk[] = "resetAsk";
inline constexpr char resetLater[] = "resetLater";
inline constexpr char resetIncomplete[] = "resetIncomplete";
inline constexpr char safeGraphics[] = "safeGraphics";
inline constexpr char safeGraphicsAsk[] = "safeGraphicsAsk";
inline constexpr char safeGraphicsNextStart[] = "safeGraphicsNextStart";
inline constexpr char mute[] = "mute";
inline constexpr char trayMuted[] = "trayMuted";
inline constexpr char saveDiagnostics[] = "saveDiagnostics";
inline constexpr char diagZipType[] = "diagZipType";
inline constexpr char diagSaveFailed[] = "diagSaveFailed";
inline constexpr char notifications[] = "notifications";
inline constexpr char notificationsAsk[] = "notificationsAsk";
inline constexpr char microphoneAsk[] = "microphoneAsk";
inline constexpr char cameraAsk[] = "cameraAsk";
inline constexpr char shotSavedTitle[] = "shotSavedTitle";
inline constexpr char shotSaved[] = "shotSaved";
inline constexpr char shotFailedTitle[] = "shotFailedTitle";
inline constexpr char shotFailed[] = "shotFailed";
inline constexpr char shotOnClipboardOnly[] = "shotOnClipboardOnly";
inline constexpr char diagZipNote[] = "diagZipNote";
}  // namespace msg

using messageTable = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

// key -> language code ("en", "th", "ja", "zh") -> UTF-8 text.
const messageTable& messages();

// The language code for a Windows LANGID: only its primary language counts.
std::string_view langFromLangId(std::uint16_t langId);

// The UI language; "en" until pickUiLang has run.
std::string_view uiLang();
void setUiLang(std::string_view code);
// Picks the UI language from the user's display language (Windows only).
void pickUiLang();

// The text of a key in the UI language: the key itself when unknown, else the English text,
// else empty.
std::string tr(std::string_view key);
std::string tr(const messageTable& table, std::string_view lang, std::string_view key);

}  // namespace qm
