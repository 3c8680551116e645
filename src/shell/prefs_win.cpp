// The preferences file on disk.
#include <atomic>
#include <string>

#include "shell/shell.h"
#include "text/utf.h"

namespace qm {
namespace {

// A path for the system; a NUL in it would cut it short, so such a path names no file.
std::wstring wide(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return {};
  std::u16string u = toUtf16(s);
  return std::wstring(u.begin(), u.end());
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Creates the folder and every missing parent; the parts that exist, or cannot be created
// (a drive, a server share), simply fail and are passed over.
void createFolders(const std::wstring& folder) {
  for (std::size_t i = 1; i < folder.size(); ++i)
    if (isSeparator(folder[i]) && !isSeparator(folder[i - 1])) CreateDirectoryW(folder.substr(0, i).c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
}

bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!WriteFile(file, bytes.data(), DWORD(bytes.size()), &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return FlushFileBuffers(file) != 0;
}

// A folder, or a link (a reparse point that stands for another name: a symbolic link, a
// junction), in the place of the file: it is not the preferences file and is left alone.
bool folderOrLinkAt(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
         ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(found.dwReserved0));
}

// A new file beside the target whose name no other writer uses at the same moment: the process
// id tells copies of the program apart, the count tells this copy's writes apart, and creating
// it only when it does not exist passes over a name left behind by a process that died.
HANDLE createTempFile(const std::wstring& target, std::wstring& temp) {
  static std::atomic<unsigned> count{0};
  const std::wstring stem = target + L"." + std::to_wstring(GetCurrentProcessId()) + L".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = stem + std::to_wstring(count++) + L".tmp";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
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

shellPrefs readPrefsFile(const std::string& path) {
  const std::wstring name = wide(path);
  if (name.empty() || folderOrLinkAt(name)) return {};
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  // One byte past the bound is enough to know that a file is too large.
  std::string bytes(maxPrefsFileSize + 1, '\0');
  std::size_t total = 0;
  bool ok = true;
  while (total < bytes.size()) {
    DWORD n = 0;
    ok = ReadFile(file, bytes.data() + total, DWORD(bytes.size() - total), &n, nullptr) != 0;
    if (!ok || n == 0) break;
    total += n;
  }
  CloseHandle(file);
  if (!ok || total > maxPrefsFileSize) return {};
  bytes.resize(total);
  return decodePrefs(bytes);
}

// Written whole to a temporary file beside the target, which then replaces it: a crash or power
// loss mid-write leaves the old file or the new one, never a truncated one.
bool writePrefsFile(const std::string& path, const shellPrefs& prefs) {
  const std::string bytes = encodePrefs(prefs);
  const std::wstring target = wide(path);
  if (target.empty() || folderOrLinkAt(target)) return false;
  const std::size_t cut = target.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0) createFolders(target.substr(0, cut));

  std::wstring temp;
  HANDLE file = createTempFile(target, temp);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool written = writeAll(file, bytes);
  CloseHandle(file);
  if (written && replaceFile(temp, target)) return true;
  DeleteFileW(temp.c_str());
  return false;
}

void appShell::savePrefs() { (void)writePrefsFile(prefsPath, prefs); }

void appShell::rememberFull(bool on) {
  if (prefs.Full == on) return;
  prefs.Full = on;
  savePrefs();
}

}  // namespace qm
