/*
 * Turns an event and its fields into one log line, cuts addresses and profile folders out of text,
 * and decides when the log rotates and which dumps are surplus. logLine builds on isoTime and
 * logValue but does not redact, so text has to go through redact or addressOrigin first. The
 * functions here touch no file and keep no state between calls: sizes, names and times come in as
 * arguments.
 */
#include "ground/logline.h"

#include <algorithm>
#include <cstdio>

#include "text/utf.h"

namespace qm {

std::string isoTime(const utcTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

std::string logValue(std::string_view value) {
  bool plain = !value.empty();
  // Bytes from 0x80 up count as plain, so UTF-8 letters stay readable. So does a backslash: C:\a
  // is written as it is, while C:\a b is quoted and becomes "C:\\a b".
  for (unsigned char c : value) plain = plain && c > ' ' && c != '"' && c != 0x7F;
  if (plain) return std::string(value);
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < ' ' || c == 0x7F) {
          // Backslash, x, two digits and the NUL fill the five bytes: 0x1B becomes \x1B.
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

std::string logLine(const utcTime& t, std::string_view event, std::span<const logField> fields) {
  std::string line = isoTime(t);
  line += ' ';
  line += event;
  for (const logField& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    line += logValue(f.value);
  }
  return line + "\n";
}

namespace {

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Where a web address written in the text ends: at white space or a quote.
bool endsAddress(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; }

// Each scheme://rest cut to scheme://host: the authority's user part, the path, query and
// fragment go.
std::string keepOrigins(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t mark = text.find("://", i);
    if (mark == std::string_view::npos) break;
    std::size_t start = mark;
    while (start > i && isSchemeChar(text[start - 1])) --start;
    if (start == mark) {  // "://" with no scheme before it: not an address
      out.append(text.substr(i, mark + 3 - i));
      i = mark + 3;
      continue;
    }
    std::size_t end = mark + 3;
    while (end < text.size() && !endsAddress(text[end])) ++end;
    std::string_view authority = text.substr(mark + 3, end - mark - 3);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    out.append(text.substr(i, mark + 3 - i));
    out.append(authority);
    // Goes on after the whole address, so another address inside its query is dropped with it.
    i = end;
  }
  out.append(text.substr(i));
  return out;
}

// Swaps byte for byte, so a position in the result is the same position in the source.
std::string slashesAsBackslashes(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

bool pathEndsAt(std::string_view text, std::size_t at) {
  return at == text.size() || text[at] == '\\' || text[at] == '/' || endsAddress(text[at]) || text[at] == ';';
}

// folder's occurrences (followed by a separator or the end of the path) as name.
std::string replaceFolder(std::string_view text, std::string_view folder, std::string_view name) {
  std::string wanted = slashesAsBackslashes(folder);
  while (wanted.size() > 1 && wanted.back() == '\\') wanted.pop_back();
  if (wanted.size() < 3) return std::string(text);  // no drive root or empty folder
  // Matching runs on this copy and copying on text, so what is kept has its own slashes.
  const std::string same = slashesAsBackslashes(text);
  std::string out;
  std::size_t i = 0, copied = 0;
  while (i + wanted.size() <= text.size()) {
    // pathEndsAt stops C:\Users\me from matching the start of C:\Users\meg.
    if (equalFold(std::string_view(same).substr(i, wanted.size()), wanted) && pathEndsAt(text, i + wanted.size())) {
      out.append(text.substr(copied, i - copied));
      out.append(name);
      i += wanted.size();
      copied = i;
    } else {
      ++i;
    }
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string redact(std::string_view text, const profileFolders& folders) {
  std::string out = keepOrigins(text);
  // Longest first, by picking: a handful of folders does not call for a sort.
  std::vector<bool> done(folders.size());
  for (std::size_t round = 0; round < folders.size(); ++round) {
    std::size_t next = folders.size();
    // C:\Users\me\AppData\Local (25 characters) goes before C:\Users\me (11); the other way round,
    // the longer one would no longer be found.
    for (std::size_t i = 0; i < folders.size(); ++i)
      if (!done[i] && (next == folders.size() || folders[i].path.size() > folders[next].path.size())) next = i;
    done[next] = true;
    out = replaceFolder(out, folders[next].path, folders[next].variable);
  }
  return out;
}

std::string addressOrigin(std::string_view address) {
  if (address.find("://") != std::string_view::npos) return keepOrigins(address.substr(0, address.find_first_of(" \t\r\n\"'")));
  const auto colon = address.find(':');
  return colon == std::string_view::npos ? "" : std::string(address.substr(0, colon + 1));
}

// An empty file never moves aside, however long the line. The bound itself is allowed: 262100 + 44
// bytes stays, 262100 + 45 rotates.
bool rotateBefore(std::uint64_t currentSize, std::uint64_t lineSize) {
  return currentSize > 0 && currentSize + lineSize > logRotateBytes;
}

std::string dumpFileName(const utcTime& t) {
  // Zero-padded fields of fixed width make text order time order, which dumpsBeyond relies on.
  char text[48];
  std::snprintf(text, sizeof text, "crash-%04d%02d%02dT%02d%02d%02d.%03dZ.dmp", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond);
  return text;
}

std::vector<std::string> dumpsBeyond(std::vector<std::string> names, std::size_t keep) {
  std::erase_if(names, [](const std::string& n) {
    // The length test comes first: it keeps n.size() - 4 from wrapping around.
    return n.size() <= 10 || n.compare(0, 6, "crash-") != 0 || n.compare(n.size() - 4, 4, ".dmp") != 0;
  });
  std::sort(names.begin(), names.end());
  // The newest stand last and are cut off: five names with keep 3 leave the two oldest.
  names.resize(names.size() > keep ? names.size() - keep : 0);
  return names;
}

}  // namespace qm
