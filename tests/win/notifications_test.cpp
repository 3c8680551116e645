// The game's permissions, notifications and dropped files in the real program over the stand-in
// runtime: the questions answered as a player would, in two languages, the tray balloon and what
// the page hears back, the taskbar button, the tray menu's item and window.json.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "i18n/messages.h"
#include "shell_support.h"
#include "standin.h"
#include "text/utf.h"
#include "winproc.h"

using namespace qmtest;

namespace {

constexpr wchar_t kWindowClass[] = L"QuillmarshWindow";
constexpr const char* kGame = "https://quillmarsh.com/";
// Positions in the tray menu, separators not counted: Troubleshooting (and its reset), then the
// notifications item.
constexpr int kTroubleshooting = 5, kResetData = 3, kNotificationsItem = 6;
constexpr UINT kBalloonClick = NIN_BALLOONUSERCLICK, kBalloonTimeout = NIN_BALLOONTIMEOUT;

struct Notifications : ::testing::Test {
  static void SetUpTestSuite() { qm::pickUiLang(); }  // the program's language, for its texts

  TempDir dir;
  std::wstring log = dir.file(L"standin.log");
  std::wstring dataDir = dir.path + L"\\PelmarGames\\Quillmarsh";
  std::wstring prefsFile = dataDir + L"\\window.json";
  std::wstring programLog = dataDir + L"\\logs\\quillmarsh.log";
  Child child;
  HWND w = nullptr;

  // The window.json to start with (the tip balloon already shown, so hiding shows no other).
  void prefs(const std::string& json) {
    CreateDirectoryW((dir.path + L"\\PelmarGames").c_str(), nullptr);
    CreateDirectoryW(dataDir.c_str(), nullptr);
    writeBytes(prefsFile, json);
  }
  HWND launch(EnvChanges extra = {}, const std::vector<std::wstring>& args = {}) {
    EnvChanges env = programEnv(dir.path, log);
    for (auto& [k, v] : extra) env[k] = v;
    child = start(devExe(), args, env);
    w = waitForWindow(child.pid, kWindowClass);
    // The first document: the page's requests go to the stand-in's view, which a busy machine
    // can take well past ten seconds to make.
    if (w) waitFor([&] { return count("NavigateToString") + count("Navigate") > 0; }, 30000);
    return w;
  }
  void quit() {
    if (child.process && child.wait(0) == STILL_ACTIVE) {
      PostMessageW(w, WM_CLOSE, 0, 0);
      EXPECT_EQ(child.wait(), 0u);
    }
  }
  void TearDown() override { quit(); }

  StandinLog standin() const { return StandinLog(log); }
  std::vector<nlohmann::json> calls(const char* call) const { return standin().calls(call); }
  size_t count(const char* call) const { return calls(call).size(); }
  // The program's log lines of one event, without their time stamps.
  std::vector<std::string> events(const std::string& name) const {
    std::vector<std::string> out;
    const std::string bytes = readFileBytes(programLog);
    for (std::size_t at = 0, end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
      const std::string line = bytes.substr(at, end - at);
      const std::size_t space = line.find(' ');
      if (space != std::string::npos && line.compare(space + 1, name.size() + 1, name + " ") == 0)
        out.push_back(line.substr(space + 1));
    }
    return out;
  }
  std::string prefsBytes() const { return readFileBytes(prefsFile); }

  // The program's message box: its text, the default button, and the button pressed.
  struct box {
    std::wstring text;
    int defaultButton = 0;
  };
  box answer(int button, DWORD ms = 10000) {
    HWND b = waitForWindow(child.pid, L"#32770", ms);
    if (!b) return {L"(no box)"};
    wchar_t text[2048] = {};
    GetDlgItemTextW(b, 0xFFFF, text, 2048);
    // The button Enter presses: the one with the focus as the box opens.
    GUITHREADINFO gui{sizeof gui};
    waitFor([&] { return GetGUIThreadInfo(GetWindowThreadProcessId(b, nullptr), &gui) && gui.hwndFocus; }, 2000);
    const int focused = gui.hwndFocus ? GetDlgCtrlID(gui.hwndFocus) : 0;
    PostMessageW(b, WM_COMMAND, button, 0);
    waitFor([&] { return !IsWindow(b); });
    return {text, focused};
  }
  bool noBox(DWORD ms = 1500) { return !waitForWindow(child.pid, L"#32770", ms); }

