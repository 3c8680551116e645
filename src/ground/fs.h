#pragma once
// Windows paths as text: joining, lexical clean-up, network paths. No file is touched here.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

inline bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

// A network path names a server right after two leading separators: "\\server\share".
bool isNetworkPath(std::string_view path);

// Lexical clean-up of a Windows path: one separator between parts, "." dropped, ".." folded
// into its parent but never out of the root, no trailing separator. The root stays as it is:
// a server and its share, a drive, or a leading separator. Only a path that starts as a network
// path gives one.
std::string cleanPath(std::string path);

// folder\name, with one separator between them (none added after a folder that ends in one).
std::string joinPath(std::string_view folder, std::string_view name);

// What removing a folder with everything in it asks of the file system, so that the walk can be
// proved without one (no junction can be made under Wine). A link is a name that stands for
// another folder (a junction, a symbolic link to a folder): removing it removes the name only.
// A link to a file is removed as a file, which also removes the name only.
enum class entryKind { none, file, folder, link };
class treeOps {
public:
  virtual ~treeOps() = default;
  virtual entryKind kindOf(const std::string& path) = 0;
  virtual std::vector<std::string> namesIn(const std::string& folder) = 0;  // never for a link
  virtual void removeFile(const std::string& path) = 0;
  virtual void removeFolder(const std::string& path) = 0;  // an empty folder, or a link itself
};
// What a removal left: nothing was there, all of it went, or some of it stays (held open by
// another process, or not ours to remove).
enum class removal { notThere, removed, left };
// Removes root and everything in it, entering real folders only: a link, at the root as anywhere
// inside, is unlinked and its target kept.
removal removeTree(treeOps& fs, const std::string& root);

#ifdef _WIN32
// The file's bytes when it is a file of at most limit bytes; nothing when it is missing,
// unreadable, larger, or a folder or a link (a reparse point that stands for another name: a
// symbolic link, a junction) stands in its place.
std::optional<std::string> readFileBounded(const std::string& path, std::size_t limit);
// Written whole to a temporary file of this write's own beside the target, which then replaces
// it, creating missing folders: a crash or power loss mid-write leaves the old file or the new
// one, never a truncated one. A folder or a link in the file's place is not replaced.
[[nodiscard]] bool writeFileAtomically(const std::string& path, std::string_view bytes);
// Creates the folder and every missing parent; the parts that exist, or cannot be created
// (a drive, a server share), simply fail and are passed over.
void createFolders(const std::wstring& folder);
// A folder, or a link, at path.
bool folderOrLinkAt(const std::wstring& path);
// removeTree over the real file system.
treeOps& systemTree();
removal removeTree(const std::wstring& dir);
// The path as the player would find it, also when it is relative to the current folder.
std::string fullPath(const std::string& path);
// A folder made new under the user's temporary folder (as the system reports it), named by
// prefix and 128 random bits in hexadecimal, so that nothing can be waiting at its name; empty
// when the temporary folder is unusable or no new folder could be made.
std::string makePrivateTempFolder(std::string_view prefix);
#endif

}  // namespace qm
