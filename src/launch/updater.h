#pragma once
// The program's own updates: a worker thread, started by the UI thread 10 seconds after the window
// is shown, checks the feed then and every 6 hours after, downloads a newer installer into the
// data folder's updates folder and checks it; the UI thread hears of a ready (or, for a portable
// copy, an available) version and starts the installer on the way out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launch/signed_download.h"
#include "update/version.h"

namespace qm {

inline constexpr std::chrono::seconds firstCheckDelay{10};
inline constexpr std::chrono::hours checkInterval{6};
inline constexpr std::string_view updatesFolderName = "updates";
inline constexpr std::string_view updateArgs = "/S /UPDATE";
inline constexpr std::string_view relaunchArg = "/RELAUNCH";

// The feed address in effect: the environment's override, else the built-in one; none when the
// program was built without one (then the override is ignored too) or the override is empty.
std::optional<std::string> feedAddress(std::string_view builtIn, const std::optional<std::string>& override);

// The AutoUpdate values: the administrators' policy wins over the player's; only 0 turns it off.
bool updatesAllowed(std::optional<std::uint32_t> policy, std::optional<std::uint32_t> player);
// An AutoUpdate value written as text: "0" and "1" count as the numbers, anything else as no value.
std::optional<std::uint32_t> switchFromText(std::string_view text);

// Whether the program runs from the folder the installer registered (compared as Windows
// compares paths: letter case and trailing separators aside); a portable copy does not.
bool runsFromInstalledFolder(std::string_view programFolder, std::string_view installLocation);

// The folder of an address, with its trailing '/': where the feed's release page lives.
std::string addressFolder(std::string_view address);

// A text of the update's in the UI language, with the version in place of "{version}".
std::string updateText(std::string_view key, std::string_view version);

// What a downloaded installer's version block says.
struct versionBlock {
  std::optional<versionNumber> fileVersion;  // the fixed part's
  std::string productName, originalFilename;
};
// Our installer of that version: the product's name, the installer's own file name
// ("Quillmarsh-1.3.0-setup.exe", which the installer script sets; the program and the
// uninstaller carry other names) with that version in it, and that version in the fixed part.
bool isOurInstaller(const versionBlock& block, const versionNumber& version);

// Whether a refused download stays refused for the rest of the run: a file that failed its
// checks does; a transfer that broke off, or a file that could not be held, is tried again at the
// next check.
bool refusedForRun(downloadRefusal reason);

// Why no installer starts, as the program ends or at "Restart to update".
enum class noInstall { noneReady, sessionEnding, setupRunning, turnedOff, couldNotStart };
// A short English text for the log.
std::string_view describe(noInstall reason);
// The one decision about a ready installer: what keeps it from starting now, or nothing (start
// it). A session that Windows is ending could cut an installer off half-way; another setup owns
// the folder; the administrators' or the player's AutoUpdate may have been turned off since.
std::optional<noInstall> installBlocker(bool ready, bool sessionEnding, bool setupRunning, bool allowed);

struct updateOffer {
  std::string version;
  bool portable = false;      // a copy that opens the release folder instead of installing
  std::string folderAddress;  // the feed's folder
};

#ifdef _WIN32
class updater {
public:
  virtual ~updater() = default;
  // "Restart to update", on the UI thread: the installer is started now but held before its
  // first instruction, to run with /RELAUNCH once the program has ended; or why not, and the
  // game goes on. One that could not be started is given up for this run.
  virtual std::optional<noInstall> prepareRestart() = 0;
  // As the program ends: the ready installer starts (or the one held by prepareRestart runs on)
  // unless installBlocker says otherwise; the log says which and why.
  virtual void onQuit(bool sessionEnding) = 0;
};

// The updater for this data folder and the feed address (QUILLMARSH_UPDATE_URL's override of the
// built-in one), or nothing when updating is built out. onOffer runs on the UI thread, once per
// version.
std::unique_ptr<updater> startUpdater(const std::string& dataDir, const std::optional<std::string>& feedOverride,
                                      std::function<void(const updateOffer&)> onOffer);
#endif

}  // namespace qm
