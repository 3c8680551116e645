#include "ground/child.h"

namespace qm {
namespace {

bool sameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

bool isBrowserVariable(std::u16string_view entry) {
  // The per-drive entries ("=C:=C:\dir") begin with "=", so the name ends at a later one.
  const std::size_t eq = entry.find(u'=', 1);
  const std::u16string_view name = entry.substr(0, eq);
  return name.size() >= browserVariablePrefix.size() &&
         sameName(name.substr(0, browserVariablePrefix.size()), browserVariablePrefix);
}

}  // namespace

std::u16string childEnvironment(std::u16string_view block) {
  std::u16string out;
  while (!block.empty() && block.front() != u'\0') {
    const std::size_t end = block.find(u'\0');
    const std::u16string_view entry = block.substr(0, end);
    if (!isBrowserVariable(entry)) {
      out += entry;
      out += u'\0';
    }
    block.remove_prefix(end == std::u16string_view::npos ? block.size() : end + 1);
  }
  if (out.empty()) out += u'\0';  // an empty block is still two NULs
  out += u'\0';
  return out;
}

}  // namespace qm
