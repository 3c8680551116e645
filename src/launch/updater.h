#pragma once
// The program's own updates: one worker thread checks the feed 10 seconds after the window is
// shown and every 6 hours after, downloads a newer installer into the data folder's updates
// folder and checks it; the UI thread hears of a ready (or, for a portable copy, an available)
// version and starts the installer on the way out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

inline constexpr std::chrono::seconds firstCheckDelay{10};
inline constexpr std::chrono::hours checkInterval{6};
inline constexpr std::string_view updatesFolderName = "updates";
// Held by a running installer for its whole life; no check runs meanwhile.
inline constexpr std::string_view installerMutexName = "Local\\PelmarGames.Quillmarsh.Setup";
inline constexpr std::string_view updateArgs = "/S /UPDATE";
inline constexpr std::string_view relaunchArg = "/RELAUNCH";

// The feed address in effect: the environment's override, else the built-in one; none when the
// program was built without one (then the override is ignored too) or the override is empty.
std::optional<std::string> feedAddress(std::string_view builtIn, const std::optional<std::string>& override);

// The AutoUpdate values: the administrators' policy wins over the player's; only 0 turns it off.
bool updatesAllowed(std::optional<std::uint32_t> policy, std::optional<std::uint32_t> player);

// Whether the program runs from the folder the installer registered (compared as Windows
// compares paths: letter case and trailing separators aside); a portable copy does not.
bool runsFromInstalledFolder(std::string_view programFolder, std::string_view installLocation);

// The folder of an address, with its trailing '/': where the feed's release page lives.
std::string addressFolder(std::string_view address);

// A text of the update's in the UI language, with the version in place of "{version}".
std::string updateText(std::string_view key, std::string_view version);

struct updateOffer {
  std::string version;
  bool portable = false;      // a copy that opens the release folder instead of installing
  std::string folderAddress;  // the feed's folder
};

#ifdef _WIN32
class updater {
public:
  virtual ~updater() = default;
  // An installer verified and held, ready to start.
  virtual bool installerReady() const = 0;
  // Starts the held installer silently (and the new program after it when relaunch is set):
  // false when none is ready or it could not be started.
  virtual bool startInstaller(bool relaunch) = 0;
};

// The worker for this data folder and the feed address (QUILLMARSH_UPDATE_URL's override of the
// built-in one), or nothing when updating is built out. onOffer runs on the UI thread, once per
// version.
std::unique_ptr<updater> startUpdater(const std::string& dataDir, const std::optional<std::string>& feedOverride,
                                      std::function<void(const updateOffer&)> onOffer);
#endif

}  // namespace qm
