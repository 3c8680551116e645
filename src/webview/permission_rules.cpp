#include "webview/permission_rules.h"

#include <iterator>
#include <string>

#include "text/utf.h"
#include "webview/page_rules.h"

namespace qm {

std::string_view permissionKindName(int kind) {
  static constexpr std::string_view names[] = {
      "unknown",     "microphone", "camera",    "geolocation", "notifications",     "otherSensors",     "clipboardRead",
      "autoDownloads", "fileReadWrite", "autoplay", "localFonts", "midiSysex", "windowManagement", "persistentStorage"};
  return kind >= 0 && std::size_t(kind) < std::size(names) ? names[kind] : "unknown";
}

bool isGameOrigin(std::string_view origin, std::string_view gameHost, std::string_view startAddress) {
  const auto from = originOf(origin);
  if (!from || from->host.empty()) return false;
  if (!gameHost.empty() && originOf("https://" + std::string(gameHost)) == from) return true;
  const auto start = originOf(startAddress);
  return start && (start->scheme == "https" || start->scheme == "http") && *start == *from;
}

permissionRoute routePermission(int kind, bool fromGame, bool programShowsNotifications) {
  if (!fromGame) return permissionRoute::deny;
  switch (kind) {
    case permissionKinds::persistentStorage: return permissionRoute::allow;
    case permissionKinds::microphone:
    case permissionKinds::camera: return permissionRoute::askPlayer;
    // Granted where the runtime would show them by itself, they would escape the limit, the tray
    // item and the log.
    case permissionKinds::notifications:
      return programShowsNotifications ? permissionRoute::askPlayer : permissionRoute::deny;
    default: return permissionRoute::deny;
  }
}

bool isStrayFileNavigation(std::string_view uri, std::string_view startAddress) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || !equalFold(uri.substr(0, colon), "file")) return false;
  // Windows paths ignore case, and so may the runtime's spelling of the start address.
  return !equalFold(uri, startAddress);
}

}  // namespace qm
