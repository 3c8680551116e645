/*
 * Checks conversion between UTF-8 and UTF-16, bounded copies into char16_t arrays and comparison
 * by simple case folding. A text with an embedded NUL has no faithful C string, so u16 gives a
 * null pointer for it and copyU16 leaves an empty field.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "text/utf.h"

using namespace qm;

TEST(U16, ConvertsOrRefusesTextsWithNul) {
  u16 empty("");
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(empty.get()[0], u'\0');
  // The length is given because a plain literal would end at the NUL.
  EXPECT_EQ(u16(std::string("a\0b", 3)).get(), nullptr);
  EXPECT_EQ(std::u16string(u16("Quillmarsh · 小窓 😀").get()), u"Quillmarsh · 小窓 😀");
  EXPECT_EQ(toUtf16("\xff\xc3"), u"\uFFFD\uFFFD");  // ill-formed bytes are replaced, not dropped
  EXPECT_EQ(toUtf8(u"ก 😀"), "ก 😀");
}

TEST(CopyU16, CutsToTheFieldAndLeavesTheRestAlone) {
  struct Case { std::size_t len; std::size_t wantText; };
  // 128 units hold 127 of text and the terminator: 200 letters are cut to 127, while 10 leave the
  // last 117 units untouched.
  for (Case c : {Case{200, 127}, Case{127, 127}, Case{10, 10}}) {
    char16_t field[128];
    std::fill(std::begin(field), std::end(field), u'#');
    copyU16(field, std::string(c.len, 'a'));
    EXPECT_EQ(std::count(std::begin(field), std::begin(field) + c.wantText, u'a'), long(c.wantText)) << c.len;
    EXPECT_EQ(field[c.wantText], u'\0') << c.len;
    EXPECT_EQ(std::count(field + c.wantText + 1, std::end(field), u'#'), long(127 - c.wantText)) << c.len;
  }
  char16_t small[4] = {u'x', u'x', u'x', u'x'};
  copyU16(small, "ab😀");  // the cut may fall inside the surrogate pair
  EXPECT_EQ(small[0], u'a');
  EXPECT_EQ(small[2], 0xD83D);
  EXPECT_EQ(small[3], u'\0');
  char16_t withNul[3] = {u'x', u'x', u'x'};
  copyU16(withNul, std::string("a\0b", 3));
  // Only the terminator is written; the next unit keeps its old value.
  EXPECT_EQ(withNul[0], u'\0');
  EXPECT_EQ(withNul[1], u'x');
}

TEST(EqualFold, SimpleCaseFolding) {
  EXPECT_TRUE(equalFold("--FullScreen", "--fullscreen"));
  EXPECT_TRUE(equalFold("ſ", "S"));
  EXPECT_TRUE(equalFold("\u212A", "k"));  // Kelvin sign
  // Both small sigmas, σ and ς, fold to the same letter.
  EXPECT_TRUE(equalFold("ΣΑΣ", "σας"));
  EXPECT_TRUE(equalFold("ПРИВЕТ", "привет"));
  EXPECT_FALSE(equalFold("ß", "ss"));  // full folding only, not simple
  EXPECT_FALSE(equalFold("tipshown", "tipshow"));
  EXPECT_FALSE(equalFold("a", "á"));
}
