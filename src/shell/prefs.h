#pragma once
// The window preferences and their file form: exact bytes out, a tolerant reader in.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ground/geometry.h"

namespace qm {

struct shellPrefs {
  std::optional<rect> Mini;  // the mini window's last outer rectangle, screen pixels
  bool TipShown = false;     // the one-time tray balloon has been shown
  bool Full = false;         // fullscreen was on after the user's last fullscreen toggle
  bool SafeGraphics = false; // the browser runs without hardware acceleration
  bool Muted = false;        // the game view's sound is off
  // The player's answer about the game's notifications: allowed, refused, or not asked yet.
  std::optional<bool> Notifications;
  bool operator==(const shellPrefs&) const = default;
};

inline constexpr std::string_view prefsFileName = "window.json";
// Far above any file the program writes (about 100 bytes): a larger one is not read.
inline constexpr std::size_t maxPrefsFileSize = 64 * 1024;

// The data folder joined with the preferences file's name.
std::string prefsPathIn(std::string_view dataDir);

// Compact JSON, members mini, tipShown, full, safeGraphics, muted, each only when not at its
// default, then notifications (true or false) once the player has answered; "{}" for none.
// Readers skip keys they do not know, so older versions read this too.
std::string encodePrefs(const shellPrefs& prefs);

// Exactly one JSON value with only JSON whitespace around it, else the defaults. In an object,
// keys match exactly or else ignoring case, later duplicates win, and a member of the wrong
// type or range leaves its field as it was.
shellPrefs decodePrefs(std::string_view bytes);

}  // namespace qm
