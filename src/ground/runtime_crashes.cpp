/*
 * Picks the crash report lines out of log text in one pass, holding only views into that text
 * until the result is put together.
 */
#include "ground/runtime_crashes.h"

#include <deque>

namespace qm {

std::string runtimeCrashLines(std::string_view log, std::size_t most) {
  std::deque<std::string_view> found;
  // The leading space and the "=" make this match a whole field name, not part of a longer one.
  const std::string marker = " " + std::string(crashReportField) + "=";
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string_view::npos) end = log.size();
    std::string_view line = log.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "<time> processFailed key=value ..."
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.substr(space + 1).rfind("processFailed ", 0) != 0 ||
        line.find(marker) == std::string_view::npos)
      continue;
    found.push_back(line);
    // Dropping the oldest at once bounds the queue; with most 0 nothing stays.
    if (found.size() > most) found.pop_front();
  }
  std::string out;
  for (std::string_view line : found) {
    out += "Runtime crash: ";
    out += line;
    out += "\r\n";
  }
  return out;
}

}  // namespace qm
