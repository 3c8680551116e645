/*
 * Compares the program's message table with a second copy of its texts in four languages, and pins
 * how a text is chosen. Each row of kTexts holds a key followed by its English, Thai, Japanese and
 * Chinese texts, and the comparison goes by column, so that order matters. A text changed, added
 * or dropped in the program has to be changed here as well. Further tests hold the balloon texts
 * to a length, map Windows language identifiers to language codes and walk through the fallbacks
 * of tr. The one-argument tr depends on the language last given to setUiLang, which is state that
 * outlasts a test.
 */
#include <gtest/gtest.h>

#include "i18n/messages.h"
#include "text/utf.h"

using namespace qm;

// Written out again, independently of the table in the program, with the easily confused
// characters as escapes.
static const char* const kTexts[][5] = {
    {"open", "Open game", "\u0e40\u0e1b\u0e34\u0e14\u0e40\u0e01\u0e21", "\u30b2\u30fc\u30e0\u3092\u958b\u304f", "\u6253\u5f00\u6e38\u620f"},
    {"mini", "Mini window (always on top)\tCtrl+Shift+M",
     "\u0e08\u0e2d\u0e40\u0e25\u0e47\u0e01 \u0e25\u0e2d\u0e22\u0e1a\u0e19\u0e2a\u0e38\u0e14\tCtrl+Shift+M",
     "\u5c0f\u7a93\uff08\u6700\u524d\u9762\uff09\tCtrl+Shift+M", "\u7f6e\u9876\u5c0f\u7a97\tCtrl+Shift+M"},
    {"full", "Fullscreen\tF11", "\u0e40\u0e15\u0e47\u0e21\u0e08\u0e2d\tF11", "\u5168\u753b\u9762\tF11", "\u5168\u5c4f\tF11"},
    {"hide", "Hide to tray", "\u0e0b\u0e48\u0e2d\u0e19\u0e44\u0e27\u0e49\u0e17\u0e35\u0e48\u0e16\u0e32\u0e14",
     "\u30c8\u30ec\u30a4\u306b\u96a0\u3059", "\u9690\u85cf\u5230\u6258\u76d8"},
    {"quit", "Quit Quillmarsh", "\u0e2d\u0e2d\u0e01\u0e08\u0e32\u0e01 Quillmarsh", "Quillmarsh \u3092\u7d42\u4e86",
     "\u9000\u51fa Quillmarsh"},
    {"miniTitle", "Quillmarsh \u00b7 mini (Ctrl+Shift+M to go back)",
     "Quillmarsh \u00b7 \u0e08\u0e2d\u0e40\u0e25\u0e47\u0e01 (Ctrl+Shift+M \u0e01\u0e25\u0e31\u0e1a\u0e08\u0e2d\u0e1b\u0e01\u0e15\u0e34)",
     "Quillmarsh \u00b7 \u5c0f\u7a93\uff08Ctrl+Shift+M \u3067\u623b\u308b\uff09",
     "Quillmarsh \u00b7 \u5c0f\u7a97\uff08Ctrl+Shift+M \u8fd4\u56de\uff09"},
    {"tipTitle", "Quillmarsh is still running here",
     "Quillmarsh \u0e22\u0e31\u0e07\u0e40\u0e1b\u0e34\u0e14\u0e2d\u0e22\u0e39\u0e48\u0e15\u0e23\u0e07\u0e19\u0e35\u0e49",
     "Quillmarsh \u306f\u3053\u3053\u3067\u8d77\u52d5\u4e2d\u3067\u3059", "Quillmarsh \u4ecd\u5728\u8fd9\u91cc\u8fd0\u884c"},
    {"tip", "Click the icon to return \u00b7 right-click for the mini window or to quit",
     "\u0e04\u0e25\u0e34\u0e01\u0e44\u0e2d\u0e04\u0e2d\u0e19\u0e40\u0e1e\u0e37\u0e48\u0e2d\u0e01\u0e25\u0e31\u0e1a\u0e40\u0e02\u0e49\u0e32\u0e40\u0e01\u0e21 \u00b7 "
     "\u0e04\u0e25\u0e34\u0e01\u0e02\u0e27\u0e32\u0e40\u0e1e\u0e37\u0e48\u0e2d\u0e40\u0e1b\u0e34\u0e14\u0e08\u0e2d\u0e40\u0e25\u0e47\u0e01\u0e2b\u0e23\u0e37\u0e2d\u0e2d\u0e2d\u0e01",
     "\u30a2\u30a4\u30b3\u30f3\u3092\u30af\u30ea\u30c3\u30af\u3067\u623b\u308b \u00b7 \u53f3\u30af\u30ea\u30c3\u30af\u3067\u5c0f\u7a93\u307e\u305f\u306f\u7d42\u4e86",
     "\u70b9\u51fb\u56fe\u6807\u8fd4\u56de\u6e38\u620f \u00b7 \u53f3\u952e\u6253\u5f00\u5c0f\u7a97\u6216\u9000\u51fa"},
    {"wv2Need",
     "Quillmarsh needs Microsoft Edge WebView2 (free, from Microsoft), which is not installed on this PC.\n\nPress Yes to "
     "download and install it now (about 1\u20132 minutes); the game will start afterwards.",
     "Quillmarsh \u0e15\u0e49\u0e2d\u0e07\u0e43\u0e0a\u0e49 Microsoft Edge WebView2 (\u0e1f\u0e23\u0e35 \u0e08\u0e32\u0e01 Microsoft) "
     "\u0e0b\u0e36\u0e48\u0e07\u0e40\u0e04\u0e23\u0e37\u0e48\u0e2d\u0e07\u0e19\u0e35\u0e49\u0e22\u0e31\u0e07\u0e44\u0e21\u0e48\u0e21\u0e35\n\n"
     "\u0e01\u0e14 Yes \u0e40\u0e1e\u0e37\u0e48\u0e2d\u0e14\u0e32\u0e27\u0e19\u0e4c\u0e42\u0e2b\u0e25\u0e14\u0e41\u0e25\u0e30\u0e15\u0e34\u0e14\u0e15\u0e31\u0e49\u0e07"
     "\u0e15\u0e2d\u0e19\u0e19\u0e35\u0e49 (\u0e1b\u0e23\u0e30\u0e21\u0e32\u0e13 1\u20132 \u0e19\u0e32\u0e17\u0e35) "
     "\u0e41\u0e25\u0e49\u0e27\u0e40\u0e01\u0e21\u0e08\u0e30\u0e40\u0e1b\u0e34\u0e14\u0e40\u0e2d\u0e07",
     "Quillmarsh \u306b\u306f Microsoft Edge WebView2\uff08Microsoft \u63d0\u4f9b\u30fb\u7121\u6599\uff09\u304c\u5fc5\u8981\u3067\u3059\u304c\u3001"
     "\u3053\u306e PC \u306b\u306f\u3042\u308a\u307e\u305b\u3093\u3002\n\n\u300c\u306f\u3044\u300d\u3067\u4eca\u3059\u3050\u30c0\u30a6\u30f3"
     "\u30ed\u30fc\u30c9\u3057\u3066\u30a4\u30f3\u30b9\u30c8\u30fc\u30eb\u3057\u307e\u3059\uff081\u301c2 \u5206\uff09\u3002\u5b8c\u4e86\u5f8c"
     "\u306b\u30b2\u30fc\u30e0\u304c\u8d77\u52d5\u3057\u307e\u3059\u3002",
     "Quillmarsh \u9700\u8981 Microsoft Edge WebView2\uff08\u5fae\u8f6f\u514d\u8d39\u63d0\u4f9b\uff09\uff0c\u672c\u673a\u5c1a\u672a\u5b89\u88c5\u3002\n\n"
     "\u70b9\u201c\u662f\u201d\u7acb\u5373\u4e0b\u8f7d\u5e76\u5b89\u88c5\uff08\u7ea6 1\u20132 \u5206\u949f\uff09\uff0c\u5b8c\u6210\u540e\u6e38\u620f"
     "\u4f1a\u81ea\u52a8\u542f\u52a8\u3002"},
    {"wv2Fail",
     "WebView2 could not be installed.\n\nPress Yes to open Microsoft's download page, install it, then start the game again.",
     "\u0e15\u0e34\u0e14\u0e15\u0e31\u0e49\u0e07 WebView2 \u0e44\u0e21\u0e48\u0e2a\u0e33\u0e40\u0e23\u0e47\u0e08\n\n\u0e01\u0e14 Yes "
     "\u0e40\u0e1e\u0e37\u0e48\u0e2d\u0e40\u0e1b\u0e34\u0e14\u0e2b\u0e19\u0e49\u0e32\u0e14\u0e32\u0e27\u0e19\u0e4c\u0e42\u0e2b\u0e25\u0e14"
     "\u0e02\u0e2d\u0e07 Microsoft \u0e15\u0e34\u0e14\u0e15\u0e31\u0e49\u0e07\u0e40\u0e2d\u0e07\u0e41\u0e25\u0e49\u0e27\u0e40\u0e1b\u0e34\u0e14"
     "\u0e40\u0e01\u0e21\u0e2d\u0e35\u0e01\u0e04\u0e23\u0e31\u0e49\u0e07",
     "WebView2 \u3092\u30a4\u30f3\u30b9\u30c8\u30fc\u30eb\u3067\u304d\u307e\u305b\u3093\u3067\u3057\u305f\u3002\n\n\u300c\u306f\u3044\u300d\u3067 "
     "Microsoft \u306e\u30c0\u30a6\u30f3\u30ed\u30fc\u30c9\u30da\u30fc\u30b8\u3092\u958b\u304d\u307e\u3059\u3002\u30a4\u30f3\u30b9\u30c8"
     "\u30fc\u30eb\u5f8c\u306b\u30b2\u30fc\u30e0\u3092\u518d\u8d77\u52d5\u3057\u3066\u304f\u3060\u3055\u3044\u3002",
     "WebView2 \u5b89\u88c5\u5931\u8d25\u3002\n\n\u70b9\u201c\u662f\u201d\u6253\u5f00\u5fae\u8f6f\u4e0b\u8f7d\u9875\u9762\uff0c\u5b89\u88c5\u540e"
     "\u91cd\u65b0\u542f\u52a8\u6e38\u620f\u3002"},
    {"wv2Broken",
     "Quillmarsh could not start because Microsoft Edge WebView2 failed to load.\n\nPress Yes to open the WebView2 download "
     "page, reinstall it, then start the game again.",
     "\u0e40\u0e1b\u0e34\u0e14 Quillmarsh \u0e44\u0e21\u0e48\u0e44\u0e14\u0e49 \u0e40\u0e1e\u0e23\u0e32\u0e30 Microsoft Edge WebView2 "
     "\u0e43\u0e19\u0e40\u0e04\u0e23\u0e37\u0e48\u0e2d\u0e07\u0e40\u0e1b\u0e34\u0e14\u0e44\u0e21\u0e48\u0e02\u0e36\u0e49\u0e19\n\n\u0e01\u0e14 Yes "
     "\u0e40\u0e1e\u0e37\u0e48\u0e2d\u0e44\u0e1b\u0e2b\u0e19\u0e49\u0e32\u0e14\u0e32\u0e27\u0e19\u0e4c\u0e42\u0e2b\u0e25\u0e14 WebView2 "
     "\u0e15\u0e34\u0e14\u0e15\u0e31\u0e49\u0e07\u0e43\u0e2b\u0e21\u0e48\u0e41\u0e25\u0e49\u0e27\u0e40\u0e1b\u0e34\u0e14\u0e40\u0e01\u0e21"
     "\u0e2d\u0e35\u0e01\u0e04\u0e23\u0e31\u0e49\u0e07",
     "Microsoft Edge WebView2 \u3092\u8aad\u307f\u8fbc\u3081\u306a\u3044\u305f\u3081 Quillmarsh \u3092\u8d77\u52d5\u3067\u304d\u307e\u305b\u3093\u3002"
     "\n\n\u300c\u306f\u3044\u300d\u3067 WebView2 \u306e\u30c0\u30a6\u30f3\u30ed\u30fc\u30c9\u30da\u30fc\u30b8\u3092\u958b\u304d\u307e\u3059\u3002"
     "\u518d\u30a4\u30f3\u30b9\u30c8\u30fc\u30eb\u5f8c\u306b\u30b2\u30fc\u30e0\u3092\u518d\u8d77\u52d5\u3057\u3066\u304f\u3060\u3055\u3044\u3002",
     "Microsoft Edge WebView2 \u65e0\u6cd5\u52a0\u8f7d\uff0cQuillmarsh \u65e0\u6cd5\u542f\u52a8\u3002\n\n\u70b9\u201c\u662f\u201d\u6253\u5f00 "
     "WebView2 \u4e0b\u8f7d\u9875\u9762\uff0c\u91cd\u65b0\u5b89\u88c5\u540e\u518d\u542f\u52a8\u6e38\u620f\u3002"},
};

