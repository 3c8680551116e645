// Files and folders on disk, for every part of the program that keeps something there.
#include <windows.h>
#include <bcrypt.h>

#include <atomic>

#include "ground/fs.h"
#include "ground/handle_win.h"
#include "ground/system_win.h"
#include "text/utf.h"

namespace qm {
namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!WriteFile(file, bytes.data(), DWORD(bytes.size()), &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return FlushFileBuffers(file) != 0;
}

// A new file beside the target whose name no other writer uses at the same moment: the process
// id tells copies of the program apart, the count tells this copy's writes apart, and creating
// it only when it does not exist passes over a name left behind by a process that died.
uniqueFile createTempFile(const std::wstring& target, std::wstring& temp) {
  static std::atomic<unsigned> count{0};
  // Numbers through to_string: to_wstring would bring in a whole wide printf for two integers.
  const std::wstring stem = target + L"." + toWide(std::to_string(GetCurrentProcessId())) + L".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = stem + toWide(std::to_string(count++)) + L".tmp";
    uniqueFile file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return {};
}

// Puts the temporary file in the target's place. The system refuses to replace a file that
// someone holds open at that moment (a reader, a scanner, another copy replacing it), so a
// refusal is tried again a few times, for at most about a fifth of a second in all.
bool replaceFile(const std::wstring& temp, const std::wstring& target) {
  for (DWORD attempt = 0; attempt < 20; ++attempt) {
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
    Sleep(attempt);
  }
  return false;
}

}  // namespace

void createFolders(const std::wstring& folder) {
  for (std::size_t i = 1; i < folder.size(); ++i)
    if (isSeparator(folder[i]) && !isSeparator(folder[i - 1])) CreateDirectoryW(folder.substr(0, i).c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
}

bool folderOrLinkAt(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  if (!uniqueFind(FindFirstFileW(path.c_str(), &found))) return false;
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
         ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(found.dwReserved0));
}

std::optional<std::string> readFileBounded(const std::string& path, std::size_t limit) {
  const std::wstring name = toWide(path);
  if (name.empty() || folderOrLinkAt(name)) return std::nullopt;
  const uniqueFile file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  // One byte past the bound is enough to know that a file is too large.
  std::string bytes(limit + 1, '\0');
  std::size_t total = 0;
  while (total < bytes.size()) {
    DWORD n = 0;
    if (!ReadFile(file.get(), bytes.data() + total, DWORD(bytes.size() - total), &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    total += n;
  }
  if (total > limit) return std::nullopt;
  bytes.resize(total);
  return bytes;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes) {
  const std::wstring target = toWide(path);
  if (target.empty() || folderOrLinkAt(target)) return false;
  const std::size_t cut = target.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0) createFolders(target.substr(0, cut));

  std::wstring temp;
  uniqueFile file = createTempFile(target, temp);
  if (!file) return false;
  const bool written = writeAll(file.get(), bytes);
  file.reset();
  if (written && replaceFile(temp, target)) return true;
  DeleteFileW(temp.c_str());
  return false;
}

namespace {

// A folder carrying a reparse point is never entered: a junction or a symbolic link stands for a
// folder elsewhere, and the other kinds (cloud placeholders, say) are not ours to open either.
class win32Tree final : public treeOps {
public:
  entryKind kindOf(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return entryKind::none;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return entryKind::file;
    return attributes & FILE_ATTRIBUTE_REPARSE_POINT ? entryKind::link : entryKind::folder;
  }
  std::vector<std::string> namesIn(const std::string& folder) override {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    if (uniqueFind find{FindFirstFileW((toWide(folder) + L"\\*").c_str(), &found)}) {
      do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(toUtf8(name.data(), name.size()));
      } while (FindNextFileW(find.get(), &found));
    }
    return names;
  }
  void removeFile(const std::string& path) override {
    const std::wstring wide = toWide(path);
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file cannot be deleted
    DeleteFileW(wide.c_str());
  }
  void removeFolder(const std::string& path) override { RemoveDirectoryW(toWide(path).c_str()); }
};

}  // namespace

treeOps& systemTree() {
  static win32Tree tree;
  return tree;
}

removal removeTree(const std::wstring& dir) { return removeTree(systemTree(), toUtf8(dir.c_str(), dir.size())); }

std::string fullPath(const std::string& path) {
  const std::wstring wide = toWide(path);
  if (wide.empty()) return path;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return path;
  return toUtf8(full.c_str(), n);
}

std::string makePrivateTempFolder(std::string_view prefix) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(DWORD(std::size(temp)), temp);
  auto random = systemFunction<decltype(BCryptGenRandom)>(L"bcrypt.dll", "BCryptGenRandom");
  // 0 is a failure; a larger number is the size the path would need.
  if (n == 0 || n >= std::size(temp) || !random) return {};
  for (int attempt = 0; attempt < 4; ++attempt) {
    unsigned char bytes[16];
    if (random(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return {};
    std::string path = toUtf8(temp, n) + std::string(prefix);
    for (unsigned char b : bytes) {
      path += "0123456789abcdef"[b >> 4];
      path += "0123456789abcdef"[b & 0xF];
    }
    // Only a folder this call made: one already there (whoever made it) is never taken.
    if (CreateDirectoryW(u16(path), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

}  // namespace qm
