// The rules behind the game's notifications and permissions, the balloon's words, the remembered
// answer in window.json, and the runtime's crash reports read back from the log.
#include <gtest/gtest.h>

#include <string>

#include "app/notifications.h"
#include "ground/runtime_crashes.h"
#include "shell/prefs.h"
#include "text/utf.h"
#include "webview/permission_rules.h"

using namespace qm;

TEST(GameOrigin, ExactlyTheGameSiteOrTheStartAddressOrigin) {
  struct Case {
    const char* origin;
    const char* start;
    bool game;
  };
  const Case cases[] = {
      {"https://quillmarsh.com/", "https://quillmarsh.com/play/", true},
      {"https://quillmarsh.com", "https://quillmarsh.com/play/", true},
      {"https://QuillMarsh.COM:443/", "https://quillmarsh.com/play/", true},
      {"https://quillmarsh.com/play/index.html", "https://quillmarsh.com/play/", true},  // a frame's full address
      // Another scheme, port, host or user part is another origin.
      {"http://quillmarsh.com/", "https://quillmarsh.com/play/", false},
      {"https://quillmarsh.com:8443/", "https://quillmarsh.com/play/", false},
      {"https://www.quillmarsh.com/", "https://quillmarsh.com/play/", false},
      {"https://cdn.quillmarsh.com/", "https://quillmarsh.com/play/", false},
      {"https://quillmarsh.com.evil.example/", "https://quillmarsh.com/play/", false},
      {"https://evil.example/quillmarsh.com", "https://quillmarsh.com/play/", false},
      {"https://quillmarsh.com@evil.example/", "https://quillmarsh.com/play/", false},
      {"about:blank", "https://quillmarsh.com/play/", false},
      {"null", "https://quillmarsh.com/play/", false},
      {"", "https://quillmarsh.com/play/", false},
      {"file:///C:/games/index.html", "file:///C:/games/index.html", false},
      // A start address of the developer's own is the game's too, exactly.
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/game/", true},
      {"http://127.0.0.1:8081/", "http://127.0.0.1:8080/game/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isGameOrigin(c.origin, "quillmarsh.com", c.start), c.game) << c.origin;
  EXPECT_FALSE(isGameOrigin("https://quillmarsh.com/", "", "about:blank"));
}

TEST(PermissionRoute, OnlyTheGameAsksAndOnlyForWhatThePlayerDecides) {
  using r = permissionRoute;
  for (int kind = 0; kind <= 20; ++kind) EXPECT_EQ(routePermission(kind, false, true), r::deny) << kind;
  EXPECT_EQ(routePermission(permissionKinds::persistentStorage, true, true), r::allow);
  EXPECT_EQ(routePermission(permissionKinds::microphone, true, false), r::askPlayer);
  EXPECT_EQ(routePermission(permissionKinds::camera, true, true), r::askPlayer);
  EXPECT_EQ(routePermission(permissionKinds::notifications, true, true), r::askPlayer);
  // Where the runtime would show them itself, past the program's limit and tray item.
  EXPECT_EQ(routePermission(permissionKinds::notifications, true, false), r::deny);
  for (int kind : {0, 3, 5, 6, 7, 8, 9, 10, 11, 12, 14, -1}) EXPECT_EQ(routePermission(kind, true, true), r::deny) << kind;
  EXPECT_EQ(permissionKindName(permissionKinds::persistentStorage), "persistentStorage");
  EXPECT_EQ(permissionKindName(4), "notifications");
  EXPECT_EQ(permissionKindName(99), "unknown");
  EXPECT_EQ(permissionKindName(-3), "unknown");
}

TEST(StrayFileNavigation, AnyFileButTheStartAddress) {
  EXPECT_TRUE(isStrayFileNavigation("file:///C:/Users/p/Desktop/save.json", "https://quillmarsh.com/play/"));
  EXPECT_TRUE(isStrayFileNavigation("FILE:///C:/x.html", "https://quillmarsh.com/play/"));
  EXPECT_TRUE(isStrayFileNavigation("file://server/share/x.html", "file:///C:/game/index.html"));
  EXPECT_FALSE(isStrayFileNavigation("file:///C:/Game/Index.html", "file:///c:/game/index.html"));
  for (const char* uri : {"https://quillmarsh.com/play/", "about:blank", "data:text/html,x", "filesystem:https://x/",
                          "fileX:///C:/a", "", "C:\\file.html"})
    EXPECT_FALSE(isStrayFileNavigation(uri, "https://quillmarsh.com/play/")) << uri;
}

TEST(NotificationBalloon, PlainTextCutBetweenCharacters) {
  EXPECT_EQ(notificationBalloon("Energy full", "Come back and play", "Quillmarsh").title, "Energy full");
  EXPECT_EQ(notificationBalloon("Energy full", "Come back and play", "Quillmarsh").text, "Come back and play");
  // Markup stays text; control characters become spaces; the ends are trimmed.
  const balloonWords odd = notificationBalloon("\t<b>Turn</b>\r\n", "a\nb\x01" "c\x7f" "d\xc2\x85" "e  ", "Q");
  EXPECT_EQ(odd.title, "<b>Turn</b>");
  EXPECT_EQ(odd.text, "a b c d e");
  // Without a body, the title is the text under the program's name; with neither, the name.
  EXPECT_EQ(notificationBalloon("Your turn", "", "Quillmarsh").title, "Quillmarsh");
  EXPECT_EQ(notificationBalloon("Your turn", " \n", "Quillmarsh").text, "Your turn");
  EXPECT_EQ(notificationBalloon("", "Body", "Quillmarsh").title, "Quillmarsh");
  EXPECT_EQ(notificationBalloon("", "", "Quillmarsh").text, "Quillmarsh");

  // Too long: cut to the field with an ellipsis, never inside a surrogate pair.
  const std::string emoji = "\xF0\x9F\x90\xB8";  // one character, two UTF-16 units
  std::string longTitle = "a";
  for (int i = 0; i < 40; ++i) longTitle += emoji;
  const std::u16string title = toUtf16(notificationBalloon(longTitle, "x", "Q").title);
  EXPECT_EQ(title.size(), 62u);  // "a", 30 whole pairs and the ellipsis: 62 units would end in half a pair
  EXPECT_EQ(title.back(), u'\u2026');
  const std::u16string text = toUtf16(notificationBalloon("t", std::string(300, 'a'), "Q").text);
  EXPECT_EQ(text.size(), balloonTextUnits);
  EXPECT_EQ(text.substr(253), u"a\u2026");
  EXPECT_EQ(toUtf16(notificationBalloon(std::string(63, 'b'), "x", "Q").title).size(), 63u);  // fits: no cut
  // A long title shown as the text gets the text's room.
  EXPECT_EQ(notificationBalloon(std::string(100, 't'), "", "Q").text, std::string(100, 't'));
  EXPECT_EQ(tagForLog(std::string(100, 'g') + "\n"), std::string(63, 'g') + "\u2026");
}

TEST(NotificationsPref, ThreeStatesAfterTheOlderMembers) {
  shellPrefs allowed, refused;
  allowed.Notifications = true;
  refused.Notifications = false;
  refused.Muted = true;
  EXPECT_EQ(encodePrefs(allowed), R"({"notifications":true})");
  EXPECT_EQ(encodePrefs(refused), R"({"muted":true,"notifications":false})");
  EXPECT_EQ(encodePrefs(shellPrefs{}), "{}");  // not asked: nothing written
  for (const shellPrefs& p : {allowed, refused}) EXPECT_EQ(decodePrefs(encodePrefs(p)), p);

  struct Case {
    const char* in;
    std::optional<bool> want;
  };
  const Case cases[] = {
      {R"({"notifications":false})", false},
      {R"({"Notifications":true})", true},
      {R"({"notifications":true,"notifications":null})", std::nullopt},
      {R"({"notifications":"yes"})", std::nullopt},
      {R"({"notifications":1})", std::nullopt},
      {R"({"notifications":false,"NOTIFICATIONS":true})", true},  // the later one wins, as for every member
      {R"({"full":true,"notifications":true,"later":{"x":1}})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(decodePrefs(c.in).Notifications, c.want) << c.in;
  // The older members read as before around the new one.
  const shellPrefs both = decodePrefs(R"({"mini":{"L":1,"T":2,"R":3,"B":4},"tipShown":true,"notifications":false})");
  EXPECT_EQ(both.Mini, (rect{1, 2, 3, 4}));
  EXPECT_TRUE(both.TipShown);
}

TEST(RuntimeCrashLines, OnlyFailuresWithACrashReportNewestKept) {
  const std::string log =
      "2026-01-01T00:00:00.000Z runtime version=130.0\r\n"
      "2026-01-01T00:00:01.000Z processFailed kind=gpuExited reason=crashed exitCode=5 process=\"\"\r\n"
      "2026-01-01T00:00:02.000Z processFailed kind=renderExited reason=crashed exitCode=-1 process=renderer "
      "crashBucket=abc crashReportId=r1 exceptionCode=0xC0000005\r\n"
      "2026-01-01T00:00:03.000Z recovery note=\"processFailed crashReportId=fake\"\r\n"
      "2026-01-01T00:00:04.000Z processFailed kind=gpuExited crashReportId=r2\n"
      "2026-01-01T00:00:05.000Z processFailed kind=gpuExited crashReportId=r3";  // no newline yet
  EXPECT_EQ(runtimeCrashLines(log),
            "Runtime crash: 2026-01-01T00:00:02.000Z processFailed kind=renderExited reason=crashed exitCode=-1 "
            "process=renderer crashBucket=abc crashReportId=r1 exceptionCode=0xC0000005\r\n"
            "Runtime crash: 2026-01-01T00:00:04.000Z processFailed kind=gpuExited crashReportId=r2\r\n"
            "Runtime crash: 2026-01-01T00:00:05.000Z processFailed kind=gpuExited crashReportId=r3\r\n");
  EXPECT_EQ(runtimeCrashLines(log, 1), "Runtime crash: 2026-01-01T00:00:05.000Z processFailed kind=gpuExited crashReportId=r3\r\n");
  EXPECT_EQ(runtimeCrashLines(""), "");
}
