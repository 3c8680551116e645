#include "launch/provision.h"

#include "ground/fs.h"
#include "ground/identity.h"
#include "ground/scope.h"
#include "i18n/messages.h"
#include "text/cmdline.h"

namespace qm {

std::string installerPath(std::string_view folder) { return joinPath(folder, installerName); }

bool downloadAndRun(provisionOps& ops, std::string_view address) {
  // A folder nobody else knows of: nothing can be waiting at the path, and nothing stays behind.
  const std::string folder = ops.makeFolder();
  if (folder.empty()) return false;
  const scopeExit removeFolder([&] { ops.removeFolder(folder); });

  const std::string path = installerPath(folder);
  const signedDownload bootstrapper{std::string(address), minInstallerSize, maxBootstrapperSize,
                                    requiredSigner{std::string(expectedSigner), std::nullopt}, std::nullopt};
  // Held from before the checks until the installer has ended (and let go before the folder
  // is removed), so the file that runs is the file that was checked.
  const downloadOutcome fetched = fetchSigned(ops, bootstrapper, path);
  if (!std::holds_alternative<std::unique_ptr<heldFile>>(fetched)) return false;
  const auto status = ops.runAndWait(path, joinCommandLine({path, std::string(installerArg)}));
  return status && *status == 0;
}

bool installWebView2(provisionOps& ops) { return downloadAndRun(ops, bootstrapperLink) && ops.runtimePresent(); }

bool ensureWebView2(provisionOps& ops) {
  if (ops.runtimePresent()) return true;
  if (ops.messageBox(tr("wv2Need"), productName, consentBoxFlags) != buttonYes) return false;
  if (installWebView2(ops)) return true;
  if (ops.messageBox(tr("wv2Fail"), productName, failureBoxFlags) == buttonYes) ops.openExternal(webview2DownloadPage);
  return false;
}

}  // namespace qm
