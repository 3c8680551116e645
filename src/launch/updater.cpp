#include "launch/updater.h"

#include <algorithm>

#include "ground/fs.h"
#include "ground/identity.h"
#include "i18n/messages.h"
#include "text/fold.h"
#include "text/utf.h"

namespace qm {

std::optional<std::string> feedAddress(std::string_view builtIn, const std::optional<std::string>& override) {
  if (builtIn.empty()) return std::nullopt;
  std::string address = override ? *override : std::string(builtIn);
  if (address.empty()) return std::nullopt;
  return address;
}

bool updatesAllowed(std::optional<std::uint32_t> policy, std::optional<std::uint32_t> player) {
  if (policy) return *policy != 0;
  return !player || *player != 0;
}

std::optional<std::uint32_t> switchFromText(std::string_view text) {
  if (text == "0") return 0u;
  if (text == "1") return 1u;
  return std::nullopt;
}

bool isOurInstaller(const versionBlock& block, const versionNumber& version) {
  constexpr std::string_view suffix = "-setup.exe";
  const std::string prefix = std::string(productName) + "-";
  const std::string& name = block.originalFilename;
  if (block.productName != productName || block.fileVersion != version) return false;
  if (name.size() <= prefix.size() + suffix.size() || !equalFold(std::string_view(name).substr(0, prefix.size()), prefix) ||
      !equalFold(std::string_view(name).substr(name.size() - suffix.size()), suffix)) {
    return false;
  }
  return parseVersion(std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size())) == version;
}

bool refusedForRun(downloadRefusal reason) {
  return reason != downloadRefusal::transferFailed && reason != downloadRefusal::cannotHold;
}

std::string_view describe(noInstall reason) {
  switch (reason) {
    case noInstall::noneReady: return "no update is ready";
    case noInstall::sessionEnding: return "Windows is ending the session";
    case noInstall::setupRunning: return "another setup is running";
    case noInstall::turnedOff: return "updating is turned off";
    case noInstall::couldNotStart: return "the installer could not be started";
  }
  return "not started";
}

std::optional<noInstall> installBlocker(bool ready, bool sessionEnding, bool setupRunning, bool allowed) {
  if (!ready) return noInstall::noneReady;
  if (sessionEnding) return noInstall::sessionEnding;
  if (setupRunning) return noInstall::setupRunning;
  if (!allowed) return noInstall::turnedOff;
  return std::nullopt;
}

namespace {

// Paths compare as Windows compares names: one case folding, code unit by code unit.
std::u16string foldedPath(std::string_view path) {
  std::u16string folded = toUtf16(cleanPath(std::string(path)));
  for (char16_t& c : folded) c = char16_t(foldRune(c));
  return folded;
}

}  // namespace

bool runsFromInstalledFolder(std::string_view programFolder, std::string_view installLocation) {
  if (programFolder.empty() || installLocation.empty()) return false;
  return foldedPath(programFolder) == foldedPath(installLocation);
}

std::string addressFolder(std::string_view address) {
  const std::size_t query = std::min(address.find('?'), address.size());
  const std::size_t slash = address.substr(0, query).rfind('/');
  return std::string(address.substr(0, slash == std::string_view::npos ? query : slash + 1));
}

std::string updateText(std::string_view key, std::string_view version) {
  constexpr std::string_view slot = "{version}";
  std::string text = tr(key);
  if (const std::size_t at = text.find(slot); at != std::string::npos) text.replace(at, slot.size(), version);
  return text;
}

}  // namespace qm
