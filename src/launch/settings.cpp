#include "launch/settings.h"

#include <algorithm>

#include "text/utf.h"

namespace qm {

std::string appUA() { return std::string(baseUA).append(uaTag); }

std::string browserArgs() {
  return "--user-agent=\"" + appUA() +
         "\" --autoplay-policy=no-user-gesture-required"
         " --disable-features=CalculateNativeWinOcclusion --disable-background-timer-throttling"
         " --disable-renderer-backgrounding --disable-backgrounding-occluded-windows";
}

bool hasArg(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (equalFold(args[i], name)) return true;
  return false;
}

std::string appURL(const std::optional<std::string>& override) {
  return override && !override->empty() ? *override : std::string(defaultStartURL);
}

bool devMode(const std::optional<std::string>& value) { return value && *value == "1"; }

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A network path names a server right after two leading separators: "\\server\share".
bool isNetworkPath(std::string_view p) {
  return p.size() > 2 && isSeparator(p[0]) && isSeparator(p[1]) && !isSeparator(p[2]);
}

// Lexical clean-up of a Windows path: one separator between parts, "." dropped, ".." folded
// into its parent but never out of the root, no trailing separator. The root stays as it is:
// a server and its share, a drive, or a leading separator. Only a path that starts as a network
// path gives one.
std::string cleanPath(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string root;
  std::size_t i = 0;
  const bool network = isNetworkPath(p);
  if (network) {
    const std::size_t server = p.find('\\', 2);
    i = server == std::string::npos ? p.size() : std::min(p.find('\\', server + 1), p.size());
    root = p.substr(0, i);
    while (root.back() == '\\') root.pop_back();
  } else if (p.size() >= 2 && p[1] == ':') {
    root = p.substr(0, 2);
    i = 2;
  }
  const bool rooted = network || (i < p.size() && p[i] == '\\');
  std::vector<std::string_view> parts;
  while (i <= p.size()) {
    const std::size_t j = std::min(p.find('\\', i), p.size());
    const std::string_view part = std::string_view(p).substr(i, j - i);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = root;
  if (rooted && !network) out += '\\';
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (network || k > 0) out += '\\';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

}  // namespace

std::string dataDir(const std::optional<std::string>& localAppData) {
  std::string joined = localAppData.value_or("");
  // A base that is no network path (separators alone, or three before a name) must not become
  // one once names follow it: its leading separators count as one.
  if (!isNetworkPath(joined)) {
    std::size_t leading = 0;
    while (leading < joined.size() && isSeparator(joined[leading])) ++leading;
    if (leading > 1) joined.erase(0, leading - 1);
  }
  for (std::string_view part : {makerFolder, productName}) {
    if (!joined.empty() && !isSeparator(joined.back())) joined += '\\';
    joined += part;
  }
  return cleanPath(joined);
}

}  // namespace qm
