/*
 * Cleans and joins Windows paths as text, and removes folder trees through the treeOps interface.
 * cleanPath splits off the root, folds the remaining parts on a stack, then puts both together
 * again. removeTree works depth first and judges the outcome by looking at the root once more,
 * since the removal calls report nothing.
 */
#include "ground/fs.h"

#include <algorithm>
#include <vector>

namespace qm {

bool isNetworkPath(std::string_view p) {
  return p.size() > 2 && isPathSeparator(p[0]) && isPathSeparator(p[1]) && !isPathSeparator(p[2]);
}

std::string cleanPath(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string root;
  std::size_t i = 0;
  const bool network = isNetworkPath(p);
  if (network) {
    const std::size_t server = p.find('\\', 2);
    // For "\\srv\share\a" the root ends at the separator after share; with no share, the whole
    // text is root.
    i = server == std::string::npos ? p.size() : std::min(p.find('\\', server + 1), p.size());
    root = p.substr(0, i);
    while (root.back() == '\\') root.pop_back();
  } else if (p.size() >= 2 && p[1] == ':') {
    root = p.substr(0, 2);
    i = 2;
  }
  const bool rooted = network || (i < p.size() && p[i] == '\\');
  std::vector<std::string_view> parts;
  while (i <= p.size()) {
    const std::size_t j = std::min(p.find('\\', i), p.size());
    const std::string_view part = std::string_view(p).substr(i, j - i);
    if (part == "..") {
      // A rooted path drops a ".." with nothing left to fold, so "C:\a\..\..\b" gives "C:\b"; a
      // relative "..\x\..\.." keeps it and gives "..\..".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = root;
  if (rooted && !network) out += '\\';
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (network || k > 0) out += '\\';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

namespace {

void removeEntry(treeOps& fs, const std::string& path, entryKind kind) {
  if (kind == entryKind::file) return fs.removeFile(path);
  if (kind == entryKind::folder)
    for (const std::string& name : fs.namesIn(path)) {
      const std::string inside = joinPath(path, name);
      removeEntry(fs, inside, fs.kindOf(inside));
    }
  // Contents go first because removeFolder takes only an empty folder; a link skips the loop and
  // comes straight here.
  if (kind != entryKind::none) fs.removeFolder(path);
}

}  // namespace

removal removeTree(treeOps& fs, const std::string& root) {
  const entryKind kind = fs.kindOf(root);
  if (kind == entryKind::none) return removal::notThere;
  removeEntry(fs, root, kind);
  return fs.kindOf(root) == entryKind::none ? removal::removed : removal::left;
}

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !isPathSeparator(path.back())) path += '\\';
  return path.append(name);
}

}  // namespace qm
