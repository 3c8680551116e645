#include "launch/settings.h"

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

// Lexical clean-up of a Windows path: one separator between parts, "." dropped, ".." folded
// into its parent, no trailing separator; a drive or UNC prefix is kept as it is.
std::string cleanPath(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string prefix;
  if (p.size() >= 2 && p[1] == ':') {
    prefix = p.substr(0, 2);
    p.erase(0, 2);
  } else if (p.rfind("\\\\", 0) == 0) {
    prefix = "\\";
    p.erase(0, 1);
  }
  bool rooted = !p.empty() && p[0] == '\\';
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find('\\', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = prefix + (rooted ? "\\" : "");
  for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? "\\" : "") + parts[k];
  if (out.empty()) out = ".";
  return out;
}

}  // namespace

std::string dataDir(const std::optional<std::string>& localAppData) {
  std::string joined;
  const std::string base = localAppData.value_or("");
  for (std::string_view part : {std::string_view(base), makerFolder, productName}) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '\\';
    joined += part;
  }
  return cleanPath(joined);
}

}  // namespace qm
