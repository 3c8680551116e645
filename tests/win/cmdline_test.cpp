// The quoting rule checked against the system's own parser, CommandLineToArgvW.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <random>
#include <string>
#include <vector>

#include "../unit/cmdline_cases.h"
#include "text/cmdline.h"
#include "text/utf.h"
#include "winproc.h"

namespace {

// The arguments after the program name, as Windows reads them back.
std::vector<std::string> parsed(const std::vector<std::string>& args) {
  std::vector<std::string> line{"prog.exe"};
  line.insert(line.end(), args.begin(), args.end());
  std::vector<std::string> out = qmtest::systemSplit(qm::joinCommandLine(line));
  if (!out.empty()) out.erase(out.begin());  // the program's own name
  return out;
}

}  // namespace

TEST(CommandLineRoundTrip, TableOfCases) {
  std::vector<std::string> all;
  for (const auto& c : qmtest::quoteCases) {
    EXPECT_EQ(parsed({std::string(c.arg)}), std::vector<std::string>{std::string(c.arg)}) << "[" << c.arg << "]";
    all.emplace_back(c.arg);
  }
  EXPECT_EQ(parsed(all), all);
}

TEST(CommandLineRoundTrip, RandomArguments) {
  // Mostly the characters the rule is about, so runs of backslashes before quotes are common.
  const std::string pieces[] = {"\\", "\\", "\\", "\"", "\"", " ", "\t", "a", "Z", "/", ":", "\n", "é", "日"};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> argCount(1, 4), length(0, 12), piece(0, std::size(pieces) - 1);
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::string> args(argCount(rng));
    for (auto& a : args)
      for (int i = length(rng); i > 0; --i) a += pieces[piece(rng)];
    ASSERT_EQ(parsed(args), args) << "round " << round << ": " << qm::joinCommandLine(args);
  }
}
