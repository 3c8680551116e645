// The preferences file on disk.
#include "ground/diag.h"
#include "ground/fs.h"
#include "shell/shell.h"

namespace qm {

// A file that could not be read and one that decodes to nothing both end as default preferences,
// so callers need no error path.
shellPrefs readPrefsFile(const std::string& path) {
  const std::optional<std::string> bytes = readFileBounded(path, maxPrefsFileSize);
  return bytes ? decodePrefs(*bytes) : shellPrefs{};
}

bool writePrefsFile(const std::string& path, const shellPrefs& prefs) {
  return writeFileAtomically(path, encodePrefs(prefs));
}

void appShell::savePrefs() {
  // A failed write is only logged; the new values stay in memory for the next save.
  if (!writePrefsFile(prefsPath, prefs)) logEvent("prefsWriteFailed", {{"path", prefsPath}, {"error", hexCode(GetLastError())}});
}

void appShell::rememberFull(bool on) {
  if (prefs.Full == on) return;
  prefs.Full = on;
  savePrefs();
}

}  // namespace qm
