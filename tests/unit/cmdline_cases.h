/*
 * Holds a table of arguments, each paired with the exact text expected for it on a command line.
 */
#pragma once
// Arguments and the form the Windows quoting rule writes them in.
#include <string_view>

namespace qmtest {

struct quoteCase {
  std::string_view arg, written;
};

inline constexpr quoteCase quoteCases[] = {
    {"", R"("")"},
    {"plain", "plain"},
    {"https://a.test/p?q=1&r=%20", "https://a.test/p?q=1&r=%20"},
    {"two words", R"("two words")"},
    {"tab\there", "\"tab\there\""},
    {" ", R"(" ")"},
    {"say \"hi\"", R"("say \"hi\"")"},
    {"\"", R"(\")"},
    {"a\"b", R"(a\"b)"},
    {R"(C:\dir\file)", R"(C:\dir\file)"},
    {R"(C:\My Dir\file)", R"("C:\My Dir\file")"},
    {R"(a\"b)", R"(a\\\"b)"},
    {R"(a\\"b)", R"(a\\\\\"b)"},
    {R"(end\)", R"(end\)"},
    {R"(end\\)", R"(end\\)"},
    {R"(a b\)", R"("a b\\")"},
    {R"(a b\\)", R"("a b\\\\")"},
    {R"(a b\\"c\ d)", R"("a b\\\\\"c\ d")"},
    {"new\nline", "new\nline"},
    {"ภาษา 日本", "\"ภาษา 日本\""},
};

}  // namespace qmtest
