#include <gtest/gtest.h>

#include "app/settings.h"

using namespace qm;

TEST(Identity, UserAgentAndBrowserArguments) {
  const std::string ua =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/142.0.0.0 "
      "Safari/537.36 Edg/142.0.0.0 PelmarApp/1.0 Quillmarsh Windows";
  EXPECT_EQ(appUA(), ua);
  EXPECT_EQ(appUA().size(), 158u);
  const std::string args =
      "--user-agent=\"" + ua +
      "\" --autoplay-policy=no-user-gesture-required --disable-features=CalculateNativeWinOcclusion "
      "--disable-background-timer-throttling --disable-renderer-backgrounding "
      "--disable-backgrounding-occluded-windows";
  EXPECT_EQ(browserArgs(), args);
  EXPECT_EQ(browserArgs().size(), 375u);
  EXPECT_EQ(appVersion, "1.2.0");
  EXPECT_EQ(appEdition, "web");
}

TEST(HasArg, WholeArgumentsIgnoringCaseButNeverTheProgramName) {
  struct Case { std::vector<std::string> args; const char* name; bool want; };
  const Case cases[] = {
      {{"Quillmarsh.exe", "--fullscreen"}, "--fullscreen", true},
      {{"Quillmarsh.exe", "--no-boot", "--FullScreen"}, "--fullscreen", true},
      {{"Quillmarsh.exe", "--fullſcreen"}, "--fullscreen", true},  // U+017F folds to s
      {{"Quillmarsh.exe", "-FULLSCREEN"}, "-fullscreen", true},
      {{"Quillmarsh.exe", "--fullscreenX"}, "--fullscreen", false},
      {{"Quillmarsh.exe", "fullscreen"}, "--fullscreen", false},
      {{"Quillmarsh.exe", "--full"}, "--fullscreen", false},
      {{"--fullscreen"}, "--fullscreen", false},
      {{"--fullscreen", "--no-boot"}, "--fullscreen", false},
      {{}, "--fullscreen", false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto& a : c.args) shown += a + " ";
    EXPECT_EQ(hasArg(c.args, c.name), c.want) << shown << "/ " << c.name;
  }
}

TEST(LaunchSettings, StartAddressDeveloperModeAndDataFolder) {
  EXPECT_EQ(appURL(std::nullopt), "https://" QM_GAME_HOST "/play/");
  EXPECT_EQ(appURL(""), "https://" QM_GAME_HOST "/play/");
  EXPECT_EQ(appURL("not even a url"), "not even a url");

  EXPECT_TRUE(devMode("1"));
  for (const char* off : {"true", "01", "1 ", " 1", "0", ""}) EXPECT_FALSE(devMode(off)) << off;
  EXPECT_FALSE(devMode(std::nullopt));

  struct Case { std::optional<std::string> local; const char* want; };
  const Case cases[] = {
      {"C:\\Users\\ann\\AppData\\Local", "C:\\Users\\ann\\AppData\\Local\\PelmarGames\\Quillmarsh"},
      {"C:\\Users\\ann\\AppData\\Local\\", "C:\\Users\\ann\\AppData\\Local\\PelmarGames\\Quillmarsh"},
      {"C:\\Users\\\\ann//AppData/Local", "C:\\Users\\ann\\AppData\\Local\\PelmarGames\\Quillmarsh"},
      {"C:\\Users\\ann\\.\\x\\..\\Local", "C:\\Users\\ann\\Local\\PelmarGames\\Quillmarsh"},
      {"\\\\server\\share\\data", "\\\\server\\share\\data\\PelmarGames\\Quillmarsh"},
      {"\\\\server\\share\\..\\..\\x", "\\\\server\\share\\x\\PelmarGames\\Quillmarsh"},
      {"//server/share/", "\\\\server\\share\\PelmarGames\\Quillmarsh"},
      // No doubled separator, and no network path from a base that is none.
      {"\\", "\\PelmarGames\\Quillmarsh"},
      {"/", "\\PelmarGames\\Quillmarsh"},
      {"\\\\", "\\PelmarGames\\Quillmarsh"},
      {"//", "\\PelmarGames\\Quillmarsh"},
      {"\\\\\\host\\share", "\\host\\share\\PelmarGames\\Quillmarsh"},
      {"\\..\\..", "\\PelmarGames\\Quillmarsh"},
      {"C:\\\\\\x", "C:\\x\\PelmarGames\\Quillmarsh"},
      {"C:\\..", "C:\\PelmarGames\\Quillmarsh"},
      {"", "PelmarGames\\Quillmarsh"},
      {std::nullopt, "PelmarGames\\Quillmarsh"},
  };
  for (const auto& c : cases) EXPECT_EQ(dataDir(c.local), c.want) << c.local.value_or("(unset)");
}
