// The browser's profile on disk and the profile object: a few of the runtime's files, held open
// while a browser runs, the running browsers' arguments per folder, and ClearBrowsingData.
#include <map>
#include <set>
#include <utility>

#include "standin.h"

namespace standin {
namespace {

// Parts of a Chromium profile as the runtime lays it out under EBWebView: caches, the pages'
// storage and cookies. Folders end in a separator; each folder gets one file of its own.
constexpr const wchar_t* kParts[] = {
    L"Default\\Cache\\",         L"Default\\Code Cache\\",          L"Default\\GPUCache\\",
    L"Default\\Service Worker\\CacheStorage\\", L"Default\\Local Storage\\", L"Default\\IndexedDB\\",
    L"Default\\Cookies",         L"GrShaderCache\\",
};

std::wstring profileRoot(const std::wstring& userDataFolder) { return userDataFolder + L"\\EBWebView"; }

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void makeFolders(const std::wstring& path) {
  for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1))
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  CreateDirectoryW(path.c_str(), nullptr);
}

void makeFile(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  WriteFile(f, "standin", 7, &n, nullptr);
  CloseHandle(f);
}

void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) removeTree(dir + L"\\" + name);
      else DeleteFileW((dir + L"\\" + name).c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
}

// Folder -> the browser arguments of each browser that runs on it.
std::map<std::wstring, std::multiset<std::wstring>>& running() {
  static std::map<std::wstring, std::multiset<std::wstring>> browsers;
  return browsers;
}

std::wstring folderKey(const std::wstring& folder) {
  std::wstring key = folder;
  CharUpperBuffW(key.data(), DWORD(key.size()));
  return key;
}

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2profile2#clearbrowsingdata
// The stand-in logs the kinds asked for and removes the parts they name; with
// QM_STANDIN_CLEAR_DATA=hang it never completes (the runtime is reported to do so at times).
// The reference names the kinds' hierarchy: all profile > all site > all DOM storage.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_browsing_data_kinds
class profile : public qm::comObject<ICoreWebView2Profile2> {
public:
  explicit profile(std::wstring userDataFolder) : folder_(std::move(userDataFolder)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out && IsEqualIID(riid, IID_ICoreWebView2Profile)) {
      *out = static_cast<ICoreWebView2Profile*>(this);
      AddRef();
      return S_OK;
    }
    return comObject::QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE ClearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS kinds,
                                              ICoreWebView2ClearBrowsingDataCompletedHandler* handler) override {
    logLine({{"call", "ClearBrowsingData"}, {"kinds", static_cast<unsigned>(kinds)}});
    if (!handler) return E_POINTER;
    wchar_t mode[16] = {};
    if (GetEnvironmentVariableW(L"QM_STANDIN_CLEAR_DATA", mode, 16) && std::wstring(mode) == L"hang") return S_OK;
    later([h = hold(handler), kinds, folder = folder_] {
      clear(folder, kinds);
      h->Invoke(S_OK);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ClearBrowsingDataInTimeRange(COREWEBVIEW2_BROWSING_DATA_KINDS, double, double,
                                                         ICoreWebView2ClearBrowsingDataCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ClearBrowsingDataAll(ICoreWebView2ClearBrowsingDataCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ProfileName(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ProfilePath(LPWSTR* out) override {
    if (!out) return E_POINTER;
    *out = coTaskCopy(profileRoot(folder_) + L"\\Default");
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultDownloadFolderPath(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultDownloadFolderPath(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME) override { return E_NOTIMPL; }

private:
  static void clear(const std::wstring& folder, COREWEBVIEW2_BROWSING_DATA_KINDS kinds) {
    const std::wstring root = profileRoot(folder) + L"\\";
    auto has = [kinds](int k) { return (kinds & k) != 0; };
    const bool allSite = has(COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_SITE) || has(COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_PROFILE);
    const bool dom = allSite || has(COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_DOM_STORAGE);
    if (has(COREWEBVIEW2_BROWSING_DATA_KINDS_DISK_CACHE) || has(COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_PROFILE))
      for (const wchar_t* part : {L"Default\\Cache", L"Default\\Code Cache", L"Default\\GPUCache"}) removeTree(root + part);
    if (dom || has(COREWEBVIEW2_BROWSING_DATA_KINDS_CACHE_STORAGE)) removeTree(root + L"Default\\Service Worker\\CacheStorage");
    if (dom || has(COREWEBVIEW2_BROWSING_DATA_KINDS_LOCAL_STORAGE)) removeTree(root + L"Default\\Local Storage");
    if (dom || has(COREWEBVIEW2_BROWSING_DATA_KINDS_INDEXED_DB)) removeTree(root + L"Default\\IndexedDB");
    if (allSite || has(COREWEBVIEW2_BROWSING_DATA_KINDS_COOKIES)) DeleteFileW((root + L"Default\\Cookies").c_str());
  }

  std::wstring folder_;
};

}  // namespace

nlohmann::ordered_json profileParts(const std::wstring& userDataFolder) {
  nlohmann::ordered_json found = nlohmann::ordered_json::array();
  for (const wchar_t* part : kParts) {
    std::wstring path = profileRoot(userDataFolder) + L"\\" + part;
    if (path.back() == L'\\') path.pop_back();
    if (exists(path)) found.push_back(utf8(part));
  }
  return found;
}

void seedProfile(const std::wstring& userDataFolder) {
  if (userDataFolder.empty()) return;
  for (const wchar_t* part : kParts) {
    std::wstring path = profileRoot(userDataFolder) + L"\\" + part;
    if (path.back() == L'\\') {
      makeFolders(path.substr(0, path.size() - 1));
      makeFile(path + L"data_0");
    } else {
      makeFolders(path.substr(0, path.rfind(L'\\')));
      makeFile(path);
    }
  }
}

// The browser's processes keep the user data folder's files in use until they have exited; the
// reference names BrowserProcessExited as the moment a host may clean up or remove the folder:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment5#add_browserprocessexited
// Assumed: one open file without delete sharing stands for that hold.
HANDLE holdProfile(const std::wstring& userDataFolder) {
  if (userDataFolder.empty()) return INVALID_HANDLE_VALUE;
  makeFolders(profileRoot(userDataFolder));
  return CreateFileW((profileRoot(userDataFolder) + L"\\lockfile").c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool browserArgsConflict(const std::wstring& userDataFolder, const std::wstring& args) {
  auto at = running().find(folderKey(userDataFolder));
  if (at == running().end()) return false;
  for (const std::wstring& other : at->second)
    if (other != args) return true;
  return false;
}

void noteBrowserStarted(const std::wstring& userDataFolder, const std::wstring& args) {
  running()[folderKey(userDataFolder)].insert(args);
}

void noteBrowserEnded(const std::wstring& userDataFolder, const std::wstring& args) {
  auto at = running().find(folderKey(userDataFolder));
  if (at == running().end()) return;
  if (auto one = at->second.find(args); one != at->second.end()) at->second.erase(one);
  if (at->second.empty()) running().erase(at);
}

ComPtr<ICoreWebView2Profile> newProfile(const std::wstring& userDataFolder) {
  return adopt<ICoreWebView2Profile>(new profile(userDataFolder));
}

}  // namespace standin