  // The stand-in's record of the nth permission decision (waiting for it).
  nlohmann::json decision(size_t nth) {
    waitFor([&] { return count("PermissionRequested") > nth; });
    auto all = calls("PermissionRequested");
    return all.size() > nth ? all[nth] : nlohmann::json();
  }
  void chooseTrayItem(int nth, int subNth = 0) {
    ASSERT_TRUE(chooseTrayCommand(w, child.pid, nth, subNth)) << "no tray menu took the choice";
  }
  // What the page heard about its notification with this tag, in order.
  std::vector<std::string> reports(const std::string& tag) const {
    std::vector<std::string> out;
    for (const auto& line : standin().lines()) {
      const std::string call = line.value("call", "");
      if (call.rfind("Notification.", 0) == 0 && line.value("tag", "") == tag)
        out.push_back(call.substr(13) + (line.value("accepted", true) ? "" : " (refused)"));
    }
    return out;
  }
  void hideToTray() {
    SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(waitFor([&] { return !IsWindowVisible(w); }));
  }
};

}  // namespace

// In the program's language, which ctest runs in English and in Japanese: the English player
// says Yes, any other No.
TEST_F(Notifications, TheQuestionIsAskedOnceRememberedAndChangedFromTheTray) {
  if (const char* lang = std::getenv("QM_EXPECT_LANG")) {
    ASSERT_EQ(qm::uiLang(), lang);
  }
  const bool english = qm::uiLang() == "en";
  ASSERT_TRUE(launch());
  ASSERT_TRUE(requestPermission(child.pid, kGame, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS));
  // English says Yes, Japanese No.
  const box asked = answer(english ? IDYES : IDNO);
  EXPECT_EQ(asked.text, wide(qm::tr(qm::msg::notificationsAsk)));
  const auto first = decision(0);
  EXPECT_EQ(first["kind"], int(COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS));
  EXPECT_EQ(first["state"], english ? "allow" : "deny");
  EXPECT_EQ(first["savesInProfile"], false);  // the runtime keeps nothing the tray item could not take back
  EXPECT_EQ(first["deferred"], true);         // the page waited for the player
  EXPECT_EQ(prefsBytes(), english ? R"({"notifications":true})" : R"({"notifications":false})");

  // Asked once: the next request gets the same answer without a box.
  ASSERT_TRUE(requestPermission(child.pid, kGame, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS));
  EXPECT_EQ(decision(1)["state"], english ? "allow" : "deny");
  EXPECT_TRUE(noBox());

  // The tray item turns the answer round, and the next request follows it.
  chooseTrayItem(kNotificationsItem);
  ASSERT_TRUE(waitFor([&] { return prefsBytes() == (english ? R"({"notifications":false})" : R"({"notifications":true})"); }))
      << prefsBytes();
  ASSERT_TRUE(requestPermission(child.pid, kGame, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS));
  EXPECT_EQ(decision(2)["state"], english ? "deny" : "allow");
  EXPECT_TRUE(noBox());
  EXPECT_EQ(count("RuntimePermissionPrompt"), 0u);
  quit();

  // Remembered across starts.
  DeleteFileW(log.c_str());
  ASSERT_TRUE(launch());
  ASSERT_TRUE(requestPermission(child.pid, kGame, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS));
  EXPECT_EQ(decision(0)["state"], english ? "deny" : "allow");
  EXPECT_TRUE(noBox());
}

