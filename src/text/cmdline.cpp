#include "text/cmdline.h"

namespace qm {

std::string quoteArg(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  bool quote = arg.find_first_of(" \t") != std::string_view::npos;
  if (!quote && arg.find('"') == std::string_view::npos) return std::string(arg);
  std::string out;
  if (quote) out += '"';
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else {
      // Backslashes count only right before a quote: double them there and escape the quote.
      if (c == '"') out.append(slashes + 1, '\\');
      slashes = 0;
    }
    out += c;
  }
  if (quote) {
    out.append(slashes, '\\');  // the closing quote must not be escaped by a trailing run
    out += '"';
  }
  return out;
}

std::string joinCommandLine(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += quoteArg(a);
  }
  return out;
}

}  // namespace qm
