#include "launch/signed_download.h"

namespace qm {

std::string_view describe(downloadRefusal reason) {
  switch (reason) {
    case downloadRefusal::transferFailed: return "the transfer failed or was too large";
    case downloadRefusal::cannotHold: return "the downloaded file could not be held";
    case downloadRefusal::badSize: return "the file's size is outside its bounds";
    case downloadRefusal::badHash: return "the file's SHA-256 differs from the published one";
    case downloadRefusal::badSignature: return "the file is not signed by the expected publisher";
  }
  return "refused";
}

downloadOutcome fetchSigned(downloadOps& ops, const signedDownload& what, const std::string& path) {
  if (!ops.download(what.address, path, what.maxSize)) return downloadRefusal::transferFailed;
  std::unique_ptr<heldFile> file = ops.holdFile(path);
  if (!file) return downloadRefusal::cannotHold;
  const auto size = file->size();
  if (!size || *size < what.minSize || *size > what.maxSize) return downloadRefusal::badSize;
  if (what.sha256 && file->sha256() != what.sha256) return downloadRefusal::badHash;
  if (!file->signedBy(what.signer)) return downloadRefusal::badSignature;
  return file;
}

}  // namespace qm
