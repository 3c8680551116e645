#pragma once
// One chain for every program this one downloads and runs: fetch into a path, hold the file so
// that nobody can change it, then check its size, hash and signer on the held file. The runtime
// provisioning and the updater describe what they want as a value and get the held file, or the
// reason it was refused.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qm {

using sha256Digest = std::array<std::uint8_t, 32>;

// Who signed a file, by its signing certificate: the subject's simple name ("Microsoft
// Corporation"), and the whole subject and issuer names as the system writes them
// ("CN=Pelmar Games, O=Pelmar Games, C=TH").
struct signerNames {
  std::string name, subject, issuer;
  bool operator==(const signerNames&) const = default;
};

// Why a signature was not accepted.
enum class signatureProblem { notTrusted, revoked };

// A verified signature's signer, or why it is refused.
using signatureCheck = std::variant<signerNames, signatureProblem>;

// What the system's signature check (WinVerifyTrust) answered means: nothing for a signature
// to accept, else why not. Asked to check revocation, a revocation server that could not be
// reached (CRYPT_E_REVOCATION_OFFLINE) lets the file pass, so that a player behind a firewall
// still updates; any other failure to check refuses it, and a revoked certificate always does.
std::optional<signatureProblem> trustProblem(std::uint32_t result, bool checkRevocation);
inline constexpr std::uint32_t revocationOffline = 0x80092013;  // CRYPT_E_REVOCATION_OFFLINE
inline constexpr std::uint32_t certificateRevoked = 0x800B010C;  // CERT_E_REVOKED

// A downloaded file, opened so that nobody can write, rename or delete it until this is
// destroyed: what is checked is what runs.
class heldFile {
public:
  virtual ~heldFile() = default;
  virtual std::optional<std::uint64_t> size() = 0;
  virtual std::optional<sha256Digest> sha256() = 0;
  // The Authenticode signature and its chain, checked for revocation too when asked (a
  // revocation server that cannot be reached is let pass: only a certificate known to be
  // revoked is refused).
  virtual signatureCheck signature(bool checkRevocation) = 0;
};

// The transfer and the hold, over which the chain runs. Paths are UTF-8.
class downloadOps {
public:
  virtual ~downloadOps() = default;
  // Writes what address answers into a new file at path: true only when the whole answer
  // arrived and it was at most maxBytes long.
  virtual bool download(std::string_view address, const std::string& path, std::uint64_t maxBytes) = 0;
  // The file at path, held; null when it cannot be opened.
  virtual std::unique_ptr<heldFile> holdFile(const std::string& path) = 0;
};

// Whom a file must be signed by: a certificate with this subject name (the runtime's
// bootstrapper, as the WebView2 provisioning names it), or, when exact is set, a certificate
// with this whole subject from this issuer, checked for revocation (our own installers).
struct requiredSigner {
  std::string name;
  std::optional<signerNames> exact;
};

// Whether the signer found is the one expected.
bool signerMatches(const signerNames& found, const requiredSigner& expected);

// What to fetch and what it must be.
struct signedDownload {
  std::string address;
  std::uint64_t minSize = 1, maxSize = 0;  // both inclusive
  requiredSigner signer;
  std::optional<sha256Digest> sha256;      // when the publisher named it
};

enum class downloadRefusal { transferFailed, cannotHold, badSize, badHash, badSignature, revoked };

// A short English text for the log.
std::string_view describe(downloadRefusal reason);

using downloadOutcome = std::variant<std::unique_ptr<heldFile>, downloadRefusal>;

// Downloads into path and checks the held file in the order size, hash, signature; the file
// stays held in the outcome until the caller has started it.
downloadOutcome fetchSigned(downloadOps& ops, const signedDownload& what, const std::string& path);

#ifdef _WIN32
// The system's transfer (WinHTTP, on the calling thread) and hold.
downloadOps& systemDownloadOps();
// Who signed the file at path, when its signature verifies (revocation is not asked about: this
// names the publisher, it does not decide whether to run the file).
std::optional<signerNames> programSigner(const std::string& path);
#endif

}  // namespace qm
