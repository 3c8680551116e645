// The updater's system side: the first check's timer, the worker thread, the registry values,
// the feed fetch, the download and its checks, and the installer's start.
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <set>

#include "build_config.h"

#include "ground/child.h"
#include "ground/diag.h"
#include "ground/fs.h"
#include "ground/handle_win.h"
#include "ground/identity.h"
#include "ground/system_win.h"
#include "ground/ui_task.h"
#include "launch/http.h"
#include "launch/signed_download.h"
#include "launch/updater.h"
#include "text/cmdline.h"
#include "text/utf.h"
#include "update/feed.h"

namespace qm {
namespace {

constexpr const wchar_t* settingsKey = L"Software\\PelmarGames\\Quillmarsh";
constexpr const wchar_t* policyKey = L"Software\\Policies\\PelmarGames\\Quillmarsh";
constexpr const wchar_t* uninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillmarsh";

// An AutoUpdate value: a DWORD, or the text "0" or "1" (as an administrator may type it into a
// policy editor); anything else counts as no value.
std::optional<std::uint32_t> registrySwitch(HKEY root, const wchar_t* key, const wchar_t* name) {
  DWORD type = 0;
  union {
    DWORD number;
    wchar_t text[16];
  } value{};
  DWORD size = sizeof value - sizeof(wchar_t);  // room for a terminating NUL either way
  if (RegGetValueW(root, key, name, RRF_RT_REG_DWORD | RRF_RT_REG_SZ, &type, &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type == REG_DWORD) return value.number;
  return switchFromText(toUtf8(value.text));
}

// Asked again at each check and as the program ends: an administrator's change counts at once.
bool updatesAllowedNow() {
  return updatesAllowed(registrySwitch(HKEY_LOCAL_MACHINE, policyKey, L"AutoUpdate"),
                        registrySwitch(HKEY_CURRENT_USER, settingsKey, L"AutoUpdate"));
}

bool setupRunning() { return bool(uniqueHandle(OpenMutexW(SYNCHRONIZE, FALSE, u16(setupMutexName)))); }

std::string registryText(HKEY root, const wchar_t* key, const wchar_t* name) {
  wchar_t buffer[MAX_PATH * 2];
  DWORD size = sizeof buffer;
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return {};
  return toUtf8(buffer);
}

std::string programPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
  return toUtf8(path.c_str(), path.size());
}

// What an executable's version block says: its fixed version and, from its first language's
// strings, the product's name and its original file name.
versionBlock readVersionBlock(const std::string& path) {
  auto sizeOf = systemFunction<decltype(GetFileVersionInfoSizeW)>(L"version.dll", "GetFileVersionInfoSizeW");
  auto read = systemFunction<decltype(GetFileVersionInfoW)>(L"version.dll", "GetFileVersionInfoW");
  auto query = systemFunction<decltype(VerQueryValueW)>(L"version.dll", "VerQueryValueW");
  versionBlock found;
  if (!sizeOf || !read || !query) return found;
  const u16 name(path);
  DWORD ignored = 0;
  const DWORD size = sizeOf(name, &ignored);
  if (size == 0) return found;
  std::string block(size, '\0');
  if (!read(name, 0, size, block.data())) return found;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (query(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && length >= sizeof *fixed) {
    found.fileVersion = versionNumber{{std::uint16_t(fixed->dwFileVersionMS >> 16), std::uint16_t(fixed->dwFileVersionMS),
                                       std::uint16_t(fixed->dwFileVersionLS >> 16), std::uint16_t(fixed->dwFileVersionLS)}};
  }
  struct {
    WORD language, codePage;
  }* translation = nullptr;
  if (!query(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
      length < sizeof *translation) {
    return found;
  }
  // Narrow printf: the wide one would bring a second whole printf into the program.
  char table[32];
  std::snprintf(table, sizeof table, "\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);
  const auto text = [&](const char* key) {
    const std::wstring at = toWide(std::string(table) + key);
    wchar_t* value = nullptr;
    UINT chars = 0;
    // The value as far as its first NUL: the uninstaller's name is padded with them.
    return query(block.data(), at.c_str(), reinterpret_cast<void**>(&value), &chars) && value ? toUtf8(value) : std::string();
  };
  found.productName = text("ProductName");
  found.originalFilename = text("OriginalFilename");
  return found;
}

// A name nobody can predict, so nothing can be waiting at the path.
std::string freshName() {
  const systemLibrary bcrypt(L"bcrypt.dll");
  auto random = bcrypt.function<decltype(BCryptGenRandom)>("BCryptGenRandom");
  unsigned char bytes[16];
  if (!random || random(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return {};
  std::string name = "setup-";
  for (unsigned char b : bytes) {
    name += "0123456789abcdef"[b >> 4];
    name += "0123456789abcdef"[b & 0xF];
  }
  return name + ".exe";
}

// Each check leaves one line: its outcome (no answer, nothing newer, offered, refused or not
// made), the version when there is one, and the reason.
void logCheck(std::string_view outcome, std::string_view version = {}, std::string_view reason = {}) {
  logEvent("updateCheck", {{"outcome", outcome}, {"version", version}, {"reason", reason}});
}

// A verified installer: held from its first byte until it is started.
struct readyInstaller {
  std::unique_ptr<heldFile> file;
  std::string path, version;
};

// What the worker and the UI thread share; the worker holds it even after the program lets go.
struct updateState {
  std::string feed;
  std::string folder;  // the data folder's updates folder
  std::function<void(const updateOffer&)> onOffer;
  uniqueHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::set<versionNumber> refused;            // the worker's only: files that failed their checks
  std::set<versionNumber> offered;            // the worker's only: portable offers made
  std::shared_ptr<readyInstaller> ready;      // the UI thread's only
  UINT_PTR firstCheckTimer = 0;               // the UI thread's only: until the worker starts
};

enum class checkResult { again, done };

checkResult check(const std::shared_ptr<updateState>& state, const signerNames& publisher, bool portable) {
  if (!updatesAllowedNow()) {
    logCheck("not made", {}, describe(noInstall::turnedOff));
    return checkResult::again;
  }
  if (setupRunning()) {
    logCheck("not made", {}, describe(noInstall::setupRunning));
    return checkResult::again;
  }
  const auto running = parseVersion(appVersion);
  if (!running) return checkResult::done;

  std::string body;
  const auto from = httpGet(state->feed, maxFeedBytes, [&](std::string_view piece) {
    body += piece;
    return true;
  });
  if (!from) {
    logCheck("no answer");
    return checkResult::again;
  }
  const feedDecision decision = decideUpdate(body, *from, *running);
  if (const auto* refusal = std::get_if<feedRefusal>(&decision)) {
    if (*refusal == feedRefusal::notNewer) logCheck("nothing newer");
    else logCheck("refused", {}, describe(*refusal));
    return checkResult::again;
  }
  const update& next = std::get<update>(decision);
  if (state->refused.count(next.version)) {
    logCheck("refused", next.versionText, "its installer was refused earlier in this run");
    return checkResult::again;
  }

  const updateOffer offer{next.versionText, portable, addressFolder(*from)};
  if (portable) {
    if (state->offered.insert(next.version).second) {
      logCheck("offered", next.versionText);
      uiTask::post([state, offer] { state->onOffer(offer); });
    }
    return checkResult::again;
  }

  createFolders(toWide(state->folder));
  const std::string name = freshName();
  if (name.empty()) return checkResult::again;
  auto ready = std::make_shared<readyInstaller>();
  ready->path = joinPath(state->folder, name);
  ready->version = next.versionText;
  // Our own installers: the whole subject and issuer of the certificate that signed this
  // program, checked for revocation. A renewed certificate from the same authority under the
  // same name keeps both, so updates go on across renewals.
  const signedDownload what{next.installerAddress, next.size, next.size, requiredSigner{{}, publisher}, next.sha256};
  downloadOutcome outcome = fetchSigned(systemDownloadOps(), what, ready->path);
  std::string_view refusal;
  if (auto* file = std::get_if<std::unique_ptr<heldFile>>(&outcome)) {
    // The version block is read while the file is held: it must say it is this product's
    // installer of the feed's version (so neither our program nor our uninstaller, nor anything
    // else ever signed with the same certificate, is run as an update).
    if (isOurInstaller(readVersionBlock(ready->path), next.version)) {
      ready->file = std::move(*file);
      logCheck("offered", next.versionText);
      uiTask::post([state, ready, offer] {
        state->ready = ready;
        state->onOffer(offer);
      });
      return checkResult::done;
    }
    file->reset();  // let go before the file is deleted
    state->refused.insert(next.version);
    refusal = "its version block does not name this product's installer of that version";
  } else {
    const downloadRefusal reason = std::get<downloadRefusal>(outcome);
    if (refusedForRun(reason)) state->refused.insert(next.version);
    refusal = describe(reason);
  }
  logCheck("refused", next.versionText, refusal);
  DeleteFileW(u16(ready->path));
  return checkResult::again;
}

DWORD WINAPI worker(void* parameter) {
  std::shared_ptr<updateState> state(std::move(*static_cast<std::shared_ptr<updateState>*>(parameter)));
  delete static_cast<std::shared_ptr<updateState>*>(parameter);
  // One wait between checks: the thread sleeps in the kernel until the time comes or the
  // program ends, with no wake-ups in between.
  const auto waitFor = [&](auto interval) {
    return WaitForSingleObject(state->stop.get(), DWORD(std::chrono::milliseconds(interval).count())) == WAIT_TIMEOUT;
  };
  // What an earlier run left (an installer that has since run, a download cut off) goes first.
  removeTree(toWide(state->folder));

  // An unsigned program never updates itself: there is no publisher to compare with.
  const std::string self = programPath();
  const auto publisher = programSigner(self);
  if (!publisher) {
    logCheck("not made", {}, "this program is not signed");
    return 0;
  }
  const std::string folder = self.substr(0, self.find_last_of('\\'));
  const bool portable = !runsFromInstalledFolder(folder, registryText(HKEY_CURRENT_USER, uninstallKey, L"InstallLocation"));

  do {
    if (check(state, *publisher, portable) == checkResult::done) return 0;
  } while (waitFor(checkInterval));
  return 0;
}

// The worker starts when the first check is due, from a timer of the UI thread's: until then the
// updater costs nothing but the timer (a thread, even one that only waits, holds about a megabyte
// under Wine). Once started it stays for the checks that follow: a thread that ends leaves as
// much behind there (Wine frees its stack only when another thread ends) and more.
// A thread timer's callback carries no data of its own: the state waits here for it (the UI
// thread's only; there is one updater).
std::shared_ptr<updateState> waitingForFirstCheck;

void CALLBACK startWorker(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  std::shared_ptr<updateState> state = std::move(waitingForFirstCheck);
  if (!state || state->firstCheckTimer != timer) return;
  state->firstCheckTimer = 0;
  auto* parameter = new std::shared_ptr<updateState>(state);
  uniqueHandle thread(CreateThread(nullptr, 0, worker, parameter, 0, nullptr));
  if (!thread) delete parameter;
}

class windowsUpdater final : public updater {
public:
  explicit windowsUpdater(std::shared_ptr<updateState> state) : state_(std::move(state)) {}
  // The worker is told to stop (or never starts) and is not waited for: a transfer under way
  // ends with the process. An installer still held by prepareRestart is ended unrun with
  // restarting_.
  ~windowsUpdater() override {
    SetEvent(state_->stop.get());
    if (state_->firstCheckTimer) KillTimer(nullptr, state_->firstCheckTimer);
    waitingForFirstCheck.reset();
  }

  std::optional<noInstall> prepareRestart() override {
    if (auto blocked = installBlocker(state_->ready != nullptr, false, setupRunning(), updatesAllowedNow())) {
      logInstall("installerNotStarted", *blocked, true);
      if (*blocked != noInstall::setupRunning) state_->ready.reset();  // kept only for the next quit
      return blocked;
    }
    restarting_ = startHeldChild(state_->ready->path, commandLine(true));
    if (!restarting_) {
      // Given up for this run: the quit does not try it again, and no check offers it again
      // (the worker ended when it was made ready).
      logInstall("installerNotStarted", noInstall::couldNotStart, true);
      const std::string path = state_->ready->path;
      state_->ready.reset();
      DeleteFileW(u16(path));
      return noInstall::couldNotStart;
    }
    return std::nullopt;
  }

  void onQuit(bool sessionEnding) override {
    const bool relaunch = restarting_ != nullptr;
    if (auto blocked = installBlocker(state_->ready != nullptr, sessionEnding, setupRunning(), updatesAllowedNow())) {
      restarting_.reset();  // ended before its first instruction
      if (*blocked != noInstall::noneReady) logInstall("installerNotStarted", *blocked, relaunch);
      return;
    }
    const bool started = relaunch ? std::exchange(restarting_, nullptr)->resume()
                                  : startChild(state_->ready->path, commandLine(false), false);
    if (started) logInstall("installerStarted", std::nullopt, relaunch);
    else logInstall("installerNotStarted", noInstall::couldNotStart, relaunch);
  }

private:
  std::string commandLine(bool relaunch) const {
    std::string line = joinCommandLine({state_->ready->path}) + " " + std::string(updateArgs);
    if (relaunch) line += " " + std::string(relaunchArg);
    return line;
  }

  void logInstall(std::string_view step, std::optional<noInstall> reason, bool relaunch) const {
    logEvent("update", {{"step", step},
                        {"version", state_->ready ? std::string_view(state_->ready->version) : std::string_view()},
                        {"relaunch", relaunch ? "yes" : "no"},
                        {"reason", reason ? describe(*reason) : std::string_view()}});
  }

  std::shared_ptr<updateState> state_;
  std::unique_ptr<heldChild> restarting_;
};

}  // namespace

std::unique_ptr<updater> startUpdater(const std::string& dataDir, const std::optional<std::string>& feedOverride,
                                      std::function<void(const updateOffer&)> onOffer) {
  const auto feed = feedAddress(QM_UPDATE_URL, feedOverride);
  if (!feed) return nullptr;
  auto state = std::make_shared<updateState>();
  state->feed = *feed;
  state->folder = joinPath(dataDir, updatesFolderName);
  state->onOffer = std::move(onOffer);
  if (!state->stop) return nullptr;
  state->firstCheckTimer = SetTimer(nullptr, 0, UINT(std::chrono::milliseconds(firstCheckDelay).count()), startWorker);
  if (!state->firstCheckTimer) return nullptr;
  waitingForFirstCheck = state;
  return std::make_unique<windowsUpdater>(std::move(state));
}

}  // namespace qm
