#include "app/settings.h"

#include "ground/fs.h"
#include "text/utf.h"

namespace qm {

std::string appUA() { return std::string(baseUA).append(uaTag); }

std::string browserArgs(bool safeGraphics) {
  return "--user-agent=\"" + appUA() +
         "\" --autoplay-policy=no-user-gesture-required"
         " --disable-features=CalculateNativeWinOcclusion --disable-background-timer-throttling"
         " --disable-renderer-backgrounding --disable-backgrounding-occluded-windows" +
         std::string(safeGraphics ? " --disable-gpu --disable-gpu-compositing" : "");
}

bool hasArg(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (equalFold(args[i], name)) return true;
  return false;
}

std::optional<std::string> argAfter(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i)
    if (equalFold(args[i], name)) return args[i + 1];
  return std::nullopt;
}

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// scheme "://" and, for the web, a host: a relative address, a bare host name or another
// scheme (javascript:, about:, a drive letter) would leave the window blank or worse.
bool isStartAddress(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  // Schemes are ASCII: compared without the Unicode folding that would take "httpſ" for https.
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  const std::string_view rest = url.substr(colon + 1);
  const bool web = scheme == "http" || scheme == "https";
  if (!web && scheme != "file") return false;
  if (rest.size() < 2 || !isPathSeparator(rest[0]) || !isPathSeparator(rest[1])) return false;
  const std::string_view afterSlashes = rest.substr(2);
  if (afterSlashes.empty()) return false;
  if (!web) return true;  // file:///C:/game and file://server/share both name a file
  return afterSlashes.find_first_of("/\\?#") != 0;
}

}  // namespace

std::string appURL(const std::optional<std::string>& override) {
  return override && isStartAddress(*override) ? *override : std::string(defaultStartURL);
}

bool usableLocalAppData(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string& v = *value;
  if (v.size() >= 3 && isAsciiLetter(v[0]) && v[1] == ':' && isPathSeparator(v[2])) return true;
  return isNetworkPath(v);
}

bool devMode(const std::optional<std::string>& value) { return value && *value == "1"; }

std::string dataDir(const std::optional<std::string>& localAppData) {
  std::string joined = localAppData.value_or("");
  // A base that is no network path (separators alone, or three before a name) must not become
  // one once names follow it: its leading separators count as one.
  if (!isNetworkPath(joined)) {
    std::size_t leading = 0;
    while (leading < joined.size() && isPathSeparator(joined[leading])) ++leading;
    if (leading > 1) joined.erase(0, leading - 1);
  }
  for (std::string_view part : {makerFolder, productName}) {
    if (!joined.empty() && !isPathSeparator(joined.back())) joined += '\\';
    joined += part;
  }
  return cleanPath(joined);
}

}  // namespace qm
