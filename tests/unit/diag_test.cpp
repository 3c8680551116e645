/*
 * Pins the text that diagnostics are made of: how a log line is built and quoted, how addresses
 * and profile paths are shortened, when the log rotates and which crash dumps are surplus. These
 * are checked by plain calls with fixed input. The note functions report through one sink shared
 * by the whole program, so their test installs a sink, reads back what it received and takes it
 * out again before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "ground/diag.h"
#include "ground/logline.h"

using namespace qm;

namespace {
const utcTime when{2026, 12, 7, 3, 4, 5, 9};
}

TEST(LogLine, TimeEventAndFieldsOnOneLine) {
  EXPECT_EQ(logLine(when, "exit", {{"status", "0"}}), "2026-12-07T03:04:05.009Z exit status=0\n");
  EXPECT_EQ(logLine(when, "start", {}), "2026-12-07T03:04:05.009Z start\n");
  // An empty value is written as a pair of quotes. Backslashes alone neither call for quotes nor
  // get doubled.
  EXPECT_EQ(logLine(when, "e", {{"a", "x y"}, {"b", ""}, {"c", "C:\\Games\\q.exe"}}),
            "2026-12-07T03:04:05.009Z e a=\"x y\" b=\"\" c=C:\\Games\\q.exe\n");
}

TEST(LogLine, QuotedValuesEscapeSoALineStaysOneLine) {
  struct Case { const char* value; const char* written; };
  // Whitespace, quotes and control characters call for quotes, and backslashes double only inside
  // them, as in C:\Program Files. Non-ASCII text passes through unescaped.
  for (Case c : {Case{"plain", "plain"}, Case{"two words", "\"two words\""}, Case{"say \"hi\"", "\"say \\\"hi\\\"\""},
                 Case{"a\nb", "\"a\\nb\""}, Case{"a\r\tb", "\"a\\r\\tb\""}, Case{"x\x01y", "\"x\\x01y\""},
                 Case{"C:\\Program Files", "\"C:\\\\Program Files\""}, Case{"ก ข", "\"ก ข\""}, Case{"日本", "日本"}}) {
    EXPECT_EQ(logValue(c.value), c.written) << c.value;
    EXPECT_EQ(logValue(c.value).find('\n'), std::string::npos);
  }
}

TEST(Redact, AddressesKeepSchemeAndHostOnly) {
  const profileFolders none;
  struct Case { const char* text; const char* kept; };
  // User name and password go but the port stays, and an address ends at a space or a quote. Text
  // without both a scheme and :// is left alone.
  for (Case c : {Case{"https://quillmarsh.com/play/?token=abc#x", "https://quillmarsh.com"},
                 Case{"http://user:pw@evil.example:8080/a?b", "http://evil.example:8080"},
                 Case{"opened https://a.example/x?q=1 and http://b.example", "opened https://a.example and http://b.example"},
                 Case{"file:///C:/Users/me/x.html", "file://"}, Case{"about:blank", "about:blank"},
                 Case{"\"https://a.example/p\" rest", "\"https://a.example\" rest"}, Case{"://odd", "://odd"}}) {
    EXPECT_EQ(redact(c.text, none), c.kept) << c.text;
  }
}

TEST(Redact, ProfilePathsBecomeTheirVariables) {
  const profileFolders folders{{"C:\\Users\\Jörg Ölund", userProfileVariable},
                               {"C:\\Users\\Jörg Ölund\\AppData\\Local", localAppDataVariable}};
  struct Case { const char* text; const char* kept; };
  for (Case c : {Case{"C:\\Users\\Jörg Ölund\\AppData\\Local\\PelmarGames\\Quillmarsh",
                      "%LOCALAPPDATA%\\PelmarGames\\Quillmarsh"},
                 Case{"c:/users/JÖRG ÖLUND/Desktop/a.zip", "%USERPROFILE%/Desktop/a.zip"},
                 Case{"C:\\Users\\Jörg Ölund", "%USERPROFILE%"},
                 Case{"C:\\Users\\Jörg Ölundx\\f", "C:\\Users\\Jörg Ölundx\\f"},  // another user's folder
                 Case{"D:\\Games", "D:\\Games"}}) {
    EXPECT_EQ(redact(c.text, folders), c.kept) << c.text;
  }
  const profileFolders thai{{"C:\\Users\\สมชาย\\AppData\\Local", localAppDataVariable},
                            {"C:\\Users\\สมชาย", userProfileVariable}};
  EXPECT_EQ(redact("data=C:\\Users\\สมชาย\\AppData\\Local\\x dump=C:\\Users\\สมชาย\\d.dmp", thai),
            "data=%LOCALAPPDATA%\\x dump=%USERPROFILE%\\d.dmp");
  // An empty folder matches nothing, so unrelated text gains no variable.
  EXPECT_EQ(redact("C:\\x", profileFolders{{"", localAppDataVariable}, {"", userProfileVariable}}), "C:\\x");
  // The same folders under their short (8.3) spellings and where the system keeps them, beside
  // what the environment says.
  const profileFolders spellings{{"C:\\Users\\Jörg Ölund", userProfileVariable},
                                 {"C:\\Users\\JRGLUN~1", userProfileVariable},
                                 {"C:\\Users\\JRGLUN~1\\AppData\\Local", localAppDataVariable},
                                 {"D:\\Profiles\\Jörg", userProfileVariable}};
  EXPECT_EQ(redact("C:\\Users\\JRGLUN~1\\AppData\\Local\\Temp\\a C:\\USERS\\jrglun~1\\b D:\\Profiles\\Jörg\\c", spellings),
            "%LOCALAPPDATA%\\Temp\\a %USERPROFILE%\\b %USERPROFILE%\\c");
}

TEST(Rotation, MovesAsideBeforeALineThatWouldPassTheBound) {
  EXPECT_FALSE(rotateBefore(0, 300 * 1024));  // an empty file takes any line
  // Filling the file exactly to the bound is allowed: with 10 bytes left, a line of 10 stays and
  // one of 11 rotates.
  EXPECT_FALSE(rotateBefore(logRotateBytes - 10, 10));
  EXPECT_TRUE(rotateBefore(logRotateBytes - 10, 11));
  EXPECT_TRUE(rotateBefore(logRotateBytes, 1));
}

namespace {
struct recorded {
  std::string event;
  std::vector<std::pair<std::string, std::string>> fields;
};
struct listSink : diagSink {
  std::vector<recorded> got;
  // Copies everything into strings, because what the caller passes need not outlive the call.
  void record(std::string_view event, std::initializer_list<logField> fields) noexcept override {
    recorded r{std::string(event), {}};
    for (auto& f : fields) r.fields.emplace_back(f.key, f.value);
    got.push_back(r);
  }
};
}  // namespace

TEST(Diag, NotesGoToTheSinkOnceOneIsSet) {
  note("before", 5u);  // no sink: nothing happens
  listSink sink;
  setDiagSink(&sink);
  note("host.cpp:12", 0x80070005u);
  // The result is handed back unchanged, so a call can be wrapped in place. As 32 bits,
  // -2147467259 is 0x80004005, and the path is cut to its file name.
  EXPECT_EQ(noteFailedHr("src/webview/control_win.cpp", 40, -2147467259L), -2147467259L);
  EXPECT_EQ(noteFailedHr("x.cpp", 1, 0), 0);  // S_OK is no failure
  EXPECT_EQ(noteFalseBool("a\\tray_win.cpp", 7, 0, 1400), 0);
  try {
    throw std::runtime_error("bad thing");
  } catch (...) {
    // No exception is passed in, so this has to run inside the handler, where the current one can
    // be reached. The thrown 3 carries no message and is noted as unknown.
    catchNote("step");
  }
  try {
    throw 3;
  } catch (...) {
    catchNote("step");
  }
  // Has to come before sink goes out of scope, or a later note would reach a dead object.
  setDiagSink(nullptr);
  note("after", 1u);
  // Asserted, not just expected, since the lines below index five records. The success code 0 and
  // the notes made without a sink add none.
  ASSERT_EQ(sink.got.size(), 5u);
  using kv = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sink.got[0].fields, (kv{{"at", "host.cpp:12"}, {"code", "0x80070005"}}));
  EXPECT_EQ(sink.got[1].fields, (kv{{"at", "control_win.cpp:40"}, {"code", "0x80004005"}}));
  EXPECT_EQ(sink.got[2].fields, (kv{{"at", "tray_win.cpp:7"}, {"code", "0x00000578"}}));
  EXPECT_EQ(sink.got[3].fields, (kv{{"at", "step"}, {"what", "bad thing"}}));
  EXPECT_EQ(sink.got[4].fields, (kv{{"at", "step"}, {"what", "unknown"}}));
  EXPECT_EQ(sink.got[0].event, "note");
}

TEST(Dumps, NamedByTimeAndTheOldestBeyondThreeGo) {
  // The time has no colons, which Windows file names do not allow, and its fixed width makes name
  // order the same as time order.
  EXPECT_EQ(dumpFileName(when), "crash-20261207T030405.009Z.dmp");
  const std::vector<std::string> names{"crash-20261207T030405.009Z.dmp", "quillmarsh.log",
                                       "crash-20251207T030405.009Z.dmp", "crash-20261201T000000.000Z.dmp",
                                       "crash-20270101T000000.000Z.dmp", "crash-.txt"};
  // Four of these names count as dumps, so keeping three gives up the one from 2025 and keeping
  // one gives up three. The log and crash-.txt are neither counted nor returned.
  EXPECT_EQ(dumpsBeyond(names, 3), (std::vector<std::string>{"crash-20251207T030405.009Z.dmp"}));
  EXPECT_EQ(dumpsBeyond(names, 1).size(), 3u);
  EXPECT_TRUE(dumpsBeyond({"crash-a.dmp"}, 3).empty());
}

TEST(Redact, AnAddressNamedInTheLogIsItsOriginOrScheme) {
  struct Case { const char* address; const char* named; };
  // Without a host just the scheme and its colon are kept, so script text and mail addresses are
  // left out.
  for (Case c : {Case{"https://ads.example/p?id=7", "https://ads.example"}, Case{"javascript:alert(document.cookie)", "javascript:"},
                 Case{"mailto:someone@example.com", "mailto:"}, Case{"data:text/html,<b>x</b>", "data:"},
                 Case{"no scheme at all", ""}}) {
    EXPECT_EQ(addressOrigin(c.address), c.named) << c.address;
  }
}
