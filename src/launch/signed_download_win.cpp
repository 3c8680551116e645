// The system side of the signed-download chain: the transfer into a file held from its first
// byte, the hold, the hash and the Authenticode check through the held handle.
#include <windows.h>
#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "ground/handle_win.h"
#include "ground/system_win.h"
#include "launch/http.h"
#include "launch/signed_download.h"
#include "text/utf.h"

namespace qm {
namespace {

// The subject of the certificate that signed the file whose trust state this is.
std::string signerName(const systemLibrary& wintrust, HANDLE state) {
  auto provData = wintrust.function<decltype(WTHelperProvDataFromStateData)>("WTHelperProvDataFromStateData");
  auto signerOf = wintrust.function<decltype(WTHelperGetProvSignerFromChain)>("WTHelperGetProvSignerFromChain");
  const systemLibrary crypt32(L"crypt32.dll");
  auto nameOf = crypt32.function<decltype(CertGetNameStringW)>("CertGetNameStringW");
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

// Through the handle when there is one, so the bytes checked are the bytes held. Revocation is
// not checked: the chain and the signer are, and an online revocation check would fail wherever
// the certificate authority's servers cannot be reached. The libraries are let go afterwards: the
// updater's worker checks rarely, and they bring in a few megabytes of others.
std::optional<std::string> trustedSigner(const std::wstring& path, HANDLE file) {
  const systemLibrary wintrust(L"wintrust.dll");
  auto verify = wintrust.function<decltype(WinVerifyTrust)>("WinVerifyTrust");
  if (!verify) return std::nullopt;
  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = path.c_str();
  fileInfo.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const HWND noUi = static_cast<HWND>(INVALID_HANDLE_VALUE);
  std::optional<std::string> signer;
  if (verify(noUi, &action, &data) == 0) signer = signerName(wintrust, data.hWVTStateData);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  verify(noUi, &action, &data);
  if (signer && signer->empty()) signer.reset();
  return signer;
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

  std::optional<sha256Digest> sha256() override {
    auto open = systemFunction<decltype(BCryptOpenAlgorithmProvider)>(L"bcrypt.dll", "BCryptOpenAlgorithmProvider");
    auto create = systemFunction<decltype(BCryptCreateHash)>(L"bcrypt.dll", "BCryptCreateHash");
    auto hashData = systemFunction<decltype(BCryptHashData)>(L"bcrypt.dll", "BCryptHashData");
    auto finish = systemFunction<decltype(BCryptFinishHash)>(L"bcrypt.dll", "BCryptFinishHash");
    auto destroy = systemFunction<decltype(BCryptDestroyHash)>(L"bcrypt.dll", "BCryptDestroyHash");
    auto close = systemFunction<decltype(BCryptCloseAlgorithmProvider)>(L"bcrypt.dll", "BCryptCloseAlgorithmProvider");
    if (!open || !create || !hashData || !finish || !destroy || !close) return std::nullopt;
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (open(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return std::nullopt;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::optional<sha256Digest> digest;
    if (create(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
      LARGE_INTEGER start{};
      bool ok = SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN);
      unsigned char piece[65536];
      DWORD got = 0;
      while (ok && (ok = ReadFile(file_.get(), piece, sizeof piece, &got, nullptr)) && got > 0) {
        ok = hashData(hash, piece, got, 0) == 0;
      }
      sha256Digest d{};
      if (ok && finish(hash, d.data(), ULONG(d.size()), 0) == 0) digest = d;
      destroy(hash);
    }
    close(alg, 0);
    return digest;
  }

  bool signedBy(std::string_view signer) override { return trustedSigner(path_, file_.get()) == signer; }

private:
  uniqueFile file_;
  std::wstring path_;
};

class windowsDownloadOps final : public downloadOps {
public:
  // A new file, shared for reading only from its first byte: nobody else writes into it, renames
  // or deletes it while it arrives. A failed or oversized transfer deletes what arrived.
  bool download(std::string_view address, const std::string& path, std::uint64_t maxBytes) override {
    const std::wstring name = toWide(path);
    uniqueFile out(CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr));
    if (!out) return false;
    const auto from = httpGet(address, maxBytes, [&](std::string_view piece) {
      DWORD written = 0;
      return WriteFile(out.get(), piece.data(), DWORD(piece.size()), &written, nullptr) && written == piece.size();
    });
    out.reset();
    if (!from) DeleteFileW(name.c_str());
    return from.has_value();
  }

  std::unique_ptr<heldFile> holdFile(const std::string& path) override {
    std::wstring name = toWide(path);
    if (name.empty()) return nullptr;
    uniqueFile file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return nullptr;
    return std::make_unique<windowsHeldFile>(std::move(file), std::move(name));
  }
};

}  // namespace

downloadOps& systemDownloadOps() {
  static windowsDownloadOps ops;
  return ops;
}

std::optional<std::string> programSigner(const std::string& path) {
  return trustedSigner(toWide(path), nullptr);
}

}  // namespace qm
