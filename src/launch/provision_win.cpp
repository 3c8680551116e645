// The system side of runtime provisioning: the loader's presence test, the private folder and
// the installer run; the download and its checks are the signed-download chain's.
#include <windows.h>

#include "ground/child.h"
#include "ground/fs.h"
#include "ground/handle_win.h"
#include "ground/identity.h"
#include "ground/msgbox.h"
#include "ground/open_external.h"
#include "launch/provision.h"
#include "text/utf.h"
#include "webview/loader.h"

namespace qm {
namespace {

class windowsOps final : public provisionOps {
public:
  bool runtimePresent() override { return !installedRuntimeVersion().empty(); }

  int messageBox(std::string_view text, std::string_view caption, unsigned flags) override {
    return qm::messageBox(text, caption, flags);
  }

  // The program's prefix and 128 random bits in hexadecimal. The folder stays open, shared for reading
  // and writing but not deleting, so that it cannot be renamed and the installer's path keeps
  // naming the held file.
  std::string makeFolder() override {
    std::string path = makePrivateTempFolder(tempFolderPrefix);
    if (!path.empty()) {
      folder_.reset(CreateFileW(u16(path), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    }
    return path;
  }

  void removeFolder(const std::string& path) override {
    folder_.reset();
    removeTree(toWide(path));
  }

  bool download(std::string_view address, const std::string& path, std::uint64_t maxBytes) override {
    return systemDownloadOps().download(address, path, maxBytes);
  }

  std::unique_ptr<heldFile> holdFile(const std::string& path) override { return systemDownloadOps().holdFile(path); }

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
