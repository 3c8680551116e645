// Who may call native functions, where pop-ups go, which keys are the program's, and how often
// a page may open the user's browser.
#include <gtest/gtest.h>

#include "ground/rate_limit.h"
#include "webview/keys.h"
#include "webview/page_rules.h"

using namespace qm;

// An origin is expected as a lower-case scheme and host with a port that is empty when it is the
// scheme's default. So ":443", ":0443" and a bare colon all give the same https origin, while port
// 0 stays "0" and does not turn into "no port". A user part, a port with a letter in it, a scheme
// that starts with a digit or an address without "://" and a host gives nullopt.
TEST(OriginOf, SchemeHostAndPortOfWebAddresses) {
  struct Case { const char* address; std::optional<webOrigin> want; };
  const Case cases[] = {
      {"https://Game.Example/play/?a#b", webOrigin{"https", "game.example", ""}},
      {"HTTP://game.example:80/", webOrigin{"http", "game.example", ""}},
      {"https://game.example:443", webOrigin{"https", "game.example", ""}},
      {"https://game.example:0443/", webOrigin{"https", "game.example", ""}},
      {"https://game.example:/", webOrigin{"https", "game.example", ""}},
      {"http://127.0.0.1:8080/x", webOrigin{"http", "127.0.0.1", "8080"}},
      {"http://[::1]:9000/", webOrigin{"http", "[::1]", "9000"}},
      {"http://[::1]/", webOrigin{"http", "[::1]", ""}},
      {"https://game.example:0/", webOrigin{"https", "game.example", "0"}},
      {"https://game.example?q", webOrigin{"https", "game.example", ""}},
      {"https://game.example@evil.example/", std::nullopt},  // a user name is never a site
      {"https://game.example:44x/", std::nullopt},
      {"about:blank", std::nullopt},
      {"data:text/html,<p>", std::nullopt},
      {"://game.example/", std::nullopt},
      {"1http://game.example/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(originOf(c.address), c.want) << c.address;
}

// Three separate grounds give access: the game host or its www name over https on the default
// port, the same origin as the start address, or the exact text "about:blank". A fragment after
// about:blank already loses it, and so does plain http on the game host unless the start address
// has that origin.
TEST(MayCallNative, TheGameSiteTheStartOriginAndTheBootPageOnly) {
  const char* game = "game.example";
  struct Case { const char* source; const char* start; bool want; };
  const Case cases[] = {
      {"https://game.example/play/", "https://game.example/play/", true},
      {"https://WWW.Game.Example/news", "https://game.example/play/", true},
      {"https://game.example:443/", "https://game.example/play/", true},
      {"about:blank", "https://game.example/play/", true},  // the boot page
      {"http://game.example/play/", "https://game.example/play/", false},
      {"https://game.example:8443/", "https://game.example/play/", false},
      {"https://cdn.game.example/", "https://game.example/play/", false},
      {"https://game.example.evil.example/", "https://game.example/play/", false},
      {"https://evilgame.example/", "https://game.example/play/", false},
      {"https://game.example@evil.example/", "https://game.example/play/", false},
      {"https://login.example/", "https://game.example/play/", false},
      {"about:blank#x", "https://game.example/play/", false},
      {"about:srcdoc", "https://game.example/play/", false},
      {"data:text/html,hi", "https://game.example/play/", false},
      {"file:///C:/x.html", "https://game.example/play/", false},
      {"", "https://game.example/play/", false},
      // An overridden start address: its origin joins, its neighbours do not.
      {"http://127.0.0.1:8080/other", "http://127.0.0.1:8080/play/", true},
      {"http://127.0.0.1:8081/", "http://127.0.0.1:8080/play/", false},
      {"https://127.0.0.1:8080/", "http://127.0.0.1:8080/play/", false},
      {"http://LOCALHOST/a", "http://localhost:80/play/", true},
      {"https://game.example/", "http://127.0.0.1:8080/play/", true},
      {"file:///C:/game/x.html", "file:///C:/game/index.html", false},  // no origin to share
      {"file:///C:/game/x.html", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mayCallNative(c.source, game, c.start), c.want) << c.source << " / " << c.start;
}

// The rule for staying in the view is looser than the one for native calls: http on the game host
// is enough here. Another port, a subdomain or a user part makes the address an ordinary web
// address, which goes outside, and every scheme here but http and https is dropped.
TEST(PopupFor, GameSiteStaysWebGoesOutOthersDrop) {
  const char* game = "game.example";
  struct Case { const char* uri; popupAction want; };
  const Case cases[] = {
      {"https://game.example/shop", popupAction::navigateView},
      {"http://www.game.example/", popupAction::navigateView},
      {"HTTPS://GAME.EXAMPLE", popupAction::navigateView},
      {"https://game.example:8443/", popupAction::openOutside},
      {"https://help.game.example/", popupAction::openOutside},
      {"https://game.example@evil.example/", popupAction::openOutside},
      {"https://other.example/a b", popupAction::openOutside},
      {"about:blank", popupAction::drop},
      {"javascript:alert(1)", popupAction::drop},
      {"mailto:a@game.example", popupAction::drop},
      {"file:///C:/Windows/", popupAction::drop},
      {"", popupAction::drop},
  };
  for (const Case& c : cases) EXPECT_EQ(popupFor(c.uri, game), c.want) << c.uri;
}

// A decision has two parts, the action and whether the key was handled, and they vary
// independently: a held F11 is handled yet has no action. Modifiers are matched per key. F11 works
// with Ctrl, Alt and Shift down, F12 only bare, and F5 with Ctrl but not with Alt.
TEST(DecideKey, TheProgramsKeysAreTakenAndRepeatsDoNothing) {
  // The first four are virtual-key codes, which follow the keyboard layout; scanM and scanComma
  // are scan codes, which name a physical position whatever the layout prints there.
  constexpr std::uint32_t F5 = 0x74, F11 = 0x7A, F12 = 0x7B, Enter = 0x0D, scanM = 0x32, scanComma = 0x33;
  // devMode comes last and has a default, so only the rows that need developer mode spell it out.
  struct Case { const char* name; keyPress key; keyDecision want; bool devMode = false; };
  // none leaves the key alone. swallowed claims it without acting, which is the answer to the
  // repeats of a program key, so that holding F11 switches full screen once and does not flicker.
  const keyDecision none{}, full{shortcut::fullscreen, true}, mini{shortcut::mini, true},
      reload{shortcut::reload, true}, home{shortcut::home, true}, swallowed{shortcut::none, true},
      shot{shortcut::screenshot, true};
  // For Ctrl+Shift+M the position decides when a scan code is given: scanM counts even where the
  // layout has a comma there, and the letter M at scanComma does not. With scan code 0, as
  // injected input may have, the letter decides instead. Fields a row leaves out keep the defaults
  // of keyPress.
  const Case cases[] = {
      {"F11", {.vk = F11, .scanCode = 0x57}, full},
      {"Ctrl+Alt+Shift+F11", {.vk = F11, .ctrl = true, .alt = true, .shift = true}, full},
      {"F11 repeat", {.repeat = true, .vk = F11}, swallowed},
      {"F11 up", {.down = false, .vk = F11}, none},
      {"Alt+Enter", {.vk = Enter, .alt = true}, full},
      {"Alt+keypad Enter", {.vk = Enter, .scanCode = 0x1C, .extended = true, .alt = true}, full},
      {"Alt+Enter repeat", {.repeat = true, .vk = Enter, .alt = true}, swallowed},
      {"Enter", {.vk = Enter}, none},
      {"Ctrl+Alt+Enter", {.vk = Enter, .ctrl = true, .alt = true}, none},
      {"Alt+Shift+Enter", {.vk = Enter, .alt = true, .shift = true}, none},
      {"Ctrl+Shift+M", {.vk = 'M', .scanCode = scanM, .ctrl = true, .shift = true}, mini},
      {"Ctrl+Shift+M injected without scan code", {.vk = 'M', .ctrl = true, .shift = true}, mini},
      {"Ctrl+Shift+M position on a layout where it is a comma", {.vk = 0xBC, .scanCode = scanM, .ctrl = true, .shift = true}, mini},
      {"Ctrl+Shift+M letter elsewhere on the layout", {.vk = 'M', .scanCode = scanComma, .ctrl = true, .shift = true}, none},
      {"Ctrl+Shift+M repeat", {.repeat = true, .vk = 'M', .scanCode = scanM, .ctrl = true, .shift = true}, swallowed},
      {"Ctrl+Alt+Shift+M", {.vk = 'M', .scanCode = scanM, .ctrl = true, .alt = true, .shift = true}, none},
      {"Ctrl+M", {.vk = 'M', .scanCode = scanM, .ctrl = true}, none},
      {"F5", {.vk = F5}, reload},
      {"Ctrl+F5", {.vk = F5, .ctrl = true}, reload},
      {"Alt+F5", {.vk = F5, .alt = true}, none},
      {"F5 repeat", {.repeat = true, .vk = F5}, swallowed},
      {"Ctrl+R", {.vk = 'R', .ctrl = true}, reload},
      {"Ctrl+Shift+R", {.vk = 'R', .ctrl = true, .shift = true}, reload},
      {"R", {.vk = 'R'}, none},
      {"Ctrl+Alt+R", {.vk = 'R', .ctrl = true, .alt = true}, none},
      {"Ctrl+P", {.vk = 'P', .ctrl = true}, none},
      {"Alt+Home", {.vk = 0x24, .scanCode = 0x47, .extended = true, .alt = true}, home},
      {"Alt+Home repeat", {.repeat = true, .vk = 0x24, .alt = true}, swallowed},
      {"Home", {.vk = 0x24}, none},
      {"Ctrl+Alt+Home", {.vk = 0x24, .ctrl = true, .alt = true}, none},
      {"Alt+Shift+Home", {.vk = 0x24, .alt = true, .shift = true}, none},
      {"F12", {.vk = F12, .scanCode = 0x58}, shot},
      {"F12 held: one picture", {.repeat = true, .vk = F12}, swallowed},
      {"F12 up", {.down = false, .vk = F12}, none},
      {"Ctrl+F12", {.vk = F12, .ctrl = true}, none},
      {"Shift+F12", {.vk = F12, .shift = true}, none},
      {"F12 in developer mode: the developer tools", {.vk = F12}, none, true},
      {"F11 in developer mode", {.vk = F11}, full, true},
  };
  for (const Case& c : cases) {
    keyDecision got = decideKey(c.key, c.devMode);
    // Action and handled are compared separately, so a failure tells a wrong shortcut from a key
    // wrongly claimed or let through.
    EXPECT_EQ(got.action, c.want.action) << c.name;
    EXPECT_EQ(got.handled, c.want.handled) << c.name;
  }
}

// The limit starts with its whole burst, here 3, and earns one more call per 1000 units of the
// time passed in. The caller supplies the clock, so the test needs no waiting.
TEST(RateLimit, BurstThenOnePerInterval) {
  rateLimit limit(3, 1000);
  // The clock starts far from zero, at 5000 intervals, to show that a large first time brings no
  // more than the burst.
  const std::uint64_t t0 = 5'000'000;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.take(t0)) << i;
  EXPECT_FALSE(limit.take(t0));
  EXPECT_FALSE(limit.take(t0 + 999));
  // The refused calls at 0 and 999 cost nothing; if a refusal restarted the wait, this one would
  // fail.
  EXPECT_TRUE(limit.take(t0 + 1000));
  EXPECT_FALSE(limit.take(t0 + 1500));
  EXPECT_TRUE(limit.take(t0 + 2000)) << "the half interval waited before still counts";
  EXPECT_FALSE(limit.take(t0 + 2001));
  // A long wait refills the burst, never more.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.take(t0 + 60'000)) << i;
  // Some 58 intervals have passed since the last grant, yet only three calls were stored.
  EXPECT_FALSE(limit.take(t0 + 60'000));

  // A loop of calls for a minute gets the burst and one per interval.
  rateLimit loop(5, 10'000);
  int granted = 0;
  for (std::uint64_t t = 0; t < 60'000; t += 7) granted += loop.take(t);
  // The calls run from 0 to 59'997. The burst goes in the first five, then one call is earned at
  // each of 10'000, 20'000, 30'000, 40'000 and 50'000; the one due at 60'000 falls after the loop.
  EXPECT_EQ(granted, 5 + 5);
}
