#include <gtest/gtest.h>

#include <algorithm>

#include "app/troubleshoot.h"

using namespace qm;

// Three failures within two minutes, counted on a steady clock; one question per run.
TEST(GpuFailures, TheThirdWithinTwoMinutesAsksOncePerRun) {
  struct Case { const char* name; std::vector<std::uint64_t> at; int askedAt; };
  const std::uint64_t t = 1'000'000, window = gpuFailures::windowMs;
  const Case cases[] = {
      {"three at once", {t, t, t}, 2},
      {"third just inside", {t, t + 1, t + window - 1}, 2},
      {"third just outside", {t, t + 1, t + window}, -1},
      {"the window slides", {t, t + window, t + window + 1}, -1},
      {"two only", {t, t + 10}, -1},
      {"never a second time", {t, t, t, t, t, t, t}, 2},
      {"late, then three close", {t, t + 3 * window, t + 3 * window + 5, t + 3 * window + 9}, 3},
  };
  for (const Case& c : cases) {
    gpuFailures gpu;
    int asked = -1, times = 0;
    for (int i = 0; i < int(c.at.size()); ++i)
      if (gpu.failed(c.at[i])) {
        ++times;
        if (asked < 0) asked = i;
      }
    EXPECT_EQ(asked, c.askedAt) << c.name;
    EXPECT_LE(times, 1) << c.name;
  }
}

TEST(ProfileFolders, TheRuntimesFoldersInTheDataFolder) {
  const std::string data = "C:\\Users\\a\\AppData\\Local\\PelmarGames\\Quillmarsh";
  EXPECT_EQ(profileFolderIn(data), data + "\\EBWebView");
  const auto caches = cacheFoldersIn(data);
  for (const std::string& folder : caches) EXPECT_EQ(folder.rfind(data + "\\EBWebView\\", 0), 0u) << folder;
  for (const char* kept : {"Local Storage", "IndexedDB", "Cookies", "Network"})
    for (const std::string& folder : caches) EXPECT_EQ(folder.find(kept), std::string::npos) << folder;
  EXPECT_NE(std::find(caches.begin(), caches.end(), data + "\\EBWebView\\Default\\Cache"), caches.end());
  EXPECT_NE(std::find(caches.begin(), caches.end(), data + "\\EBWebView\\Default\\Service Worker\\CacheStorage"), caches.end());
}
