// Any arguments (the input split at NUL bytes, which no command line can hold) quoted and
// joined must read back, by the Windows rules, as exactly those arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "argv_split.h"
#include "text/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"prog.exe"};
  std::string arg;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(arg));
      arg.clear();
    } else {
      arg += char(data[i]);
    }
  }
  args.push_back(std::move(arg));
  if (qmtest::splitCommandLine(qm::joinCommandLine(args)) != args) std::abort();
  return 0;
}
