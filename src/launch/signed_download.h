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

// A downloaded file, opened so that nobody can write, rename or delete it until this is
// destroyed: what is checked is what runs.
class heldFile {
public:
  virtual ~heldFile() = default;
  virtual std::optional<std::uint64_t> size() = 0;
  virtual std::optional<sha256Digest> sha256() = 0;
  // The Authenticode signature and its chain verify, and the signing certificate's subject is signer.
  virtual bool signedBy(std::string_view signer) = 0;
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

// What to fetch and what it must be.
struct signedDownload {
  std::string address;
  std::uint64_t minSize = 1, maxSize = 0;  // both inclusive
  std::string signer;                      // the signing certificate's subject
  std::optional<sha256Digest> sha256;      // when the publisher named it
};

enum class downloadRefusal { transferFailed, cannotHold, badSize, badHash, badSignature };

// A short English text for the log.
std::string_view describe(downloadRefusal reason);

using downloadOutcome = std::variant<std::unique_ptr<heldFile>, downloadRefusal>;

// Downloads into path and checks the held file in the order size, hash, signature; the file
// stays held in the outcome until the caller has started it.
downloadOutcome fetchSigned(downloadOps& ops, const signedDownload& what, const std::string& path);

#ifdef _WIN32
// The system's transfer (WinHTTP, on the calling thread) and hold.
downloadOps& systemDownloadOps();
// The subject of the certificate that signed the file at path, when its signature verifies.
std::optional<std::string> programSigner(const std::string& path);
#endif

}  // namespace qm
