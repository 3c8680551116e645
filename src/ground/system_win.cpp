/*
 * Asks Windows for environment values, user folders and path spellings, and hands them back as
 * UTF-8.
 */
#include "ground/system_win.h"

#include "text/utf.h"

namespace qm {

std::optional<std::string> environmentText(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring v(n, L'\0');
  // The first call counts the closing NUL, this one does not: "abc" gives 4, then 3. A variable
  // set to nothing gives an empty string, not nullopt.
  v.resize(GetEnvironmentVariableW(name, v.data(), n));
  return toUtf8(v.c_str(), v.size());
}

std::optional<std::string> knownFolder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::optional<std::string> folder;
  if (SUCCEEDED(hr) && path) folder = toUtf8(path);
  // The buffer is the caller's to free even after a failure; null is allowed.
  CoTaskMemFree(path);
  return folder;
}

namespace {

// One of the two spelling conversions, asked for the size first.
template <class Convert> std::string spelled(const std::string& path, Convert convert) {
  const std::wstring from = toWide(path);
  if (from.empty()) return {};
  DWORD n = convert(from.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring to(n, L'\0');
  n = convert(from.c_str(), to.data(), n);
  // A count not below the buffer size means the path outgrew it between the calls.
  return n == 0 || n >= to.size() ? std::string() : toUtf8(to.c_str(), n);
}

}  // namespace

std::string shortPathOf(const std::string& path) { return spelled(path, GetShortPathNameW); }
std::string longPathOf(const std::string& path) { return spelled(path, GetLongPathNameW); }

}  // namespace qm
