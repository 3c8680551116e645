// The browser's profile on disk and the profile object: a few of the runtime's files, held open
// while a browser runs (or by another program for a while), and ClearBrowsingData.
#include <utility>

#include <cwchar>

#include "standin.h"
#include "text/utf.h"

namespace standin {
namespace {

// Parts of a Chromium profile as the runtime lays it out under EBWebView: caches, the pages'
// storage and cookies. Folders end in a separator; each folder gets one file of its own.
constexpr const wchar_t* kParts[] = {
    L"Default\\Cache\\",         L"Default\\Code Cache\\",          L"Default\\GPUCache\\",
    L"Default\\Service Worker\\CacheStorage\\", L"Default\\Service Worker\\ScriptCache\\",
    L"Default\\Service Worker\\Database\\", L"Default\\Local Storage\\", L"Default\\IndexedDB\\",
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

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2profile2#clearbrowsingdata
// The stand-in logs the kinds asked for and removes the parts they name. "If the WebView object
// is closed before the clear browsing data operation has completed, the handler will be
// released, but not invoked." With QM_STANDIN_CLEAR_DATA=hang it never completes (the runtime is
// reported to do so at times); with no-service-workers it is a runtime older than that kind,
// which refuses a mask holding it with E_INVALIDARG (assumed: the reference does not say how an
// older runtime answers a kind it does not know).
// The reference names the kinds' hierarchy: all profile > all site > all DOM storage.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_browsing_data_kinds
class profile : public qm::comObject<ICoreWebView2Profile2> {
public:
  profile(std::wstring userDataFolder, std::shared_ptr<bool> viewOpen)
      : folder_(std::move(userDataFolder)), viewOpen_(std::move(viewOpen)) {}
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
    const std::wstring mode = envVar(L"QM_STANDIN_CLEAR_DATA").value_or(L"");
    const bool refused = mode == L"no-service-workers" && (kinds & COREWEBVIEW2_BROWSING_DATA_KINDS_SERVICE_WORKERS);
    logLine({{"call", "ClearBrowsingData"}, {"kinds", static_cast<unsigned>(kinds)}, {"refused", refused}});
    if (!handler) return E_POINTER;
    if (refused) return E_INVALIDARG;
    if (!*viewOpen_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (mode == L"hang") return S_OK;
    later("clearData", [h = hold(handler), kinds, folder = folder_, open = viewOpen_] {
      if (!*open) {
        logLine({{"call", "ClearBrowsingDataDropped"}});
        return;
      }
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
    if (has(COREWEBVIEW2_BROWSING_DATA_KINDS_SERVICE_WORKERS) || has(COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_PROFILE))
      for (const wchar_t* part : {L"Default\\Service Worker\\ScriptCache", L"Default\\Service Worker\\Database"})
        removeTree(root + part);
    if (dom || has(COREWEBVIEW2_BROWSING_DATA_KINDS_LOCAL_STORAGE)) removeTree(root + L"Default\\Local Storage");
    if (dom || has(COREWEBVIEW2_BROWSING_DATA_KINDS_INDEXED_DB)) removeTree(root + L"Default\\IndexedDB");
    if (allSite || has(COREWEBVIEW2_BROWSING_DATA_KINDS_COOKIES)) DeleteFileW((root + L"Default\\Cookies").c_str());
  }

  std::wstring folder_;
  std::shared_ptr<bool> viewOpen_;
};

std::wstring readText(HANDLE f) {
  char bytes[4096];
  DWORD n = 0;
  if (!ReadFile(f, bytes, sizeof bytes, &n, nullptr)) return {};
  std::u16string text = qm::toUtf16(std::string_view(bytes, n));
  return std::wstring(text.begin(), text.end());
}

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

std::wstring lockfileOf(const std::wstring& userDataFolder) { return profileRoot(userDataFolder) + L"\\lockfile"; }

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment5#add_browserprocessexited
// BrowserProcessExited comes "after all resources have been released (including the user data
// folder)": until then the folder is held.
HANDLE holdProfile(const std::wstring& userDataFolder, const std::wstring& args) {
  if (userDataFolder.empty()) return INVALID_HANDLE_VALUE;
  makeFolders(profileRoot(userDataFolder));
  HANDLE f = CreateFileW(lockfileOf(userDataFolder).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return f;
  const std::string text = utf8(args);
  DWORD n = 0;
  SetFilePointer(f, 0, nullptr, FILE_BEGIN);
  WriteFile(f, text.data(), DWORD(text.size()), &n, nullptr);
  SetEndOfFile(f);
  return f;
}

// A lockfile that cannot be opened for deletion is held; its text names the holder's arguments.
std::optional<std::wstring> heldElsewhere(const std::wstring& userDataFolder) {
  const std::wstring lockfile = lockfileOf(userDataFolder);
  HANDLE free = CreateFileW(lockfile.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (free != INVALID_HANDLE_VALUE) {
    CloseHandle(free);
    return std::nullopt;
  }
  if (GetLastError() != ERROR_SHARING_VIOLATION) return std::nullopt;
  HANDLE f = CreateFileW(lockfile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return std::wstring();
  std::wstring args = readText(f);
  CloseHandle(f);
  return args;
}

// Assumed, where the reference is silent: such a program opens the file without delete sharing.
// The hold is taken before the browser's end is reported and let go on a pool thread, whatever
// the program's own thread is doing.
void holdLikeAScanner(const std::wstring& userDataFolder) {
  const std::optional<std::wstring> spec = envVar(L"QM_STANDIN_HOLD");
  const size_t cut = spec ? spec->rfind(L';') : std::wstring::npos;
  if (userDataFolder.empty() || cut == std::wstring::npos) return;
  const std::wstring path = profileRoot(userDataFolder) + L"\\" + spec->substr(0, cut);
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  logLine({{"call", "fileHeld"}, {"path", utf8(path)}, {"held", f != INVALID_HANDLE_VALUE}});
  if (f == INVALID_HANDLE_VALUE) return;
  HANDLE timer = nullptr;
  if (!CreateTimerQueueTimer(&timer, nullptr, [](void* file, BOOLEAN) { CloseHandle(file); }, f,
                             DWORD(std::wcstoul(spec->c_str() + cut + 1, nullptr, 10)), 0, WT_EXECUTEONLYONCE))
    CloseHandle(f);
}

ComPtr<ICoreWebView2Profile> newProfile(const std::wstring& userDataFolder, std::shared_ptr<bool> viewOpen) {
  return adopt<ICoreWebView2Profile>(new profile(userDataFolder, std::move(viewOpen)));
}

}  // namespace standin
