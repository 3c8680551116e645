// The system side of the signed-download chain: the transfer into a file held from its first
// byte, the hold, the hash and the Authenticode check through the held handle.
#include <windows.h>
#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "ground/diag.h"
#include "ground/handle_win.h"
#include "ground/sha256_win.h"
#include "ground/system_win.h"
#include "launch/http.h"
#include "launch/signed_download.h"
#include "text/utf.h"

namespace qm {
namespace {

// The signature check's libraries, held for one check and let go after it, so that a check every
// few hours need keep nothing of them in between (with what they bring in and set up, the
// system's root certificates among it). Wine's wintrust takes references to itself that it never
// lets go, so there they stay loaded all the same.
struct trustLibraries {
  systemLibrary wintrust{L"wintrust.dll"};
  systemLibrary crypt32{L"crypt32.dll"};
  decltype(WinVerifyTrust)* verify = wintrust.function<decltype(WinVerifyTrust)>("WinVerifyTrust");
  decltype(WTHelperProvDataFromStateData)* provData =
      wintrust.function<decltype(WTHelperProvDataFromStateData)>("WTHelperProvDataFromStateData");
  decltype(WTHelperGetProvSignerFromChain)* signerAt =
      wintrust.function<decltype(WTHelperGetProvSignerFromChain)>("WTHelperGetProvSignerFromChain");
  decltype(CertGetNameStringW)* nameOf = crypt32.function<decltype(CertGetNameStringW)>("CertGetNameStringW");
};

// One of a certificate's names through CertGetNameStringW: type and flags as it takes them.
std::string certificateName(const trustLibraries& api, PCCERT_CONTEXT cert, DWORD type, DWORD flags,
                            void* typeParameter) {
  if (!api.nameOf) return {};
  DWORD n = api.nameOf(cert, type, flags, typeParameter, nullptr, 0);
  if (n <= 1) return {};
  std::wstring name(n, L'\0');
  n = api.nameOf(cert, type, flags, typeParameter, name.data(), n);
  return n > 1 ? toUtf8(name.c_str(), n - 1) : std::string();
}

// The names of the certificate that signed the file whose trust state this is.
std::optional<signerNames> signerOf(const trustLibraries& api, HANDLE state) {
  if (!api.provData || !api.signerAt) return std::nullopt;
  CRYPT_PROVIDER_DATA* data = api.provData(state);
  CRYPT_PROVIDER_SGNR* signer = data ? api.signerAt(data, 0, FALSE, 0) : nullptr;
  if (!signer || signer->csCertChain == 0 || !signer->pasCertChain || !signer->pasCertChain[0].pCert) {
    return std::nullopt;
  }
  PCCERT_CONTEXT cert = signer->pasCertChain[0].pCert;
  DWORD x500 = CERT_X500_NAME_STR;
  signerNames names{certificateName(api, cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr),
                    certificateName(api, cert, CERT_NAME_RDN_TYPE, 0, &x500),
                    certificateName(api, cert, CERT_NAME_RDN_TYPE, CERT_NAME_ISSUER_FLAG, &x500)};
  if (names.name.empty() || names.subject.empty() || names.issuer.empty()) return std::nullopt;
  return names;
}

// Through the handle when there is one, so the bytes checked are the bytes held. With
// revocation, the whole chain but its root is checked online (trustProblem says what passes).
signatureCheck verifySignature(const std::wstring& path, HANDLE file, bool checkRevocation) {
  const trustLibraries api;
  if (!api.verify) return signatureProblem::notTrusted;
  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = path.c_str();
  fileInfo.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = checkRevocation ? WTD_REVOKE_WHOLECHAIN : WTD_REVOKE_NONE;
  data.dwProvFlags = checkRevocation ? WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT : WTD_REVOCATION_CHECK_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const HWND noUi = static_cast<HWND>(INVALID_HANDLE_VALUE);
  const auto result = std::uint32_t(api.verify(noUi, &action, &data));
  signatureCheck outcome = signatureProblem::notTrusted;
  if (const auto problem = trustProblem(result, checkRevocation)) {
    outcome = *problem;
    note("signature", result);
  } else {
    if (result != 0) note("signature", "revocation server offline");
    if (auto names = signerOf(api, data.hWVTStateData)) outcome = std::move(*names);
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;  // the trust state goes before its libraries
  api.verify(noUi, &action, &data);
  return outcome;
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

  std::optional<sha256Digest> sha256() override { return sha256Of(file_.get()); }

  signatureCheck signature(bool checkRevocation) override {
    return verifySignature(path_, file_.get(), checkRevocation);
  }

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

std::optional<signerNames> programSigner(const std::string& path) {
  signatureCheck check = verifySignature(toWide(path), nullptr, false);
  if (auto* names = std::get_if<signerNames>(&check)) return std::move(*names);
  return std::nullopt;
}

}  // namespace qm
