#include "launch/provision.h"

#include "i18n/messages.h"
#include "launch/settings.h"
#include "text/cmdline.h"

namespace qm {

std::string installerPath(std::string_view tempFolder) {
  std::string path(tempFolder);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + std::string(installerName);
}

bool downloadVerified(provisionOps& ops, std::string_view address, const std::string& path) {
  // A leftover from an earlier start must not be mistaken for this download; if it cannot be
  // removed, the download's own result decides.
  ops.deleteFile(path);
  if (!ops.download(address, path)) return false;
  const auto size = ops.fileSize(path);
  if (!size || *size < minInstallerSize) return false;
  if (!ops.signedBy(path, expectedSigner)) {
    ops.deleteFile(path);
    return false;
  }
  return true;
}

bool installWebView2(provisionOps& ops) {
  const std::string temp = ops.tempFolder();
  if (temp.empty()) return false;
  const std::string path = installerPath(temp);
  if (!downloadVerified(ops, bootstrapperLink, path)) return false;
  const auto status = ops.runAndWait(path, joinCommandLine({path, std::string(installerArg)}));
  if (!status || *status != 0) return false;
  return ops.runtimePresent();
}

bool ensureWebView2(provisionOps& ops) {
  if (ops.runtimePresent()) return true;
  if (ops.messageBox(tr("wv2Need"), productName, consentBoxFlags) != buttonYes) return false;
  if (installWebView2(ops)) return true;
  if (ops.messageBox(tr("wv2Fail"), productName, failureBoxFlags) == buttonYes) ops.openExternal(webview2DownloadPage);
  return false;
}

}  // namespace qm