TEST_F(Notifications, OtherKindsAndOriginsAreRefusedWithoutAQuestion) {
  ASSERT_TRUE(launch());
  struct Case {
    const char* origin;
    COREWEBVIEW2_PERMISSION_KIND kind;
    const char* state;
  };
  const Case cases[] = {
      {kGame, COREWEBVIEW2_PERMISSION_KIND_PERSISTENT_STORAGE, "allow"},  // local saves outlast low disk space
      {"https://quillmarsh.com/play/", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, "deny"},
      {kGame, COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, "deny"},
      {kGame, COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION, "deny"},
      // Another origin, or a frame of one, gets nothing, not even a question.
      {"https://ads.example/", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, "deny"},
      {"https://www.quillmarsh.com/", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, "deny"},
      {"http://quillmarsh.com/", COREWEBVIEW2_PERMISSION_KIND_CAMERA, "deny"},
      {"https://quillmarsh.com:8443/", COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, "deny"},
      {"https://ads.example/", COREWEBVIEW2_PERMISSION_KIND_PERSISTENT_STORAGE, "deny"},
  };
  for (const Case& c : cases) ASSERT_TRUE(requestPermission(child.pid, c.origin, c.kind));
  ASSERT_TRUE(waitFor([&] { return count("PermissionRequested") == std::size(cases); }));
  EXPECT_TRUE(noBox());
  const auto got = calls("PermissionRequested");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(got[i]["origin"], cases[i].origin) << i;
    EXPECT_EQ(got[i]["state"], cases[i].state) << i;
    EXPECT_EQ(got[i]["savesInProfile"], false) << i;
    EXPECT_EQ(got[i]["deferred"], false) << i;
  }

  // The microphone and the camera are asked each time, naming the kind, with No as the default.
  const std::pair<COREWEBVIEW2_PERMISSION_KIND, const char*> devices[] = {
      {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, qm::msg::microphoneAsk},
      {COREWEBVIEW2_PERMISSION_KIND_CAMERA, qm::msg::cameraAsk},
      {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, qm::msg::microphoneAsk}};
  int answers[] = {IDYES, IDNO, IDNO};
  for (std::size_t i = 0; i < std::size(devices); ++i) {
    ASSERT_TRUE(requestPermission(child.pid, kGame, devices[i].first));
    const box asked = answer(answers[i]);
    EXPECT_EQ(asked.text, wide(qm::tr(devices[i].second))) << i;
    EXPECT_EQ(asked.defaultButton, IDNO) << i;
    const auto d = decision(std::size(cases) + i);
    EXPECT_EQ(d["kind"], int(devices[i].first)) << i;
    EXPECT_EQ(d["state"], answers[i] == IDYES ? "allow" : "deny") << i;
    EXPECT_EQ(d["savesInProfile"], false) << i;
  }
  EXPECT_EQ(count("RuntimePermissionPrompt"), 0u);
  EXPECT_FALSE(fileExists(prefsFile)) << "only the notifications answer is kept";
}

TEST_F(Notifications, QuestionsComeOneAtATime) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(requestPermission(child.pid, kGame, COREWEBVIEW2_PERMISSION_KIND_CAMERA));
  ASSERT_TRUE(requestPermission(child.pid, kGame, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS));
  ASSERT_TRUE(requestPermission(child.pid, kGame, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS));
  HWND first = waitForWindow(child.pid, L"#32770");
  ASSERT_TRUE(first);
  Sleep(500);
  EXPECT_EQ(windowsOf(child.pid, L"#32770").size(), 1u) << "a second box while the first is open";
  EXPECT_EQ(answer(IDYES).text, wide(qm::tr(qm::msg::cameraAsk)));
  // Both notification requests wait for one answer.
  EXPECT_EQ(answer(IDYES).text, wide(qm::tr(qm::msg::notificationsAsk)));
  EXPECT_TRUE(noBox());
  ASSERT_TRUE(waitFor([&] { return count("PermissionRequested") == 3; }));
  for (const auto& d : calls("PermissionRequested")) EXPECT_EQ(d["state"], "allow");
}

TEST_F(Notifications, AnOlderRuntimeThatWouldShowThemItselfGetsNone) {
  ASSERT_TRUE(launch({{L"QM_STANDIN_WEBVIEW", L"13"}}));
  ASSERT_TRUE(requestPermission(child.pid, kGame, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS));
  EXPECT_EQ(decision(0)["state"], "deny");
  EXPECT_TRUE(noBox());
  // The rest works as on a newer runtime.
  ASSERT_TRUE(requestPermission(child.pid, kGame, COREWEBVIEW2_PERMISSION_KIND_MICROPHONE));
  EXPECT_EQ(answer(IDYES).text, wide(qm::tr(qm::msg::microphoneAsk)));
  EXPECT_EQ(decision(1)["state"], "allow");
  EXPECT_EQ(count("add_NotificationReceived"), 0u);
}