TEST(Messages, EveryTextExactlyAndNothingElse) {
  // Has to follow the column order of kTexts. Column 0 is the key, so language l is compared with
  // column l + 1: Thai is l = 1 and reads row[2].
  const char* langs[] = {"en", "th", "ja", "zh"};
  const auto& table = messages();
  // Equal sizes, together with finding each key of kTexts below, rule out extra keys in the
  // program's table, because the keys in kTexts are all different. Without this check a message
  // added only to the program would go unnoticed.
  ASSERT_EQ(table.size(), std::size(kTexts));
  for (const auto& row : kTexts) {
    auto entry = table.find(row[0]);
    // Asserted, because the next line reads through entry, which is not allowed for the end
    // iterator.
    ASSERT_NE(entry, table.end()) << row[0];
    // The loop below asks for four known languages only, so a fifth one in an entry would show up
    // just here.
    EXPECT_EQ(entry->second.size(), 4u) << row[0];
    // A missing translation fails here too: tr then falls back to the English text, which differs
    // from the expected one in each row.
    for (int l = 0; l < 4; ++l) EXPECT_EQ(tr(table, langs[l], row[0]), row[l + 1]) << row[0] << "/" << langs[l];
  }
}

TEST(Messages, BalloonTextsFitTheirFields) {
  // Lengths are counted in UTF-16 units, not in bytes or visible characters. The Thai title is 28
  // units but 62 bytes in UTF-8, and its vowel and tone marks count as units of their own. The
  // English title is exactly 32 units, so it cannot grow by even one letter.
  for (auto& [lang, text] : messages().at("tipTitle")) EXPECT_LE(toUtf16(text).size(), 32u) << lang;
  // The English text is exactly 69 units, with the middle dot counting as one, so a longer wording
  // fails.
  for (auto& [lang, text] : messages().at("tip")) EXPECT_LE(toUtf16(text).size(), 69u) << lang;
}

