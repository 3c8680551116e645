/*
 * Folds ASCII directly and looks anything else up in a table of runs sorted by first code point.
 */
#include "text/fold.h"

#include <algorithm>
#include <iterator>

#include "text/fold_table.h"

namespace qm {

char32_t foldRune(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  auto it = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), c,
                             [](char32_t v, const auto& r) { return v < r.first; });
  if (it == std::begin(kFoldRuns)) return c;
  const auto& r = *std::prev(it);
  char32_t off = c - r.first;
  // With stride 2 an odd offset lies between members and stays unfolded.
  if (off % r.stride == 0 && off / r.stride < r.count) return static_cast<char32_t>(static_cast<int>(c) + r.delta);
  return c;
}

}  // namespace qm
