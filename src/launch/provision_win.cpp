// The system side of runtime provisioning: the loader's presence test, the private folder, the
// download, the held file's Authenticode check and the installer run.
#include <windows.h>
#include <bcrypt.h>
#include <softpub.h>
#include <urlmon.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <WebView2.h>

#include "ground/child.h"
#include "ground/fs.h"
#include "ground/handle_win.h"
#include "ground/identity.h"
#include "ground/msgbox.h"
#include "ground/open_external.h"
#include "ground/system_win.h"
#include "launch/provision.h"
#include "text/utf.h"
#include "webview/loader.h"

namespace qm {
namespace {

// The subject of the certificate that signed the file whose trust state this is.
std::string signerName(HANDLE state) {
  auto provData = systemFunction<decltype(WTHelperProvDataFromStateData)>(L"wintrust.dll",
                                                                          "WTHelperProvDataFromStateData");
  auto signerOf = systemFunction<decltype(WTHelperGetProvSignerFromChain)>(L"wintrust.dll",
                                                                           "WTHelperGetProvSignerFromChain");
  auto nameOf = systemFunction<decltype(CertGetNameStringW)>(L"crypt32.dll", "CertGetNameStringW");
  if (!provData || !signerOf || !nameOf) return {};
  CRYPT_PROVIDER_DATA* data = provData(state);
  CRYPT_PROVIDER_SGNR* signer = data ? signerOf(data, 0, FALSE, 0) : nullptr;
  if (!signer || signer->csCertChain == 0 || !signer->pasCertChain || !signer->pasCertChain[0].pCert) return {};
  PCCERT_CONTEXT cert = signer->pasCertChain[0].pCert;
  DWORD n = nameOf(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (n <= 1) return {};
  std::wstring name(n, L'\0');
  n = nameOf(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), n);
  return n > 1 ? toUtf8(name.c_str(), n - 1) : std::string();
}

// Opened for reading and shared for reading only: nobody can open it to write, rename or delete
// while this lives, and starting it as a program (which only reads it) still works.
class windowsHeldFile final : public heldFile {
public:
  windowsHeldFile(uniqueFile file, std::wstring path) : file_(std::move(file)), path_(std::move(path)) {}

  std::optional<std::uint64_t> size() override {
    LARGE_INTEGER n;
    if (!GetFileSizeEx(file_.get(), &n)) return std::nullopt;
    return std::uint64_t(n.QuadPart);
  }

  // Through the handle, so the bytes checked are the bytes held. Revocation is not checked: the
  // chain and the signer are, and an online revocation check would fail wherever the certificate
  // authority's servers cannot be reached.
  bool signedBy(std::string_view signer) override {
    auto verify = systemFunction<decltype(WinVerifyTrust)>(L"wintrust.dll", "WinVerifyTrust");
    if (!verify) return false;
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path_.c_str();
    fileInfo.hFile = file_.get();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const HWND noUi = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const bool trusted = verify(noUi, &action, &data) == 0 && signerName(data.hWVTStateData) == signer;
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    verify(noUi, &action, &data);
    return trusted;
  }

private:
  uniqueFile file_;
  std::wstring path_;
};

class windowsOps final : public provisionOps {
public:
  bool runtimePresent() override {
    HMODULE loader = loadWebView2Loader();
    auto version = loader ? reinterpret_cast<decltype(&GetAvailableCoreWebView2BrowserVersionString)>(
                                GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString"))
                          : nullptr;
    if (!version) return false;
    LPWSTR text = nullptr;
    const bool found = SUCCEEDED(version(nullptr, &text)) && text && *text;
    CoTaskMemFree(text);
    return found;
  }

  int messageBox(std::string_view text, std::string_view caption, unsigned flags) override {
    return qm::messageBox(text, caption, flags);
  }

  // The program's prefix and 128 random bits in hexadecimal. The folder stays open, shared for reading
  // and writing but not deleting, so that it cannot be renamed and the installer's path keeps
  // naming the held file.
  std::string makeFolder() override {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(DWORD(std::size(temp)), temp);
    auto random = systemFunction<decltype(BCryptGenRandom)>(L"bcrypt.dll", "BCryptGenRandom");
    if (n == 0 || n >= std::size(temp) || !random) return {};
    for (int attempt = 0; attempt < 4; ++attempt) {
      unsigned char bytes[16];
      if (random(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return {};
      std::string path = toUtf8(temp, n) + std::string(tempFolderPrefix);
      for (unsigned char b : bytes) {
        path += "0123456789abcdef"[b >> 4];
        path += "0123456789abcdef"[b & 0xF];
      }
      if (CreateDirectoryW(u16(path), nullptr)) {
        folder_.reset(CreateFileW(u16(path), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return path;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
  }

  void removeFolder(const std::string& path) override {
    folder_.reset();
    removeTree(toWide(path));
  }

  bool download(std::string_view address, const std::string& path) override {
    auto get = systemFunction<decltype(URLDownloadToFileW)>(L"urlmon.dll", "URLDownloadToFileW");
    if (!get) return false;
    // The transfer runs on COM; the web view host sets up this thread's apartment only later.
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    const HRESULT hr = get(nullptr, u16(address), u16(path), 0, nullptr);
    if (com) CoUninitialize();
    return hr == S_OK;
  }

  std::unique_ptr<heldFile> holdFile(const std::string& path) override {
    std::wstring name = toWide(path);
    if (name.empty()) return nullptr;
    uniqueFile file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return nullptr;
    return std::make_unique<windowsHeldFile>(std::move(file), std::move(name));
  }

  std::optional<std::uint32_t> runAndWait(const std::string& path, const std::string& commandLine) override {
    return runChild(path, commandLine);
  }

  void openExternal(std::string_view address) override { qm::openExternal(address); }

private:
  uniqueFile folder_;
};

}  // namespace

provisionOps& systemProvisionOps() {
  static windowsOps ops;
  return ops;
}

bool webview2Installed() { return systemProvisionOps().runtimePresent(); }

bool ensureWebView2() { return ensureWebView2(systemProvisionOps()); }

}  // namespace qm
