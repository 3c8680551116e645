// The system side of runtime provisioning: the loader's presence test, the private folder and
// the installer run; the download and its checks are the signed-download chain's.
#include <windows.h>
#include <bcrypt.h>

#include <WebView2.h>

#include "ground/child.h"
#include "ground/fs.h"
#include "ground/handle_win.h"
#include "ground/identity.h"
#include "ground/msgbox.h"
#include "ground/open_external.h"
#include "ground/system_win.h"
#include "launch/provision.h"
#include "text/utf.h"
#include "webview/diag_win.h"

namespace qm {
namespace {

class windowsOps final : public provisionOps {
public:
  bool runtimePresent() override { return !availableRuntimeVersion().empty(); }

  int messageBox(std::string_view text, std::string_view caption, unsigned flags) override {
    return qm::messageBox(text, caption, flags);
  }

  // The program's prefix and 128 random bits in hexadecimal. The folder stays open, shared for reading
  // and writing but not deleting, so that it cannot be renamed and the installer's path keeps
  // naming the held file.
  std::string makeFolder() override {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(DWORD(std::size(temp)), temp);
    auto random = systemFunction<decltype(BCryptGenRandom)>(L"bcrypt.dll", "BCryptGenRandom");
    if (n == 0 || n >= std::size(temp) || !random) return {};
    for (int attempt = 0; attempt < 4; ++attempt) {
      unsigned char bytes[16];
      if (random(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return {};
      std::string path = toUtf8(temp, n) + std::string(tempFolderPrefix);
      for (unsigned char b : bytes) {
        path += "0123456789abcdef"[b >> 4];
        path += "0123456789abcdef"[b & 0xF];
      }
      if (CreateDirectoryW(u16(path), nullptr)) {
        folder_.reset(CreateFileW(u16(path), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return path;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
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
