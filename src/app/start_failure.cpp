#include "app/start_failure.h"

#include "i18n/messages.h"

namespace qm {
namespace {

// The codes the reference gives for the environment's start:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#createcorewebview2environmentwithoptions
// The data folder cannot be created, written or used: E_ACCESSDENIED,
// HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) (a file where the folder should be), E_UNEXPECTED.
constexpr std::uint32_t kAccessDenied = 0x80070005;
constexpr std::uint32_t kFileExists = 0x80070050;
constexpr std::uint32_t kUnexpected = 0x8000FFFF;
// HRESULT_FROM_WIN32(ERROR_DISK_FULL): from the environment, too many runtime versions wait for
// an update to finish; anywhere else, and ERROR_HANDLE_DISK_FULL always, the disk is full.
constexpr std::uint32_t kDiskFull = 0x80070070;
constexpr std::uint32_t kHandleDiskFull = 0x80070027;
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE): a browser process started with other arguments
// already uses the same data folder.
constexpr std::uint32_t kFolderInUse = 0x8007139F;

std::string replaced(std::string text, std::string_view name, std::string_view value) {
  if (auto at = text.find(name); at != std::string::npos) text.replace(at, name.size(), value);
  return text;
}

}  // namespace

startFailureBox startFailure(std::uint32_t code, std::string_view folder, bool fromEnvironment) {
  startFailureBox box;
  if (code == kDiskFull && fromEnvironment) {
    box.text = tr("wv2Versions");
  } else if (code == kAccessDenied || code == kFileExists || code == kUnexpected || code == kDiskFull ||
             code == kHandleDiskFull) {
    box.text = replaced(tr("wv2DataDir"), "{folder}", folder);
  } else if (code == kFolderInUse) {
    box.text = tr("wv2InUse");
  } else {
    box.text = tr("wv2Broken");
    box.offersDownload = true;
  }
  box.text += "\n\n" + replaced(tr("errorCode"), "{code}", hexCode(code));
  return box;
}

}  // namespace qm
