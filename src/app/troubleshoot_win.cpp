#include "app/troubleshoot_win.h"

#include "app/notifications_win.h"
#include "app/settings.h"
#include "ground/diag.h"
#include "ground/fs.h"
#include "ground/identity.h"
#include "ground/msgbox.h"
#include "i18n/messages.h"
#include "text/utf.h"

namespace qm {
namespace {

// Removes the folders; true when none of them is left (one held open by another process stays).
bool removeFolders(const std::vector<std::string>& folders) {
  bool gone = true;
  for (const std::string& folder : folders) {
    const std::wstring wide = toWide(folder);
    if (!folderOrLinkAt(wide)) continue;
    removeTree(wide);
    if (folderOrLinkAt(wide)) gone = false;
  }
  logEvent("removeFolders", {{"count", std::to_string(folders.size())}, {"gone", gone ? "yes" : "no"}});
  return gone;
}

void leaveMarker(const std::string& dataDir, std::string_view name) {
  QM_NOTE_BOOL(writeFileAtomically(joinPath(dataDir, name), ""));
}

// The marker's work, done when the marker is there; the marker goes once the work is done.
void finishPending(const std::string& dataDir, std::string_view name, const std::vector<std::string>& folders) {
  const std::wstring marker = toWide(joinPath(dataDir, name));
  if (GetFileAttributesW(marker.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  logEvent("pending", {{"work", std::string(name)}});
  if (removeFolders(folders)) QM_NOTE_BOOL(DeleteFileW(marker.c_str()));
}

void setBrowserArgs(bool safeGraphics) {
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", u16(browserArgs(safeGraphics)));
}

}  // namespace

void finishPendingRemovals(const std::string& dataDir) {
  finishPending(dataDir, resetPendingName, {profileFolderIn(dataDir)});
  finishPending(dataDir, clearCachePendingName, cacheFoldersIn(dataDir));
}

troubleshooting::troubleshooting(view& v, appShell& shell, std::string dataDir, bool safeGraphics,
                                 std::function<void()> saveDiagnostics)
    : view_(v),
      shell_(shell),
      dataDir_(std::move(dataDir)),
      safeGraphics_(safeGraphics),
      saveDiagnostics_(std::move(saveDiagnostics)) {
  if (shell_.prefs.Muted) view_.setMuted(true);
  view_.onGpuFailure([this] { gpuFailed(); });
}

void troubleshooting::run(UINT command) {
  logEvent("troubleshoot", {{"command", hexCode(command)}});
  switch (command) {
    case cmdBackToGame: view_.goHome(); break;
    case cmdClearCache: clearCache(); break;
    case cmdResetData: resetData(); break;
    case cmdSafeGraphics: setSafeGraphics(!safeGraphics_); break;
    case cmdMute: toggleMute(); break;
    case cmdSaveDiagnostics: saveDiagnostics_(); break;
    default: break;
  }
}

bool troubleshooting::checked(UINT command) const {
  if (command == cmdSafeGraphics) return safeGraphics_;
  if (command == cmdMute) return shell_.prefs.Muted;
  return false;
}

// The runtime is known to hang on this at times: past the timeout the next start removes the
// cache folders instead, before any browser holds them.
void troubleshooting::clearCache() {
  view_.clearCache(clearCacheTimeoutMs, [this](bool cleared) {
    if (!cleared) {
      leaveMarker(dataDir_, clearCachePendingName);
      messageBox(tr(msg::clearCacheLater), productName, MB_OK | MB_ICONINFORMATION, shell_.hwnd);
    }
    view_.goHome();
  });
}

// No is the default: the question is about removing the player's saves.
void troubleshooting::resetData() {
  const bool yes = messageBox(tr(msg::resetAsk), productName, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2,
                              shell_.hwnd) == IDYES;
  logEvent("question", {{"key", msg::resetAsk}, {"answer", yes ? "yes" : "no"}});
  if (!yes) return;
  forgetGrantedPermissions(shell_);
  view_.startBrowserAgain([this] {
    if (removeFolders({profileFolderIn(dataDir_)})) return;
    // Something else holds part of it: the next start finishes the removal, before its browser.
    leaveMarker(dataDir_, resetPendingName);
    view_.dispatchToUi([hwnd = shell_.hwnd] {
      messageBox(tr(msg::resetLater), productName, MB_OK | MB_ICONINFORMATION, hwnd);
    });
  });
}

// The menu's choice is remembered; a start with --safe-graphics is not, until the player
// chooses here.
void troubleshooting::setSafeGraphics(bool on) {
  safeGraphics_ = on;
  if (shell_.prefs.SafeGraphics != on) {
    shell_.prefs.SafeGraphics = on;
    shell_.savePrefs();
  }
  view_.startBrowserAgain([on] { setBrowserArgs(on); });
}

void troubleshooting::toggleMute() {
  shell_.prefs.Muted = !shell_.prefs.Muted;
  shell_.savePrefs();
  view_.setMuted(shell_.prefs.Muted);
  shell_.tray(NIM_MODIFY, "", "");
}

void troubleshooting::resumed() { gpu_.resumed(GetTickCount64()); }

// Asked once per run at most: No is an answer for the rest of it.
void troubleshooting::gpuFailed() {
  if (safeGraphics_ || !gpu_.failed(GetTickCount64())) return;
  const bool yes = messageBox(tr(msg::safeGraphicsAsk), productName, MB_YESNO | MB_ICONWARNING, shell_.hwnd) == IDYES;
  logEvent("question", {{"key", msg::safeGraphicsAsk}, {"answer", yes ? "yes" : "no"}});
  if (yes) setSafeGraphics(true);
}

}  // namespace qm
