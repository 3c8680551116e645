#pragma once
// A reference reader of Windows command lines, written from the rules CommandLineToArgvW follows,
// so the quoting round trip can be fuzzed anywhere. tests/win/argv_split_test.cpp holds it
// against the system's own parser.
#include <string>
#include <string_view>
#include <vector>

namespace qmtest {

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

inline std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  // The program name: up to the next quote when it starts with one, else up to a blank; no escapes.
  std::string name;
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size() && line[i] != '"'; ++i) name += line[i];
    if (i < line.size()) ++i;
  } else {
    for (; i < line.size() && !isBlank(line[i]); ++i) name += line[i];
  }
  args.push_back(std::move(name));

  // The arguments. Backslashes are literal except right before a quote: 2n of them then a quote
  // give n and the quote opens or closes a quoted part; 2n+1 give n and a literal quote. After a
  // quote that opens or closes, a run of further quotes counts on: every third in the run from
  // the opening quote is a literal quote, and a run that ends on the second leaves quoting.
  for (;;) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string arg;
    int quotes = 0;  // 0: outside quotes; 1: inside; 2: just after a closing quote of a run
    std::size_t slashes = 0;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '\\') {
        ++slashes;
        continue;
      }
      if (c == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          arg += '"';
        } else {
          ++quotes;
          for (; i + 1 < line.size() && line[i + 1] == '"'; ++i)
            if (++quotes == 3) {
              arg += '"';
              quotes = 0;
            }
          if (quotes == 2) quotes = 0;
        }
        slashes = 0;
        continue;
      }
      arg.append(slashes, '\\');
      slashes = 0;
      if (isBlank(c) && quotes == 0) break;
      arg += c;
    }
    arg.append(slashes, '\\');
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace qmtest
