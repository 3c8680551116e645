#pragma once
// The game's notifications as the tray balloon shows them: how often, and in what words.
#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

// A few at once, then one a minute: a game that fires notifications in a loop gets a handful of
// balloons, never a stream.
inline constexpr unsigned notificationBurst = 3;
inline constexpr unsigned notificationIntervalMs = 60'000;

// The balloon's fixed fields hold 63 and 255 UTF-16 units before their NUL.
inline constexpr std::size_t balloonTitleUnits = 63, balloonTextUnits = 255;

struct balloonWords {
  std::string title, text;
};
// The page's title and body as plain text for the balloon: control characters become spaces,
// the ends are trimmed, and a text too long for its field is cut between characters with an
// ellipsis. A notification with no body shows its title as the text under the program's name
// (the balloon needs a text); with neither, the program's name alone.
balloonWords notificationBalloon(std::string_view title, std::string_view body, std::string_view programName);

// The log's note of a page-given tag: short and on one line, whatever the page sent.
std::string tagForLog(std::string_view tag);

}  // namespace qm
