// The preferences file on disk.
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

}  // namespace

shellPrefs readPrefsFile(const std::string& path) {
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  bool ok = true;
  try {
    char buf[16384];
    DWORD n = 0;
    while ((ok = ReadFile(file, buf, sizeof buf, &n, nullptr) != 0) && n > 0) bytes.append(buf, n);
  } catch (...) {  // too large to hold: as unreadable
    ok = false;
  }
  CloseHandle(file);
  return ok ? decodePrefs(bytes) : shellPrefs{};
}

// Written whole to a temporary file beside the target, which then replaces it: a crash or power
// loss mid-write leaves the old file or the new one, never a truncated one.
bool writePrefsFile(const std::string& path, const shellPrefs& prefs) {
  const std::string bytes = encodePrefs(prefs);
  const std::wstring target = wide(path);
  if (target.empty()) return false;
  const std::size_t cut = target.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0) createFolders(target.substr(0, cut));

  const std::wstring temp = target + L".tmp";
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool written = writeAll(file, bytes);
  CloseHandle(file);
  if (written && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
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