TEST_F(Notifications, TheGamesNotificationIsABalloonAndAClickBringsTheGameBack) {
  prefs(R"({"tipShown":true,"notifications":true})");
  ASSERT_TRUE(launch());
  hideToTray();
  ASSERT_TRUE(sendNotification(child.pid, kGame, "Energy full", "Come back and play", "energy"));
  ASSERT_TRUE(waitFor([&] { return reports("energy") == std::vector<std::string>{"ReportShown"}; })) << reports("energy").size();
  const auto received = calls("NotificationReceived");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["handled"], true);
  EXPECT_EQ(count("RuntimeNotificationShown"), 0u);
  // A click on the balloon: the window is back in front, and the page hears of the click.
  postTrayClick(w, kBalloonClick);
  ASSERT_TRUE(waitFor([&] { return reports("energy").size() == 3; }));
  EXPECT_EQ(reports("energy"), (std::vector<std::string>{"ReportShown", "ReportClicked", "ReportClosed"}));
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_TRUE(waitFor([&] { return GetForegroundWindow() == w; }));
  // The log names the origin and the tag, never the texts.
  const auto logged = events("notification");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "notification origin=https://quillmarsh.com tag=energy action=shown flash=no");
  EXPECT_EQ(readFileBytes(programLog).find("Energy full"), std::string::npos);

  // A newer one replaces the one shown, which the page hears closed; one that times out closes.
  ASSERT_TRUE(sendNotification(child.pid, kGame, "Turn", "Your move", "turn"));
  ASSERT_TRUE(waitFor([&] { return reports("turn").size() == 1; }));
  ASSERT_TRUE(sendNotification(child.pid, kGame, "Event", "", "event", true));
  ASSERT_TRUE(waitFor([&] { return reports("event").size() == 1; }));
  EXPECT_EQ(reports("turn"), (std::vector<std::string>{"ReportShown", "ReportClosed"}));
  postTrayClick(w, kBalloonTimeout);
  ASSERT_TRUE(waitFor([&] { return reports("event").size() == 2; }));
  EXPECT_EQ(reports("event"), (std::vector<std::string>{"ReportShown", "ReportClosed"}));

}

// The page closes its own: the balloon goes, a late click on it does nothing, and the page needs
// no report.
TEST_F(Notifications, ANotificationThePageClosesLeavesNoBalloon) {
  prefs(R"({"tipShown":true,"notifications":true})");
  ASSERT_TRUE(launch());
  hideToTray();
  ASSERT_TRUE(sendNotification(child.pid, kGame, "Raid", "Starts now", "raid"));
  ASSERT_TRUE(waitFor([&] { return reports("raid").size() == 1; }));
  ASSERT_TRUE(closeNotification(child.pid, "raid"));
  ASSERT_TRUE(waitFor([&] { return count("Notification.CloseRequested") == 1; }));
  postTrayClick(w, kBalloonClick);
  SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 10000, nullptr);
  Sleep(300);
  EXPECT_EQ(reports("raid"), (std::vector<std::string>{"ReportShown", "CloseRequested"}));
  EXPECT_FALSE(IsWindowVisible(w));
}

TEST_F(Notifications, NothingShowsFromAnotherOriginWhenTurnedOffOrPastTheLimit) {
  prefs(R"({"tipShown":true,"notifications":false})");
  ASSERT_TRUE(launch());
  for (const char* origin : {"https://ads.example/", "http://quillmarsh.com/", "https://quillmarsh.com:8443/",
                             "https://quillmarsh.com.evil.example/"})
    ASSERT_TRUE(sendNotification(child.pid, origin, "Win a prize", "Click", "ad"));
  ASSERT_TRUE(sendNotification(child.pid, kGame, "Energy", "Full", "off"));
  ASSERT_TRUE(waitFor([&] { return count("NotificationReceived") == 5; }));
  // Taken from the runtime, so that it shows none of them either, and never reported shown.
  for (const auto& r : calls("NotificationReceived")) EXPECT_EQ(r["handled"], true);
  EXPECT_EQ(count("RuntimeNotificationShown"), 0u);
  EXPECT_EQ(count("Notification.ReportShown"), 0u);
  ASSERT_TRUE(waitFor([&] { return events("notification").size() == 5; }));
  EXPECT_EQ(events("notification")[0], "notification origin=https://ads.example action=refused");
  EXPECT_EQ(events("notification")[4], "notification origin=https://quillmarsh.com tag=off action=off flash=no");

  // Allowed: a few at once, then no more for a while.
  chooseTrayItem(kNotificationsItem);
  ASSERT_TRUE(waitFor([&] { return prefsBytes() == R"({"tipShown":true,"notifications":true})"; }));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sendNotification(child.pid, kGame, "Tick", "Tock", "tick" + std::to_string(i)));
  ASSERT_TRUE(waitFor([&] { return events("notification").size() == 10; }));
  const auto logged = events("notification");
  EXPECT_EQ(count("Notification.ReportShown"), 3u);
  EXPECT_NE(logged[8].find("action=limited"), std::string::npos);
  EXPECT_NE(logged[9].find("action=limited"), std::string::npos);
}

