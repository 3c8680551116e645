#pragma once
// The runtime's crash reports as the log keeps them, read back for system.txt.
#include <string>
#include <string_view>

namespace qm {

// The field that marks a processFailed line carrying the runtime's crash report.
inline constexpr std::string_view crashReportField = "crashReportId";

// Each processFailed line of log text that carries a crash report, as "Runtime crash: <line>"
// with CRLF, oldest first; the newest `most` only.
std::string runtimeCrashLines(std::string_view log, std::size_t most = 10);

}  // namespace qm
