#include <gtest/gtest.h>

#include <string>

#include "ground/geometry.h"
#include "shell/prefs.h"

using namespace qm;

namespace {

shellPrefs prefs(std::optional<rect> mini, bool tip, bool full) { return {mini, tip, full}; }

}  // namespace

namespace qm {
void PrintTo(const shellPrefs& p, std::ostream* os) { *os << encodePrefs(p); }
}  // namespace qm

TEST(PrefsEncode, ExactBytes) {
  struct Case { shellPrefs in; std::string out; };
  const Case cases[] = {
      {{}, "{}"},
      {prefs(rect{1264, 624, 1904, 1024}, true, false), R"({"mini":{"L":1264,"T":624,"R":1904,"B":1024},"tipShown":true})"},
      {prefs(std::nullopt, true, false), R"({"tipShown":true})"},
      {prefs(std::nullopt, false, true), R"({"full":true})"},
      {prefs(rect{}, false, false), R"({"mini":{"L":0,"T":0,"R":0,"B":0}})"},
      {prefs(rect{-1920, -1080, -2147483647 - 1, 2147483647}, true, true),
       R"({"mini":{"L":-1920,"T":-1080,"R":-2147483648,"B":2147483647},"tipShown":true,"full":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodePrefs(c.in), c.out);
  EXPECT_EQ(encodePrefs(cases[1].in).size(), 61u);
}

TEST(PrefsDecode, ReadingRules) {
  const rect corner{1264, 624, 1904, 1024};
  struct Case { std::string in; shellPrefs want; };
  const Case cases[] = {
      // Whole-text validity: one value, JSON whitespace only around it.
      {"", {}},
      {"{}", {}},
      {" \t\r\n{\"full\":true}\r\n\t ", prefs(std::nullopt, false, true)},
      {R"({"full":true} x)", {}},
      {R"({"full":true}{})", {}},
      {R"({"full":true})" "\f", {}},
      {"\xEF\xBB\xBF{\"full\":true}", {}},
      {R"({"full":true,})", {}},
      {R"({"full":true)", {}},
      {R"({"tipShown":true,"full":tru})", {}},  // nothing applied before the whole text is valid
      {std::string("{\"full\":true}\0", 14), {}},
      {std::string("{\"full\":true}\0 garbage", 22), {}},
      {R"(/*c*/{"full":true})", {}},
      // Not an object.
      {"[]", {}},
      {"42", {}},
      {"null", {}},
      {R"("full")", {}},
      {R"([{"full":true}])", {}},
      // Keys: exact, else ignoring case; unknown keys skipped; later duplicates win.
      {R"({"mini":{"L":1264,"T":624,"R":1904,"B":1024},"tipShown":true})", prefs(corner, true, false)},
      {R"({"FULL":true})", prefs(std::nullopt, false, true)},
      {R"({"TipShown":true,"Mini":{"l":1,"t":2,"r":3,"b":4}})", prefs(rect{1, 2, 3, 4}, true, false)},
      {R"({"full":true,"FULL":false})", {}},
      {R"({"Full":false,"full":true})", prefs(std::nullopt, false, true)},
      {R"({"full ":true,"ful":true,"other":{"full":true}})", {}},
      {R"({"\u0066ull":true})", prefs(std::nullopt, false, true)},
      // Wrong type or range leaves that field alone, the rest still applies.
      {R"({"full":"yes","tipShown":true})", prefs(std::nullopt, true, false)},
      {R"({"full":1,"tipShown":null})", {}},
      {R"({"full":true,"full":"no"})", prefs(std::nullopt, false, true)},
      {R"({"mini":null,"full":true})", prefs(std::nullopt, false, true)},
      {R"({"mini":{"L":1,"T":2,"R":3,"B":4},"mini":null})", {}},
      {R"({"mini":{"L":1,"T":2,"R":3,"B":4},"mini":[1,2,3,4]})", prefs(rect{1, 2, 3, 4}, false, false)},
      {R"({"mini":"1,2,3,4"})", {}},
      {R"({"mini":{}})", prefs(rect{}, false, false)},
      {R"({"mini":{"R":5}})", prefs(rect{0, 0, 5, 0}, false, false)},
      {R"({"mini":{"L":1,"T":2},"mini":{"R":3}})", prefs(rect{0, 0, 3, 0}, false, false)},
      {R"({"mini":{"L":-1920,"T":-1080,"R":-1,"B":0}})", prefs(rect{-1920, -1080, -1, 0}, false, false)},
      {R"({"mini":{"L":-2147483648,"T":2147483647}})", prefs(rect{-2147483647 - 1, 2147483647, 0, 0}, false, false)},
      {R"({"mini":{"L":2147483648,"T":-2147483649,"R":18446744073709551616,"B":4}})", prefs(rect{0, 0, 0, 4}, false, false)},
      {R"({"mini":{"L":1.5,"T":2.0,"R":3e2,"B":"4"}})", prefs(rect{}, false, false)},
      {R"({"mini":{"L":7,"L":"x","l":8}})", prefs(rect{8, 0, 0, 0}, false, false)},
      {R"({"mini":{"L":1,"X":9,"inner":{"L":5}}})", prefs(rect{1, 0, 0, 0}, false, false)},
      // A number too large for a double fits no field; the file is still JSON.
      {R"({"full":true,"x":1e400})", prefs(std::nullopt, false, true)},
      {R"({"mini":{"L":1e400,"T":5,"R":-1E+400},"full":true})", prefs(rect{0, 5, 0, 0}, false, true)},
      {"{\"tipShown\":true,\"x\":[" + std::string(400, '9') + "]}", prefs(std::nullopt, true, false)},
      {R"({"full":true,"x":1e400x})", {}},
      // So is a lone surrogate escaped in a text.
      {R"({"full":true,"x":"\udc00\ud800"})", prefs(std::nullopt, false, true)},
  };
  for (const auto& c : cases) EXPECT_EQ(decodePrefs(c.in), c.want) << c.in;
}

TEST(PrefsDecode, DamagedFilesGiveDefaults) {
  const std::string good = R"({"mini":{"L":1264,"T":624,"R":1904,"B":1024},"tipShown":true,"full":true})";
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_EQ(decodePrefs(good.substr(0, n)), shellPrefs{}) << n;
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += char((i * 7919) & 0xFF);
  EXPECT_EQ(decodePrefs(binary), shellPrefs{});
  EXPECT_EQ(decodePrefs("{\"full\":true,\"x\":\"\xff\xfe\"}"), shellPrefs{});  // not UTF-8
  EXPECT_EQ(decodePrefs(std::string(1 << 20, '[')), shellPrefs{});            // deep, unclosed
  std::string deep = "{\"full\":true,\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(decodePrefs(deep), prefs(std::nullopt, false, true));
  std::string wide = "{";
  for (int i = 0; i < 100000; ++i) wide += "\"k" + std::to_string(i) + "\":[],";
  wide += "\"tipShown\":true}";
  EXPECT_EQ(decodePrefs(wide), prefs(std::nullopt, true, false));
}

TEST(PrefsDecode, ReadsBackWhatItWrites) {
  for (const auto& p : {shellPrefs{}, prefs(rect{-3840, -200, -1920, 880}, true, true), prefs(std::nullopt, false, true)})
    EXPECT_EQ(decodePrefs(encodePrefs(p)), p);
}

// The troubleshooting flags follow "full", in this order and only when on. A file of this version
// keeps the older members' bytes as they were, so an older reader (which skips unknown keys, as
// this one does with keys of a later version) reads the same mini window, balloon and fullscreen.
TEST(PrefsFlags, WrittenAfterFullAndReadBothWays) {
  shellPrefs all = prefs(rect{1264, 624, 1904, 1024}, true, true);
  all.SafeGraphics = all.Muted = true;
  const std::string older = R"({"mini":{"L":1264,"T":624,"R":1904,"B":1024},"tipShown":true,"full":true})";
  EXPECT_EQ(encodePrefs(all), older.substr(0, older.size() - 1) + R"(,"safeGraphics":true,"muted":true})");
  shellPrefs muted, safe;
  muted.Muted = true;
  safe.SafeGraphics = true;
  EXPECT_EQ(encodePrefs(muted), R"({"muted":true})");
  EXPECT_EQ(encodePrefs(safe), R"({"safeGraphics":true})");
  shellPrefs fullSafe = prefs(std::nullopt, false, true);
  fullSafe.SafeGraphics = true;
  EXPECT_EQ(encodePrefs(fullSafe), R"({"full":true,"safeGraphics":true})");

  // An older version's file: both flags off. A later version's unknown members are skipped.
  EXPECT_EQ(decodePrefs(older), prefs(rect{1264, 624, 1904, 1024}, true, true));
  EXPECT_EQ(decodePrefs(R"({"muted":true,"zoom":1.5,"theme":{"dark":true},"safeGraphics":true})"), (shellPrefs{std::nullopt, false, false, true, true}));
  EXPECT_EQ(decodePrefs(R"({"Muted":true,"SAFEGRAPHICS":1,"muted":false})"), shellPrefs{});
  for (const shellPrefs& p : {all, muted, safe, fullSafe}) EXPECT_EQ(decodePrefs(encodePrefs(p)), p);
}

TEST(PrefsPath, JoinsTheDataFolder) {
  EXPECT_EQ(prefsPathIn("C:\\Users\\a\\AppData\\Local\\PelmarGames\\Quillmarsh"),
            "C:\\Users\\a\\AppData\\Local\\PelmarGames\\Quillmarsh\\window.json");
  EXPECT_EQ(prefsPathIn("PelmarGames\\Quillmarsh"), "PelmarGames\\Quillmarsh\\window.json");
  EXPECT_EQ(prefsPathIn("C:\\"), "C:\\window.json");
  EXPECT_EQ(prefsPathIn(""), "window.json");
}

TEST(MiniGeometry, DefaultCornerPerDpi) {
  const rect work{0, 0, 1920, 1040};
  struct Case { unsigned dpi; int w, h, m; };
  for (Case c : {Case{96, 640, 400, 16}, Case{100, 666, 416, 16}, Case{120, 800, 500, 20}, Case{144, 960, 600, 24},
                 Case{192, 1280, 800, 32}}) {
    const rect want{1920 - c.w - c.m, 1040 - c.h - c.m, 1920 - c.m, 1040 - c.m};
    EXPECT_EQ(miniCorner(work, scaleFromDpi(c.dpi)), want) << c.dpi;
  }
  EXPECT_EQ(miniCorner(work, scaleFromDpi(96)), (rect{1264, 624, 1904, 1024}));
  EXPECT_EQ(miniCorner(work, scaleFromDpi(100)), (rect{1238, 608, 1904, 1024}));
  // A work area on a monitor left of the primary one.
  EXPECT_EQ(miniCorner(rect{-1920, 0, 0, 1080}, 1.0), (rect{-656, 664, -16, 1064}));
}

TEST(MiniGeometry, ScaleAndMinimumSize) {
  EXPECT_EQ(scaleFromDpi(0), 1.0);
  EXPECT_EQ(scaleFromDpi(144), 1.5);
  EXPECT_EQ(scaled(320, scaleFromDpi(100)), 333);  // 333.33 cut toward zero
  EXPECT_EQ(scaled(200, scaleFromDpi(100)), 208);
  EXPECT_EQ(scaled(200, scaleFromDpi(120)), 250);
  EXPECT_EQ(scaled(640, 1e12), 2147483647);  // out of range saturates instead of being undefined
}
