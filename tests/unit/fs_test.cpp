#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ground/fs.h"

using namespace qm;

namespace {

// A file system in memory, with links that stand for folders elsewhere (as junctions do) and
// entries that cannot be removed (held open by another process). It records what was removed.
class fakeTree final : public treeOps {
public:
  std::map<std::string, entryKind> entries;  // full path -> kind
  std::map<std::string, std::string> links;  // link -> the folder it stands for
  std::set<std::string> held;
  std::vector<std::string> listed;

  void folder(const std::string& path) { entries[path] = entryKind::folder; }
  void file(const std::string& path) { entries[path] = entryKind::file; }
  void link(const std::string& path, const std::string& target) {
    entries[path] = entryKind::link;
    links[path] = target;
  }
  bool has(const std::string& path) const { return entries.count(path) != 0; }

  entryKind kindOf(const std::string& path) override {
    auto at = entries.find(path);
    return at == entries.end() ? entryKind::none : at->second;
  }
  // Listing through a link would list its target, as the real file system does.
  std::vector<std::string> namesIn(const std::string& folder) override {
    listed.push_back(folder);
    return childrenOf(folder);
  }
  std::vector<std::string> childrenOf(const std::string& folder) {
    const std::string real = links.count(folder) ? links[folder] : folder;
    std::vector<std::string> names;
    for (auto& [path, kind] : entries)
      if (path.size() > real.size() + 1 && path.rfind(real + "\\", 0) == 0 && path.find('\\', real.size() + 1) == std::string::npos)
        names.push_back(path.substr(real.size() + 1));
    return names;
  }
  void removeFile(const std::string& path) override {
    if (!held.count(path)) entries.erase(path);
  }
  void removeFolder(const std::string& path) override {
    if (held.count(path)) return;
    if (entries[path] == entryKind::folder && !childrenOf(path).empty()) return;  // not empty
    entries.erase(path);
    links.erase(path);
  }
};

}  // namespace

// A profile folder junctioned to another drive, or holding junctions: the links go, every byte
// behind them stays.
TEST(RemoveTree, UnlinksLinksAtTheRootAndInsideAndNeverEntersThem) {
  struct Case {
    const char* name;
    bool rootIsLink;
  };
  for (const Case c : {Case{"a real folder with a link inside", false}, Case{"a link as the root", true}}) {
    fakeTree fs;
    fs.folder("D:\\games");
    fs.file("D:\\games\\save.dat");
    fs.folder("D:\\games\\deep");
    fs.file("D:\\games\\deep\\more.dat");
    const std::string root = "C:\\data\\EBWebView";
    if (c.rootIsLink) {
      fs.link(root, "D:\\games");
    } else {
      fs.folder(root);
      fs.folder(root + "\\Default");
      fs.file(root + "\\Default\\Cookies");
      fs.link(root + "\\Default\\Cache", "D:\\games");
    }
    EXPECT_EQ(removeTree(fs, root), removal::removed) << c.name;
    EXPECT_FALSE(fs.has(root)) << c.name;
    for (const char* kept : {"D:\\games", "D:\\games\\save.dat", "D:\\games\\deep", "D:\\games\\deep\\more.dat"})
      EXPECT_TRUE(fs.has(kept)) << c.name << ": " << kept;
    for (const std::string& listed : fs.listed) EXPECT_EQ(listed.find("D:\\games"), std::string::npos) << listed;
  }
}

TEST(RemoveTree, SaysWhetherAnythingWasThereAndWhatStays) {
  fakeTree fs;
  EXPECT_EQ(removeTree(fs, "C:\\data\\EBWebView"), removal::notThere);

  fs.folder("C:\\data\\EBWebView");
  fs.folder("C:\\data\\EBWebView\\Default");
  fs.file("C:\\data\\EBWebView\\Default\\Cookies");
  fs.file("C:\\data\\EBWebView\\Default\\held");
  fs.file("C:\\data\\EBWebView\\Local State");
  fs.held.insert("C:\\data\\EBWebView\\Default\\held");
  EXPECT_EQ(removeTree(fs, "C:\\data\\EBWebView"), removal::left);
  // Everything but the held file and the folders above it went.
  EXPECT_TRUE(fs.has("C:\\data\\EBWebView\\Default\\held"));
  EXPECT_FALSE(fs.has("C:\\data\\EBWebView\\Default\\Cookies"));
  EXPECT_FALSE(fs.has("C:\\data\\EBWebView\\Local State"));

  fs.held.clear();
  EXPECT_EQ(removeTree(fs, "C:\\data\\EBWebView"), removal::removed);
  EXPECT_TRUE(fs.entries.empty());

  fs.file("C:\\data\\reset.pending");
  EXPECT_EQ(removeTree(fs, "C:\\data\\reset.pending"), removal::removed) << "a file as the root";
}
