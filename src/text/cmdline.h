#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qm {
// One argument written by the rule that CommandLineToArgvW reverses.
std::string quoteArg(std::string_view arg);
// Arguments quoted and joined by single spaces.
std::string joinCommandLine(const std::vector<std::string>& args);
}
