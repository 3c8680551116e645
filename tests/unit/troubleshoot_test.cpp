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

// A lost graphics device on waking is normal: GPU exits in the 30 seconds after a resume are not
// counted, before or after it; the ones around them still are.
TEST(GpuFailures, ExitsJustAfterAResumeDoNotCount) {
  struct Case { const char* name; std::vector<std::uint64_t> at; int askedAt; };
  const std::uint64_t r = 5'000'000, quiet = gpuFailures::afterResumeMs;
  const Case cases[] = {
      {"three at the resume", {r, r, r + quiet - 1}, -1},
      {"the quiet time ends", {r, r + quiet, r + quiet + 1, r + quiet + 2}, 3},
      {"two before sleeping, one at waking", {r - 1000, r - 500, r + 10}, -1},
      {"two before sleeping, one after the quiet time", {r - 20000, r - 10000, r + quiet}, 2},
  };
  for (const Case& c : cases) {
    gpuFailures gpu;
    int asked = -1;
    bool resumed = false;
    for (int i = 0; i < int(c.at.size()); ++i) {
      if (!resumed && c.at[i] >= r) {
        gpu.resumed(r);
        resumed = true;
      }
      if (gpu.failed(c.at[i]) && asked < 0) asked = i;
    }
    EXPECT_EQ(asked, c.askedAt) << c.name;
  }
}

TEST(ProfileFolders, TheRuntimesFoldersInItsProfile) {
  const std::string data = "C:\\Users\\a\\AppData\\Local\\PelmarGames\\Quillmarsh";
  const std::string profile = profileFolderIn(data);
  EXPECT_EQ(profile, data + "\\EBWebView");
  const auto caches = cacheFoldersIn(profile);
  for (const std::string& folder : caches) EXPECT_EQ(folder.rfind(profile + "\\", 0), 0u) << folder;
  for (const char* kept : {"Local Storage", "IndexedDB", "Cookies", "Network"})
    for (const std::string& folder : caches) EXPECT_EQ(folder.find(kept), std::string::npos) << folder;
  // The service workers go whole: registrations, scripts and caches.
  for (const char* gone : {"\\Default\\Cache", "\\Default\\Service Worker", "\\Default\\GPUCache", "\\GrShaderCache"})
    EXPECT_NE(std::find(caches.begin(), caches.end(), profile + gone), caches.end()) << gone;
  for (const std::string& gpu : gpuCacheFoldersIn(profile))
    EXPECT_NE(std::find(caches.begin(), caches.end(), gpu), caches.end()) << gpu << " is a cache too";
  EXPECT_EQ(gpuCacheFoldersIn(profile).size(), 6u);
}

// A marker names the profile it is about; only a full local path to a runtime profile folder is
// taken, so that a damaged or planted marker cannot aim a removal anywhere else.
TEST(ProfileFolders, OnlyAProfileFolderIsTakenFromAMarker) {
  struct Case { const char* text; const char* folder; };
  const Case cases[] = {
      {"C:\\Users\\a\\AppData\\Local\\PelmarGames\\Quillmarsh\\EBWebView", "C:\\Users\\a\\AppData\\Local\\PelmarGames\\Quillmarsh\\EBWebView"},
      {"D:/Games/Moved/ebwebview/", "D:\\Games\\Moved\\ebwebview"},
      {"C:\\Users\\a\\EBWebView\\..\\..\\EBWebView", "C:\\Users\\EBWebView"},
      {"", nullptr},                                            // an older version's marker
      {"C:\\Users\\a", nullptr},                               // not a profile folder
      {"C:\\Users\\a\\EBWebView\\..", nullptr},
      {"\\\\server\\share\\EBWebView", nullptr},                // never a network path
      {"EBWebView", nullptr},                                   // never relative
      {"C:EBWebView", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> got = markedProfileFolder(c.text);
    if (c.folder) EXPECT_EQ(got, std::optional<std::string>(c.folder)) << c.text;
    else EXPECT_EQ(got, std::nullopt) << c.text;
  }
}
