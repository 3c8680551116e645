#include "update/address.h"

#include <algorithm>

namespace qm {
namespace {

struct addressParts {
  std::string scheme;         // lower case
  std::string host;           // lower case; an IPv6 address keeps its brackets
  std::string_view origin;    // scheme://authority, as written
  std::string_view path;      // from the first '/', without the query; may be empty
};

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// The characters an address may hold (RFC 3986), less '#': a fragment is never sent, so a feed
// or installer address has no use for one.
bool plainCharacters(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (isAlnum(c) || std::string_view("-._~:/?@[]!$&'()*+,;=").find(c) != std::string_view::npos) continue;
    if (c == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) continue;
    return false;
  }
  return true;
}

bool validPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  return value >= 1 && value <= 65535;
}

std::optional<addressParts> split(std::string_view address) {
  if (!plainCharacters(address)) return std::nullopt;
  const std::size_t colon = address.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  addressParts parts;
  parts.scheme = lowered(address.substr(0, colon));
  if (parts.scheme != "https" && parts.scheme != "http") return std::nullopt;
  const std::size_t authorityStart = colon + 3;
  const std::size_t authorityEnd = std::min(address.find_first_of("/?", authorityStart), address.size());
  const std::string_view authority = address.substr(authorityStart, authorityEnd - authorityStart);
  std::string_view host = authority, port;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !validPort(port = rest.substr(1)))) return std::nullopt;
    if (host.size() < 3 || host.substr(1, host.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") !=
                               std::string_view::npos)
      return std::nullopt;
  } else {
    if (const std::size_t c = authority.find(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      if (!validPort(authority.substr(c + 1))) return std::nullopt;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) { return isAlnum(c) || c == '-' || c == '.'; }))
      return std::nullopt;
  }
  parts.host = lowered(host);
  parts.origin = address.substr(0, authorityEnd);
  const std::string_view rest = address.substr(authorityEnd);
  parts.path = rest.substr(0, std::min(rest.find('?'), rest.size()));
  return parts;
}

bool loopback(const addressParts& parts) {
  return parts.host == "127.0.0.1" || parts.host == "[::1]" || parts.host == "localhost";
}

bool allowed(const std::optional<addressParts>& parts) {
  return parts && (parts->scheme == "https" || loopback(*parts));
}

bool plainFileName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && isAlnum(name[0]) &&
         std::all_of(name.begin(), name.end(), [](char c) { return isAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

}  // namespace

bool fetchAllowed(std::string_view address) { return allowed(split(address)); }

std::optional<std::string> resolveInstaller(std::string_view installer, std::string_view feedAddress) {
  const auto feed = split(feedAddress);
  if (!allowed(feed)) return std::nullopt;
  if (plainFileName(installer)) {
    const std::string_view folder = feed->path.substr(0, feed->path.rfind('/') + 1);
    return std::string(feed->origin) + (folder.empty() ? "/" : std::string(folder)) + std::string(installer);
  }
  const auto target = split(installer);
  if (!allowed(target)) return std::nullopt;
  if (target->scheme == "http" && feed->scheme != "http") return std::nullopt;
  return std::string(installer);
}

}  // namespace qm
