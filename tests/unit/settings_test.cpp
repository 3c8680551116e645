/*
 * Pins what the launch code derives from its inputs: the user agent and browser arguments, the
 * switches found on the command line, the start address, developer mode and the data folder. An
 * unset value is passed as nullopt, apart from empty text; for the address, developer mode and the
 * folder both must lead to the same fallback. The command line is passed whole, with the program
 * name as its first element, which is skipped when a switch is looked up.
 */
#include <gtest/gtest.h>

#include <optional>

#include "app/settings.h"

using namespace qm;

TEST(Identity, UserAgentAndBrowserArguments) {
  const std::string ua =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/142.0.0.0 "
      "Safari/537.36 Edg/142.0.0.0 PelmarApp/1.0 Quillmarsh Windows";
  EXPECT_EQ(appUA(), ua);
  // The length is pinned beside the text, so an edit made to both the code and the literal above
  // still has to be confirmed here.
  EXPECT_EQ(appUA().size(), 158u);
  const std::string args =
      "--user-agent=\"" + ua +
      "\" --autoplay-policy=no-user-gesture-required --disable-features=CalculateNativeWinOcclusion "
      "--disable-background-timer-throttling --disable-renderer-backgrounding "
      "--disable-backgrounding-occluded-windows";
  // The user agent sits inside quotes because it contains spaces, which would otherwise split it
  // into several arguments.
  EXPECT_EQ(browserArgs(), args);
  EXPECT_EQ(browserArgs().size(), 375u);
  EXPECT_EQ(browserArgs(false), args);
  // The flag only appends the two GPU switches; the default arguments before them keep their bytes
  // and order.
  EXPECT_EQ(browserArgs(true), args + " --disable-gpu --disable-gpu-compositing");
  EXPECT_EQ(appVersion, "1.2.0");
  EXPECT_EQ(appEdition, "web");
}

// The name is compared with its dashes and in full: "--full" and "--fullscreenX" both miss
// "--fullscreen", and so does "fullscreen" without dashes. A list holding just "--fullscreen"
// gives false, since that element stands where the program name goes.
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

// The switch is matched ignoring case and the single element after it is returned, "a b.zip" and
// not the "c.zip" that follows. Empty text after the switch is a value in its own right; nullopt
// means there was no such argument.
TEST(LaunchSettings, TheArgumentAfterASwitch) {
  struct Case { std::vector<std::string> args; std::optional<std::string> want; };
  const Case cases[] = {
      {{"Quillmarsh.exe", "--diagnostics", "C:\\out.zip"}, "C:\\out.zip"},
      {{"Quillmarsh.exe", "--no-boot", "--DIAGNOSTICS", "a b.zip", "c.zip"}, "a b.zip"},
      {{"Quillmarsh.exe", "--diagnostics", ""}, ""},
      {{"Quillmarsh.exe", "--diagnostics"}, std::nullopt},          // nothing follows
      {{"--diagnostics", "x.zip"}, std::nullopt},                   // the program's own name
      {{"Quillmarsh.exe", "x.zip", "--diagnostics"}, std::nullopt},  // before, not after
  };
  for (const auto& c : cases) EXPECT_EQ(argAfter(c.args, "--diagnostics"), c.want) << c.args.size();
}

TEST(LaunchSettings, StartAddressDeveloperModeAndDataFolder) {
  // QM_GAME_HOST is a string literal joined to its neighbours by the preprocessor and compiler, so
  // the expected address follows the configured host.
  EXPECT_EQ(appURL(std::nullopt), "https://" QM_GAME_HOST "/play/");
  EXPECT_EQ(appURL(""), "https://" QM_GAME_HOST "/play/");
  const std::string builtIn = "https://" QM_GAME_HOST "/play/";
  struct Address { const char* value; bool kept; };
  for (Address a : {Address{"http://127.0.0.1:9/dev game?x='1'", true},
                    {"https://example.com", true},
                    {"HTTPS://Example.com/play/", true},
                    {"file:///C:/games/quillmarsh/index.html", true},
                    {"file://server/share/index.html", true},
                    {"not even a url", false},
                    {"quillmarsh.com/play/", false},
                    {"/play/", false},
                    {"javascript:alert(1)", false},
                    {"about:blank", false},
                    {"ftp://example.com/", false},
                    {"C:\\games\\index.html", false},
                    {"https:example.com", false},
                    {"https://", false},
                    {"https:///path", false},
                    {"file://", false},
                    {"httpſ://example.com", false},
                    {" https://example.com", false}})
    EXPECT_EQ(appURL(a.value), a.kept ? std::string(a.value) : builtIn) << a.value;

  EXPECT_TRUE(devMode("1"));
  // Just the exact text "1" turns developer mode on; there is no trimming and no number parsing,
  // so "01" and "1 " stay off.
  for (const char* off : {"true", "01", "1 ", " 1", "0", ""}) EXPECT_FALSE(devMode(off)) << off;
  EXPECT_FALSE(devMode(std::nullopt));

  struct Case { std::optional<std::string> local; const char* want; };
  // The base is normalised before the two folder names are added: slashes become single
  // backslashes, "." is dropped and ".." removes the part before it, but never the root. For a
  // network path the root is server and share, so "\\server\share\..\..\x" ends as
  // "\\server\share\x".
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

// Absolute means a drive letter, a colon and a separator, or a network path with server and share.
// "C:AppData" depends on the drive's current folder and "\Users\ann" on the current drive, so both
// are refused. dataDir still gives a path for values refused here, such as empty text, so it can't
// be used to tell whether the base was usable.
TEST(LaunchSettings, OnlyAnAbsoluteLocalAppDataIsUsed) {
  struct Case { std::optional<std::string> value; bool usable; };
  const Case cases[] = {
      {"C:\\Users\\ann\\AppData\\Local", true}, {"c:/Users/ann", true}, {"C:\\", true},
      {"\\\\server\\share\\data", true}, {"//server/share", true},
      {std::nullopt, false}, {"", false}, {"AppData\\Local", false}, {".", false}, {"..\\x", false},
      {"C:", false}, {"C:AppData", false}, {"\\Users\\ann", false}, {"/x", false}, {"\\\\", false},
      {"1:\\x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(usableLocalAppData(c.value), c.usable) << c.value.value_or("(unset)");
}
