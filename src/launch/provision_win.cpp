// The system side of runtime provisioning: the loader's presence test, the download, the
// Authenticode check and the installer run.
#include <windows.h>
#include <softpub.h>
#include <urlmon.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <WebView2.h>

#include "launch/msgbox.h"
#include "launch/provision.h"
#include "page/open_external.h"
#include "text/utf.h"
#include "webview/loader.h"

namespace qm {
namespace {

std::string narrow(const wchar_t* s, std::size_t n) {
  return toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

// Libraries needed only on this rare path come from the system folder only: a stray urlmon.dll
// or wintrust.dll beside the program (in a Downloads folder, say) is never loaded.
template <class F> F* systemFunction(const wchar_t* dll, const char* name) {
  HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module ? reinterpret_cast<F*>(GetProcAddress(module, name)) : nullptr;
}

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
  return n > 1 ? narrow(name.c_str(), n - 1) : std::string();
}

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

  std::string tempFolder() override {
    wchar_t path[MAX_PATH + 1];
    DWORD n = GetTempPathW(DWORD(std::size(path)), path);
    return n == 0 || n >= std::size(path) ? std::string() : narrow(path, n);
  }

  void deleteFile(const std::string& path) override { DeleteFileW(u16(path)); }

  bool download(std::string_view address, const std::string& path) override {
    auto get = systemFunction<decltype(URLDownloadToFileW)>(L"urlmon.dll", "URLDownloadToFileW");
    if (!get) return false;
    // The transfer runs on COM; the web view host sets up this thread's apartment only later.
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    const HRESULT hr = get(nullptr, u16(address), u16(path), 0, nullptr);
    if (com) CoUninitialize();
    return hr == S_OK;
  }

  std::optional<std::uint64_t> fileSize(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(u16(path), GetFileExInfoStandard, &info)) return std::nullopt;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    return (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }

  // Revocation is not checked: the chain and the signer are, and an online revocation check
  // would fail wherever the certificate authority's servers cannot be reached.
  bool signedBy(const std::string& path, std::string_view signer) override {
    auto verify = systemFunction<decltype(WinVerifyTrust)>(L"wintrust.dll", "WinVerifyTrust");
    u16 file(path);
    if (!verify || !file.get()) return false;
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = file;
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

  std::optional<std::uint32_t> runAndWait(const std::string& path, const std::string& commandLine) override {
    u16 exe(path), cmd(commandLine);
    if (!exe.get() || !cmd.get()) return std::nullopt;
    std::wstring line(static_cast<const wchar_t*>(cmd));  // CreateProcessW may write into it
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return std::nullopt;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 1;
    if (!GetExitCodeProcess(pi.hProcess, &status)) status = 1;
    CloseHandle(pi.hProcess);
    return status;
  }

  void openExternal(std::string_view address) override { qm::openExternal(address); }
};

}  // namespace

provisionOps& systemProvisionOps() {
  static windowsOps ops;
  return ops;
}

bool webview2Installed() { return systemProvisionOps().runtimePresent(); }

bool ensureWebView2() { return ensureWebView2(systemProvisionOps()); }

}  // namespace qm