TEST_F(Notifications, TheTaskbarButtonFlashesOnlyWhenTheWindowIsBehindOthers) {
  prefs(R"({"tipShown":true,"notifications":true})");
  ASSERT_TRUE(launch());
  auto flashOf = [&](const char* tag) {
    EXPECT_TRUE(waitFor([&] { return reports(tag).size() == 1; }));
    std::string flash = "(none)";  // the log line may come a moment after the report
    waitFor([&] {
      for (const auto& line : events("notification"))
        if (line.find(std::string("tag=") + tag + " ") != std::string::npos) {
          flash = line.substr(line.rfind(' ') + 1);
          return true;
        }
      return false;
    });
    return flash;
  };
  OtherWindow other;
  ASSERT_TRUE(other.front());
  ASSERT_TRUE(sendNotification(child.pid, kGame, "a", "b", "behind"));
  EXPECT_EQ(flashOf("behind"), "flash=yes");
  SetForegroundWindow(w);
  ASSERT_TRUE(waitFor([&] { return GetForegroundWindow() == w; }));
  ASSERT_TRUE(sendNotification(child.pid, kGame, "a", "b", "front"));
  EXPECT_EQ(flashOf("front"), "flash=no");
  hideToTray();  // no taskbar button to flash
  ASSERT_TRUE(other.front());
  ASSERT_TRUE(sendNotification(child.pid, kGame, "a", "b", "tray"));
  EXPECT_EQ(flashOf("tray"), "flash=no");
}

TEST_F(Notifications, ResetGameDataForgetsTheAnswer) {
  prefs(R"({"tipShown":true,"muted":true,"notifications":true})");
  ASSERT_TRUE(launch());
  chooseTrayItem(kTroubleshooting, kResetData);
  answer(IDYES);
  ASSERT_TRUE(waitFor([&] { return prefsBytes() == R"({"tipShown":true,"muted":true})"; }, 15000)) << prefsBytes();
  ASSERT_TRUE(waitFor([&] { return count("CreateCoreWebView2EnvironmentWithOptions") == 2; }, 15000));
  ASSERT_TRUE(waitFor([&] { return findStandinMessageWindow(child.pid, 100) != nullptr && count("add_PermissionRequested") == 2; }));
  ASSERT_TRUE(requestPermission(child.pid, kGame, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS));
  EXPECT_EQ(answer(IDNO).text, wide(qm::tr(qm::msg::notificationsAsk)));
}

TEST_F(Notifications, ADroppedFileNeverReplacesTheGame) {
  ASSERT_TRUE(launch());
  ASSERT_TRUE(dropFile(child.pid, "C:\\Users\\Jörg\\Desktop\\my save.json"));
  ASSERT_TRUE(waitFor([&] { return count("NavigationStarting") == 1; }));
  const auto dropped = calls("fileDropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["allowed"], true) << "a game that takes dropped files still gets them";
  const auto started = calls("NavigationStarting");
  EXPECT_EQ(started[0]["uri"], "file:///C:/Users/J%C3%B6rg/Desktop/my%20save.json");
  EXPECT_EQ(started[0]["cancelled"], true);
  Sleep(300);
  for (const auto& l : calls("ContentLoading")) EXPECT_EQ(l["uri"].get<std::string>().rfind("file:", 0), std::string::npos);
  EXPECT_EQ(count("put_AllowExternalDrop"), 0u);
  ASSERT_TRUE(waitFor([&] { return events("navigationCancelled").size() == 1; }));
  EXPECT_EQ(events("navigationCancelled")[0].find("Desktop"), std::string::npos) << "no path in the log";
  // Web navigations go through.
  ASSERT_TRUE(setPageSource(child.pid, "https://quillmarsh.com/play/lobby"));
  ASSERT_TRUE(waitFor([&] { return count("NavigationStarting") == 2; }));
  EXPECT_EQ(calls("NavigationStarting")[1]["cancelled"], false);
  quit();

  // A developer may open files; a file start address is the program's own navigation.
  DeleteFileW(log.c_str());
  ASSERT_TRUE(launch({{L"QUILLMARSH_DEVTOOLS", L"1"}}));
  ASSERT_TRUE(dropFile(child.pid, "C:\\game\\test.html"));
  ASSERT_TRUE(waitFor([&] { return count("ContentLoading") >= 2; }));
  EXPECT_EQ(calls("ContentLoading").back()["uri"], "file:///C:/game/test.html");
  quit();
  DeleteFileW(log.c_str());
  ASSERT_TRUE(launch({{L"QUILLMARSH_APP_URL", L"file:///C:/game/index.html"}}, {L"--no-boot"}));
  ASSERT_TRUE(waitFor([&] { return count("ContentLoading") >= 1; }));
  EXPECT_EQ(calls("NavigationStarting")[0]["cancelled"], false);
  EXPECT_EQ(calls("ContentLoading")[0]["uri"], "file:///C:/game/index.html");
}
