#pragma once
// The log's rules, apart from any file: one event as one line, what may appear in it, and
// when the file moves aside.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ground/diag.h"

namespace qm {

struct utcTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// 2026-12-17T02:18:28.123Z
std::string isoTime(const utcTime& t);

// A value as written after key=: as it is when it holds no space, quote or control character
// (and is not empty); otherwise in double quotes, with \" \\ \n \r \t and \xHH for the rest of
// the control characters, so that one event stays one line.
std::string logValue(std::string_view value);

// "<time> <event> key=value key=value\n"
std::string logLine(const utcTime& t, std::string_view event, std::span<const logField> fields);
inline std::string logLine(const utcTime& t, std::string_view event, std::initializer_list<logField> fields) {
  return logLine(t, event, std::span<const logField>(fields.begin(), fields.size()));
}

// A folder of the user's profile that a path may start with, under one of its spellings, and
// the variable written in its place.
inline constexpr std::string_view localAppDataVariable = "%LOCALAPPDATA%";
inline constexpr std::string_view userProfileVariable = "%USERPROFILE%";
struct profileFolder {
  std::string path;  // empty: none
  std::string_view variable;
};
using profileFolders = std::vector<profileFolder>;

// What may be written down: a web address (http, https, file and the like) becomes its scheme
// and host alone, so no path, query or fragment remains; a path inside one of the folders starts
// with its variable instead (compared ignoring case, / and \ alike; the longest folder first, so
// the local application data folder goes before the profile that holds it).
std::string redact(std::string_view text, const profileFolders& folders);

// An address as the log may name it: scheme://host, or the scheme alone for one without a host
// (javascript:, data:, mailto:), whose rest is content.
std::string addressOrigin(std::string_view address);

// The log moves aside to quillmarsh.1.log (replacing the older one) before a line that would
// take it past this size.
inline constexpr std::uint64_t logRotateBytes = 256 * 1024;
bool rotateBefore(std::uint64_t currentSize, std::uint64_t lineSize);

// crash-20261217T021828.123Z.dmp: names that sort by time.
std::string dumpFileName(const utcTime& t);
// Of these file names, the dumps (crash-*.dmp) beyond the newest keep, oldest first.
std::vector<std::string> dumpsBeyond(std::vector<std::string> names, std::size_t keep);
inline constexpr std::size_t dumpsKept = 3;

}  // namespace qm
