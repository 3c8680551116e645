#include "app/start_failure.h"

#include "i18n/messages.h"

namespace qm {
namespace {

constexpr std::uint32_t kAccessDenied = 0x80070005;  // E_ACCESSDENIED: the folder cannot be created or written
constexpr std::uint32_t kDiskFull = 0x80070070;      // HRESULT_FROM_WIN32(ERROR_DISK_FULL)
constexpr std::uint32_t kHandleDiskFull = 0x80070027;  // HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL)
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE): a browser process started with other arguments
// already uses the same data folder.
constexpr std::uint32_t kFolderInUse = 0x8007139F;

std::string replaced(std::string text, std::string_view name, std::string_view value) {
  if (auto at = text.find(name); at != std::string::npos) text.replace(at, name.size(), value);
  return text;
}

}  // namespace

startFailureBox startFailure(std::uint32_t code, std::string_view folder) {
  startFailureBox box;
  if (code == kAccessDenied || code == kDiskFull || code == kHandleDiskFull) {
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
