// Prints the texts the program builds for the page, so the page tests run on exactly those.
//   pagetexts quote <text>    the text as a script string literal
#include <cstdio>
#include <string>
#include <string_view>

#include "page/jsquote.h"

namespace {

int put(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view cmd = argc > 1 ? argv[1] : "";
  if (cmd == "quote" && argc == 3) return put(qm::jsQuote(argv[2]));
  std::fprintf(stderr, "usage: pagetexts quote <text>\n");
  return 2;
}
