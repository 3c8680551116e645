// The preferences reader takes any file: it never fails, and what it reads is written back as
// a file that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/prefs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qm::shellPrefs prefs = qm::decodePrefs(std::string_view(reinterpret_cast<const char*>(data), size));
  if (qm::decodePrefs(qm::encodePrefs(prefs)) != prefs) std::abort();
  return 0;
}
