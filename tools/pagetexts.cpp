// Prints the texts the program builds for the page, so the page tests run on exactly those.
//   pagetexts quote <text>    the text as a script string literal
//   pagetexts init            the init script
//   pagetexts boot <url>      the boot page for that start address
#include <cstdio>
#include <string>
#include <string_view>

#include "page/jsquote.h"
#include "page/page.h"

namespace {

int put(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view cmd = argc > 1 ? argv[1] : "";
  if (cmd == "quote" && argc == 3) return put(qm::jsQuote(argv[2]));
  if (cmd == "init" && argc == 2) return put(qm::initJS());
  if (cmd == "boot" && argc == 3) return put(qm::bootHTML(argv[2]));
  std::fprintf(stderr, "usage: pagetexts quote <text> | init | boot <url>\n");
  return 2;
}
