#include "launch/signed_download.h"

namespace qm {

std::string_view describe(downloadRefusal reason) {
  switch (reason) {
    case downloadRefusal::transferFailed: return "the transfer failed or was too large";
    case downloadRefusal::cannotHold: return "the downloaded file could not be held";
    case downloadRefusal::badSize: return "the file's size is outside its bounds";
    case downloadRefusal::badHash: return "the file's SHA-256 differs from the published one";
    case downloadRefusal::badSignature: return "the file is not signed by the expected publisher";
    case downloadRefusal::revoked: return "the file's signing certificate is revoked";
  }
  return "refused";
}

std::optional<signatureProblem> trustProblem(std::uint32_t result, bool checkRevocation) {
  if (result == 0 || (checkRevocation && result == revocationOffline)) return std::nullopt;
  return result == certificateRevoked ? signatureProblem::revoked : signatureProblem::notTrusted;
}

bool signerMatches(const signerNames& found, const requiredSigner& expected) {
  if (expected.exact) {
    return !expected.exact->subject.empty() && !expected.exact->issuer.empty() &&
           found.subject == expected.exact->subject && found.issuer == expected.exact->issuer;
  }
  return !expected.name.empty() && found.name == expected.name;
}

downloadOutcome fetchSigned(downloadOps& ops, const signedDownload& what, const std::string& path) {
  if (!ops.download(what.address, path, what.maxSize)) return downloadRefusal::transferFailed;
  std::unique_ptr<heldFile> file = ops.holdFile(path);
  if (!file) return downloadRefusal::cannotHold;
  const auto size = file->size();
  if (!size || *size < what.minSize || *size > what.maxSize) return downloadRefusal::badSize;
  if (what.sha256 && file->sha256() != what.sha256) return downloadRefusal::badHash;
  const signatureCheck signature = file->signature(what.signer.exact.has_value());
  if (const auto* problem = std::get_if<signatureProblem>(&signature))
    return *problem == signatureProblem::revoked ? downloadRefusal::revoked : downloadRefusal::badSignature;
  if (!signerMatches(std::get<signerNames>(signature), what.signer)) return downloadRefusal::badSignature;
  return file;
}

}  // namespace qm
