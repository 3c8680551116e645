/*
 * Checks that qm::childEnvironment takes five WebView2 variables out of an environment block,
 * matching whole names without regard to case, and returns the other entries in their order as a
 * closed block. Blocks are written as UTF-16 strings with their NULs spelled out.
 */
#include <gtest/gtest.h>

#include <string>

#include "ground/child.h"

namespace {

using namespace std::string_literals;

// Entries of a block, for readable failures.
std::string show(const std::u16string& block) {
  // Each NUL becomes a bar, so a closed block holding A=1 shows as A=1||. Other units are cut to
  // char, which suits ASCII text only.
  std::string out;
  for (char16_t c : block) out += c == u'\0' ? '|' : char(c);
  return out;
}

}  // namespace

TEST(ChildEnvironment, DropsEveryBrowserVariableAndNothingElse) {
  const std::u16string block =
      u"=C:=C:\\games\0"s
      u"PATH=C:\\windows\0"s
      u"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--user-agent=x\0"s
      u"webview2_default_background_color=FF1D2A3A\0"s
      u"WEBVIEW2_DEFAULT_BACKGROUND_COLOR_X=kept\0"s
      u"WEBVIEW2=kept\0"s
      u"NOTE=WEBVIEW2_DEFAULT_BACKGROUND_COLOR=kept\0"s
      u"WEBVIEW2_USER_DATA_FOLDER=C:\\data\0"s
      u"Webview2_Browser_Executable_Folder=C:\\edge\0"s
      u"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1\0"s
      u"XWEBVIEW2_USER_DATA_FOLDER=kept\0"s
      u"\0"s;
  const std::u16string want =
      u"=C:=C:\\games\0"s
      u"PATH=C:\\windows\0"s
      u"WEBVIEW2=kept\0"s
      u"NOTE=WEBVIEW2_DEFAULT_BACKGROUND_COLOR=kept\0"s
      u"XWEBVIEW2_USER_DATA_FOLDER=kept\0"s
      u"\0"s;
  EXPECT_EQ(show(qm::childEnvironment(block)), show(want));
}

TEST(ChildEnvironment, AlwaysEndsAsABlock) {
  // A block without entries is two NULs, whether it came in empty or lost its sole entry.
  EXPECT_EQ(qm::childEnvironment(u""), u"\0\0"s);
  EXPECT_EQ(qm::childEnvironment(u"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=x\0\0"s), u"\0\0"s);
  // A block handed over without its closing NULs still comes back closed.
  EXPECT_EQ(qm::childEnvironment(u"A=1\0B=2"s), u"A=1\0B=2\0\0"s);
}
