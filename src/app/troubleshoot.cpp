/*
 * Works out browser folder paths from strings and decides when GPU failures add up to a question.
 * The cache list includes the GPU list, so a folder added there is also cleared with the caches.
 * Callers supply the time, and the failure history lives in the gpuFailures object.
 */
#include "app/troubleshoot.h"

#include "ground/fs.h"
#include "text/utf.h"

namespace qm {

std::string profileFolderIn(std::string_view userDataFolder) { return joinPath(userDataFolder, "EBWebView"); }

std::vector<std::string> gpuCacheFoldersIn(std::string_view profileFolder) {
  const std::string user = joinPath(profileFolder, "Default");
  std::vector<std::string> folders;
  for (std::string_view name : {"GPUCache", "DawnCache", "DawnGraphiteCache"}) folders.push_back(joinPath(user, name));
  for (std::string_view name : {"GrShaderCache", "ShaderCache", "GraphiteDawnCache"})
    folders.push_back(joinPath(profileFolder, name));
  return folders;
}

// The service workers go whole: their registrations with their scripts and caches, which they
// rebuild on the next load.
std::vector<std::string> cacheFoldersIn(std::string_view profileFolder) {
  const std::string user = joinPath(profileFolder, "Default");
  std::vector<std::string> folders;
  for (std::string_view name : {"Cache", "Code Cache", "Service Worker"}) folders.push_back(joinPath(user, name));
  for (std::string& gpu : gpuCacheFoldersIn(profileFolder)) folders.push_back(std::move(gpu));
  return folders;
}

std::optional<std::string> markedProfileFolder(std::string_view markerText) {
  const std::string folder = cleanPath(std::string(markerText));
  // The length test comes first: it keeps both indexes in range and rejects a bare root such as
  // C:\.
  const bool local = folder.size() > 3 && folder[1] == ':' && folder[2] == '\\';
  const std::size_t cut = folder.rfind('\\');
  if (!local || isNetworkPath(markerText) || cut == std::string::npos || !equalFold(folder.substr(cut + 1), "EBWebView"))
    return std::nullopt;
  return folder;
}

bool gpuFailures::failed(std::uint64_t nowMs) {
  if (asked_) return false;
  // A wake at 100000 ignores a failure at 129999 but counts one at 130000.
  if (resumedAt_ && nowMs - *resumedAt_ < afterResumeMs) return false;
  // Pushed before trimming, so front() always exists and the loop stops at this entry at the
  // latest. Failures at 0, 60000 and 120000 leave two, as the first is exactly windowMs old.
  times_.push_back(nowMs);
  while (nowMs - times_.front() >= windowMs) times_.pop_front();
  if (times_.size() < count) return false;
  asked_ = true;
  return true;
}

}  // namespace qm
