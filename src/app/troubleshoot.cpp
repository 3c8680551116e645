#include "app/troubleshoot.h"

#include "ground/fs.h"

namespace qm {

std::string profileFolderIn(std::string_view dataDir) { return joinPath(dataDir, "EBWebView"); }

std::vector<std::string> cacheFoldersIn(std::string_view dataDir) {
  const std::string profile = profileFolderIn(dataDir);
  const std::string user = joinPath(profile, "Default");
  std::vector<std::string> folders;
  for (std::string_view name : {"Cache", "Code Cache", "GPUCache", "DawnCache", "DawnGraphiteCache",
                                "Service Worker\\CacheStorage", "Service Worker\\ScriptCache"})
    folders.push_back(joinPath(user, name));
  for (std::string_view name : {"GrShaderCache", "ShaderCache", "GraphiteDawnCache"})
    folders.push_back(joinPath(profile, name));
  return folders;
}

bool gpuFailures::failed(std::uint64_t nowMs) {
  if (asked_) return false;
  if (resumedAt_ && nowMs - *resumedAt_ < afterResumeMs) return false;
  times_.push_back(nowMs);
  while (nowMs - times_.front() >= windowMs) times_.pop_front();
  if (times_.size() < count) return false;
  asked_ = true;
  return true;
}

}  // namespace qm
