#include "app/settings.h"

#include "ground/fs.h"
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
