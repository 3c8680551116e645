#include "webview/page_rules.h"

#include <algorithm>

namespace qm {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool isSchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return first ? alpha : alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool isGameHost(const webOrigin& o, std::string_view gameHost) {
  const std::string game = lowered(gameHost);
  return !game.empty() && o.port.empty() && (o.host == game || o.host == "www." + game);
}

bool isWeb(const webOrigin& o) { return o.scheme == "https" || o.scheme == "http"; }

}  // namespace

std::optional<webOrigin> originOf(std::string_view address) {
  const std::size_t colon = address.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i)
    if (!isSchemeChar(address[i], i == 0)) return std::nullopt;
  if (address.substr(colon + 1, 2) != "//") return std::nullopt;
  std::string_view authority = address.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  webOrigin o{lowered(address.substr(0, colon)), {}, {}};
  std::string_view host = authority, port;
  // A bracketed IPv6 host has colons of its own; the port follows the bracket.
  const std::size_t portColon = authority.rfind(':');
  const std::size_t bracket = authority.rfind(']');
  if (portColon != std::string_view::npos && (bracket == std::string_view::npos || portColon > bracket)) {
    host = authority.substr(0, portColon);
    port = authority.substr(portColon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // "0443" is 443; an empty port is the default one.
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  }
  o.host = lowered(host);
  if ((o.scheme == "https" && port == "443") || (o.scheme == "http" && port == "80")) port = {};
  o.port = std::string(port);
  return o;
}

bool mayCallNative(std::string_view source, std::string_view gameHost, std::string_view startAddress) {
  if (source == stringPageSource) return true;
  const auto from = originOf(source);
  if (!from || from->host.empty()) return false;
  if (from->scheme == "https" && isGameHost(*from, gameHost)) return true;
  const auto start = originOf(startAddress);
  return start && isWeb(*start) && *start == *from;
}

popupAction popupFor(std::string_view uri, std::string_view gameHost) {
  const std::string head = lowered(uri.substr(0, 8));
  if (head.rfind("http://", 0) != 0 && head.rfind("https://", 0) != 0) return popupAction::drop;
  const auto to = originOf(uri);
  return to && isGameHost(*to, gameHost) ? popupAction::navigateView : popupAction::openOutside;
}

}  // namespace qm
