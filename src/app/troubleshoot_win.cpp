#include "app/troubleshoot_win.h"

#include <memory>

#include "app/notifications_win.h"
#include "app/settings.h"
#include "ground/diag.h"
#include "ground/identity.h"
#include "ground/msgbox.h"
#include "i18n/messages.h"
#include "text/utf.h"

namespace qm {
namespace {

constexpr DWORD kRetryStepMs = 250;

const char* removalName(removal r) {
  return r == removal::removed ? "removed" : r == removal::left ? "left" : "notThere";
}

// Removes the folders, again while another program holds part of them, for at most boundMs. A
// link is unlinked, never followed. Nothing there is not a removal: it says so.
removal removeFolders(const std::vector<std::string>& folders, DWORD boundMs) {
  const ULONGLONG end = GetTickCount64() + boundMs;
  bool removedAny = false;
  for (unsigned tries = 1;; ++tries) {
    bool left = false;
    for (const std::string& folder : folders) {
      const removal r = removeTree(systemTree(), folder);
      left = left || r == removal::left;
      removedAny = removedAny || r == removal::removed;
    }
    const removal result = left ? removal::left : removedAny ? removal::removed : removal::notThere;
    if (result != removal::left || GetTickCount64() >= end) {
      logEvent("removeFolders", {{"count", std::to_string(folders.size())}, {"result", removalName(result)},
                                 {"tries", std::to_string(tries)}});
      return result;
    }
    Sleep(kRetryStepMs);
  }
}

std::string markerPath(const std::string& dataDir, std::string_view name) { return joinPath(dataDir, name); }

// The marker names the profile folder its work is about.
void leaveMarker(const std::string& dataDir, std::string_view name, const std::string& profile) {
  QM_NOTE_BOOL(writeFileAtomically(markerPath(dataDir, name), profile));
}

void dropMarker(const std::string& dataDir, std::string_view name) {
  QM_NOTE_BOOL(DeleteFileW(toWide(markerPath(dataDir, name)).c_str()));
}

// The profile folder the marker names, or the data folder's own for a marker of an older
// version; nothing when there is no marker.
std::optional<std::string> pendingFor(const std::string& dataDir, std::string_view name) {
  const std::optional<std::string> text = readFileBounded(markerPath(dataDir, name), 4096);
  if (!text) return std::nullopt;
  logEvent("pending", {{"work", std::string(name)}});
  return markedProfileFolder(*text).value_or(profileFolderIn(dataDir));
}

void setBrowserArgs(bool safeGraphics) {
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", u16(browserArgs(safeGraphics)));
}

}  // namespace

void finishPendingRemovals(const std::string& dataDir) {
  if (const std::optional<std::string> profile = pendingFor(dataDir, resetPendingName)) {
    if (removeFolders({*profile}, removalRetryMs) == removal::left)
      messageBox(tr(msg::resetIncomplete), productName, MB_OK | MB_ICONWARNING);
    dropMarker(dataDir, resetPendingName);
  }
  if (const std::optional<std::string> profile = pendingFor(dataDir, clearCachePendingName)) {
    // Only caches: tried again at every start until they have gone.
    if (removeFolders(cacheFoldersIn(*profile), 0) != removal::left) dropMarker(dataDir, clearCachePendingName);
  }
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

troubleshooting::~troubleshooting() {
  if (worker_) WaitForSingleObject(worker_.get(), INFINITE);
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

// The profile folder of the folder the runtime says it uses (policies and WEBVIEW2_USER_DATA_FOLDER
// may move it), else of the program's data folder.
std::string troubleshooting::profileFolder() const {
  const std::string runtimes = view_.userDataFolder();
  return profileFolderIn(runtimes.empty() ? dataDir_ : runtimes);
}

void troubleshooting::removeOnWorker(std::vector<std::string> folders, std::function<void(removal)> done) {
  if (worker_) WaitForSingleObject(worker_.get(), INFINITE);
  struct job {
    std::vector<std::string> folders;
    std::function<void(removal)> done;
    view* ui;
  };
  auto* work = new job{std::move(folders), std::move(done), &view_};
  worker_.reset(CreateThread(nullptr, 0, [](void* p) -> DWORD {
    std::unique_ptr<job> work(static_cast<job*>(p));
    const removal result = removeFolders(work->folders, removalRetryMs);
    work->ui->dispatchToUi([done = std::move(work->done), result] { done(result); });
    return 0;
  }, work, 0, nullptr));
  if (!worker_) {
    const std::unique_ptr<job> unrun(work);
    unrun->done(removal::left);
  }
}

// The runtime is known to hang on this at times: past the timeout the next start removes the
// cache folders instead, before any browser holds them.
void troubleshooting::clearCache() {
  view_.clearCache(clearCacheTimeoutMs, [this](bool cleared) {
    if (!cleared) {
      leaveMarker(dataDir_, clearCachePendingName, profileFolder());
      messageBox(tr(msg::clearCacheLater), productName, MB_OK | MB_ICONINFORMATION, shell_.hwnd);
    }
    view_.goHome();
  });
}

// No is the default: the question is about removing the player's saves. From Yes on, the reset
// is owed: the marker is written before the browser closes, so that a quit or a crash meanwhile
// leaves it to the next start. Nothing is removed under a browser that has not ended, and no
// browser starts on what a reset could not remove.
void troubleshooting::resetData() {
  const bool yes = messageBox(tr(msg::resetAsk), productName, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2,
                              shell_.hwnd) == IDYES;
  logEvent("question", {{"key", msg::resetAsk}, {"answer", yes ? "yes" : "no"}});
  if (!yes) return;
  forgetGrantedPermissions(shell_);
  const std::string profile = profileFolder();
  leaveMarker(dataDir_, resetPendingName, profile);
  view_.closeBrowser(resetBrowserWaitMs, [this, profile](bool ended) {
    if (!ended) return resetLater();
    removeOnWorker({profile}, [this](removal result) {
      if (result == removal::left) return resetLater();
      dropMarker(dataDir_, resetPendingName);
      view_.startBrowser();
    });
  });
}

// Something still holds the profile: the next start finishes the reset, before its browser.
void troubleshooting::resetLater() {
  messageBox(tr(msg::resetLater), productName, MB_OK | MB_ICONINFORMATION, shell_.hwnd);
  DestroyWindow(shell_.hwnd);
}

// The menu's choice is remembered; a start with --safe-graphics is not, until the player
// chooses here. A browser that does not end in time (another program shares it) keeps its
// arguments: the game goes on with it, and the change waits for the next start.
void troubleshooting::setSafeGraphics(bool on) {
  safeGraphics_ = on;
  if (shell_.prefs.SafeGraphics != on) {
    shell_.prefs.SafeGraphics = on;
    shell_.savePrefs();
  }
  view_.closeBrowser(graphicsBrowserWaitMs, [this, on](bool ended) {
    if (!ended) {
      messageBox(tr(msg::safeGraphicsNextStart), productName, MB_OK | MB_ICONINFORMATION, shell_.hwnd);
      return view_.startBrowser();
    }
    setBrowserArgs(on);
    removeOnWorker(gpuCacheFoldersIn(profileFolder()), [this](removal) { view_.startBrowser(); });
  });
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
