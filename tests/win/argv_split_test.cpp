// The fuzzers' reference reader of command lines agrees with the system's own parser on any
// line, not only on lines our quoting writes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../fuzz/argv_split.h"
#include "winproc.h"

using qmtest::systemSplit;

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
