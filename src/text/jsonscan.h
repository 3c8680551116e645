#pragma once
// One pass over a JSON text before the JSON library reads it: how deep it nests, and the few
// valid JSON texts that the library refuses, rewritten into ones it reads the common way.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

struct jsonScan {
  // The deepest nesting of arrays and objects (exact for valid JSON).
  std::size_t depth = 0;
  // The text to parse instead, when it needed a rewrite:
  // - an escaped UTF-16 surrogate without its partner, which JSON.stringify writes for a lone
  //   surrogate, becomes the escape of U+FFFD;
  // - a number beyond the range of a double becomes the largest double of its sign, so it stays
  //   a number that fits no integer.
  std::optional<std::string> rewritten;
  std::string_view text(std::string_view original) const { return rewritten ? *rewritten : original; }
};

jsonScan scanJson(std::string_view text);

}  // namespace qm
