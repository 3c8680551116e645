// The fuzzers' reference reader of command lines agrees with the system's own parser on any
// line, not only on lines our quoting writes.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <random>
#include <string>
#include <vector>

#include "../fuzz/argv_split.h"
#include "text/utf.h"

namespace {

std::vector<std::string> systemSplit(const std::string& line) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(qm::u16(line), &n);
  std::vector<std::string> out;
  if (!argv) return out;
  for (int i = 0; i < n; ++i) out.push_back(qm::toUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  LocalFree(argv);
  return out;
}

}  // namespace

TEST(ReferenceSplitter, AgreesWithCommandLineToArgvW) {
  const std::string fixed[] = {
      "prog.exe", "prog.exe a", "\"my prog.exe\" a b", "prog.exe  a\t\tb  ", "prog.exe \"\"", "prog.exe \"a\"\"b\"",
      "prog.exe \"a\"\"\"b\"", "prog.exe \"\"\"\"\"\"", "prog.exe a\\\\\"b c\"", "prog.exe a\\\\\\\"b", "prog.exe a\\b\\",
  };
  for (const std::string& line : fixed) EXPECT_EQ(qmtest::splitCommandLine(line), systemSplit(line)) << line;

  // Mostly the characters the rules are about, so runs of quotes and backslashes are common.
  const std::string pieces[] = {"\\", "\\", "\"", "\"", "\"", " ", "\t", "a", "b", "é"};
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> length(0, 24), piece(0, std::size(pieces) - 1);
  for (int round = 0; round < 5000; ++round) {
    std::string line = "prog.exe ";
    for (int i = length(rng); i > 0; --i) line += pieces[piece(rng)];
    ASSERT_EQ(qmtest::splitCommandLine(line), systemSplit(line)) << "[" << line << "]";
  }
}
