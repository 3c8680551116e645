#pragma once
// What a page may have without the player and what it must ask for, which origin is the game's,
// and which top-level navigations never replace the game: pure rules over what the runtime
// reports, tested without a browser.
#include <string_view>

namespace qm {

// The numbers of the runtime's permission kinds that the rules name (COREWEBVIEW2_PERMISSION_KIND;
// the Windows side checks that they match the SDK's).
namespace permissionKinds {
inline constexpr int microphone = 1, camera = 2, notifications = 4, persistentStorage = 13;
}

// The log's name for a kind; "unknown" for one this program does not know.
std::string_view permissionKindName(int kind);

// True when origin, as the runtime reports a sender ("https://host/", a port when not the
// default), is exactly the game site's (https, its host, the default port) or the start
// address's origin when that is an http or https address. Another scheme, port or host, even
// one under the game's, is not.
bool isGameOrigin(std::string_view origin, std::string_view gameHost, std::string_view startAddress);

// How a request is decided: at once either way, or by the player (asked on a later loop turn).
enum class permissionRoute { deny, allow, askPlayer };
// The game's local saves may outlast low disk space; its notifications (only where the program
// can show them itself), microphone and camera are the player's to decide; anything else, and
// anything asked by another origin or a frame of one, is refused without a question.
permissionRoute routePermission(int kind, bool fromGame, bool programShowsNotifications);

// A top-level navigation to a file: address, other than the start address itself: the view goes
// there when a file is dropped on a page that does not take it, which would replace the game.
bool isStrayFileNavigation(std::string_view uri, std::string_view startAddress);

}  // namespace qm