TEST(UiLanguage, PrimaryLanguageOfTheLangId) {
  struct Case { std::uint16_t id; const char* want; };
  // The low 10 bits of a Windows language identifier name the primary language and the upper 6 the
  // regional variant, which must not affect the result. So 0x0804, 0x0404 and 0x0C04 all reduce to
  // 0x04 and give Chinese, and 0xFC11 reduces to 0x11 and gives Japanese despite its unusual upper
  // bits. A language without texts, such as 0x07, gives English, as does 0.
  for (Case c : {Case{0x0409, "en"}, {0x0407, "en"}, {0x041E, "th"}, {0x0411, "ja"}, {0x0804, "zh"}, {0x0404, "zh"},
                 {0x0C04, "zh"}, {0x0000, "en"}, {0xFC11, "ja"}})
    EXPECT_EQ(langFromLangId(c.id), c.want) << std::hex << c.id;
}

TEST(Tr, FallsBackToKeyThenEnglishThenEmpty) {
  // Each entry has a gap: the first lacks Thai, the second lacks both Thai and English.
  const messageTable table = {{"both", {{"en", "E"}, {"ja", "J"}}}, {"noEn", {{"ja", "J"}}}};
  EXPECT_EQ(tr(table, "ja", "both"), "J");
  EXPECT_EQ(tr(table, "th", "both"), "E");
  // With neither the wanted language nor English there, the result is empty. The Japanese text is
  // not used in their place, although it is the only one.
  EXPECT_EQ(tr(table, "th", "noEn"), "");
  // An unknown key comes back as itself, whatever the language, so a mistyped key shows up on
  // screen instead of leaving a blank.
  EXPECT_EQ(tr(table, "ja", "unknown key"), "unknown key");
  // From here on the calls leave out table and language, so they read the program's own table in
  // the language set last. Switching to Japanese and back shows that a change takes effect at the
  // next call.
  setUiLang("ja");
  EXPECT_EQ(tr("quit"), "Quillmarsh \u3092\u7d42\u4e86");
  // Also leaves English set for whatever runs later in the same process.
  setUiLang("en");
  EXPECT_EQ(tr("quit"), "Quit Quillmarsh");
  EXPECT_EQ(tr("nope"), "nope");
}
