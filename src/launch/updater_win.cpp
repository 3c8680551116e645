// The updater's system side: the worker thread, the registry values, the feed fetch, the
// download and its checks, and the installer's start.
#include <windows.h>
#include <bcrypt.h>

#include <set>

#include "build_config.h"

#include "ground/child.h"
#include "ground/fs.h"
#include "ground/handle_win.h"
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

std::optional<std::uint32_t> registryNumber(HKEY root, const wchar_t* key, const wchar_t* name) {
  DWORD value = 0, size = sizeof value;
  if (RegGetValueW(root, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) return std::nullopt;
  return value;
}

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

// The fixed version of an executable's version block.
std::optional<versionNumber> fileVersion(const std::string& path) {
  auto sizeOf = systemFunction<decltype(GetFileVersionInfoSizeW)>(L"version.dll", "GetFileVersionInfoSizeW");
  auto read = systemFunction<decltype(GetFileVersionInfoW)>(L"version.dll", "GetFileVersionInfoW");
  auto query = systemFunction<decltype(VerQueryValueW)>(L"version.dll", "VerQueryValueW");
  if (!sizeOf || !read || !query) return std::nullopt;
  const u16 name(path);
  DWORD ignored = 0;
  const DWORD size = sizeOf(name, &ignored);
  if (size == 0) return std::nullopt;
  std::string block(size, '\0');
  if (!read(name, 0, size, block.data())) return std::nullopt;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!query(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof *fixed) {
    return std::nullopt;
  }
  return versionNumber{{std::uint16_t(fixed->dwFileVersionMS >> 16), std::uint16_t(fixed->dwFileVersionMS),
                     std::uint16_t(fixed->dwFileVersionLS >> 16), std::uint16_t(fixed->dwFileVersionLS)}};
}

// A name nobody can predict, so nothing can be waiting at the path.
std::string freshName() {
  auto random = systemFunction<decltype(BCryptGenRandom)>(L"bcrypt.dll", "BCryptGenRandom");
  unsigned char bytes[16];
  if (!random || random(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return {};
  std::string name = "setup-";
  for (unsigned char b : bytes) {
    name += "0123456789abcdef"[b >> 4];
    name += "0123456789abcdef"[b & 0xF];
  }
  return name + ".exe";
}

constexpr const wchar_t* settingsKey = L"Software\\PelmarGames\\Quillmarsh";
constexpr const wchar_t* policyKey = L"Software\\Policies\\PelmarGames\\Quillmarsh";
constexpr const wchar_t* uninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillmarsh";

// A verified installer: held from its first byte until it is started.
struct readyInstaller {
  std::unique_ptr<heldFile> file;
  std::string path;
};

// What the worker and the UI thread share; the worker holds it even after the program lets go.
struct updateState {
  std::string feed;
  std::string folder;  // the data folder's updates folder
  std::function<void(const updateOffer&)> onOffer;
  uniqueHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::set<versionNumber> tried;                // the worker's only
  std::shared_ptr<readyInstaller> ready;     // the UI thread's only
};

enum class checkResult { again, done };

checkResult check(const std::shared_ptr<updateState>& state, const std::string& signer, bool portable) {
  if (!updatesAllowed(registryNumber(HKEY_LOCAL_MACHINE, policyKey, L"AutoUpdate"),
                      registryNumber(HKEY_CURRENT_USER, settingsKey, L"AutoUpdate"))) {
    return checkResult::again;
  }
  if (uniqueHandle setup(OpenMutexW(SYNCHRONIZE, FALSE, u16(installerMutexName))); setup) {
    return checkResult::again;
  }
  const auto running = parseVersion(QM_VERSION);
  if (!running) return checkResult::done;

  std::string body;
  const auto from = httpGet(state->feed, maxFeedBytes, [&](std::string_view piece) {
    body += piece;
    return true;
  });
  if (!from) return checkResult::again;
  const feedDecision decision = decideUpdate(body, *from, *running);
  const update* next = std::get_if<update>(&decision);
  if (!next || !state->tried.insert(next->version).second) return checkResult::again;

  const updateOffer offer{next->versionText, portable, addressFolder(*from)};
  if (portable) {
    uiTask::post([state, offer] { state->onOffer(offer); });
    return checkResult::again;
  }

  createFolders(toWide(state->folder));
  const std::string name = freshName();
  if (name.empty()) return checkResult::again;
  auto ready = std::make_shared<readyInstaller>();
  ready->path = joinPath(state->folder, name);
  const signedDownload what{next->installerAddress, next->size, next->size, signer, next->sha256};
  downloadOutcome outcome = fetchSigned(systemDownloadOps(), what, ready->path);
  if (auto* file = std::get_if<std::unique_ptr<heldFile>>(&outcome)) {
    // The version block is read while the file is held: it says the feed's version, which the
    // feed's decision has found newer than this program.
    if (fileVersion(ready->path) == next->version) {
      ready->file = std::move(*file);
      uiTask::post([state, ready, offer] {
        state->ready = ready;
        state->onOffer(offer);
      });
      return checkResult::done;
    }
    file->reset();  // let go before the file is deleted
  }
  DeleteFileW(u16(ready->path));
  return checkResult::again;
}

DWORD WINAPI worker(void* parameter) {
  std::shared_ptr<updateState> state(std::move(*static_cast<std::shared_ptr<updateState>*>(parameter)));
  delete static_cast<std::shared_ptr<updateState>*>(parameter);
  // One wait between checks: the thread sleeps in the kernel until the time comes or the
  // program ends, with no wake-ups in between. Nothing at all is done before the first one,
  // so that the start costs nothing.
  const auto waitFor = [&](auto interval) {
    return WaitForSingleObject(state->stop.get(), DWORD(std::chrono::milliseconds(interval).count())) == WAIT_TIMEOUT;
  };
  if (!waitFor(firstCheckDelay)) return 0;
  // What an earlier run left (an installer that has since run, a download cut off) goes first.
  removeTree(toWide(state->folder));

  // An unsigned program never updates itself: there is no publisher to compare with.
  const std::string self = programPath();
  const auto signer = programSigner(self);
  if (!signer) return 0;
  const std::string folder = self.substr(0, self.find_last_of('\\'));
  const bool portable = !runsFromInstalledFolder(folder, registryText(HKEY_CURRENT_USER, uninstallKey, L"InstallLocation"));

  do {
    if (check(state, *signer, portable) == checkResult::done) return 0;
  } while (waitFor(checkInterval));
  return 0;
}

class windowsUpdater final : public updater {
public:
  explicit windowsUpdater(std::shared_ptr<updateState> state) : state_(std::move(state)) {}
  // The worker is told to stop and not waited for: a transfer under way ends with the process.
  ~windowsUpdater() override { SetEvent(state_->stop.get()); }

  bool installerReady() const override { return state_->ready != nullptr; }

  bool startInstaller(bool relaunch) override {
    if (!state_->ready) return false;
    const std::string& path = state_->ready->path;
    std::string line = joinCommandLine({path}) + " " + std::string(updateArgs);
    if (relaunch) line += " " + std::string(relaunchArg);
    return startChild(path, line, false);
  }

private:
  std::shared_ptr<updateState> state_;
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
  auto* parameter = new std::shared_ptr<updateState>(state);
  uniqueHandle thread(CreateThread(nullptr, 0, worker, parameter, 0, nullptr));
  if (!thread) {
    delete parameter;
    return nullptr;
  }
  return std::make_unique<windowsUpdater>(std::move(state));
}

}  // namespace qm
