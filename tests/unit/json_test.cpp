/*
 * Checks the program's JSON reader and writer, mostly against nlohmann::json as the reference.
 * Texts go through parseJson, which yields an error code and a value tree, and writeJson turns
 * such a tree back into text. Where the two are meant to differ, or where the library cannot tell,
 * as with number forms, depth limits and repeated keys, the expected results are written out by
 * hand.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "text/json.h"

using namespace qm;

namespace {

bool reads(std::string_view text, jsonLimits limits = {}) { return parseJson(text, limits).error == jsonError::none; }

}  // namespace

// Acceptance agrees with a full JSON library wherever that one reads a text the common way.
TEST(Json, AcceptsExactlyJsonTexts) {
  // The byte escapes cover malformed UTF-8: overlong forms such as C0 AF, an encoded surrogate (ED
  // A0 80), a code point above U+10FFFF (F4 90 80 80) and a sequence cut short.
  const std::string cases[] = {
      "", " ", "null", "nul", "nulll", "true", "True", "false", "0", "-0", "01", "-", "-01", "1.", ".5", "1.5",
      "1e5", "1E+5", "1e-5", "1e", "1e+", "+1", "0x10", "NaN", "Infinity", "[]", "[", "]", "[1,]", "[,1]", "[1 2]",
      "{}", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{a:1}", "{'a':1}", "{\"a\":1 \"b\":2}", "{\"a\":1}}", "[[[]]]", "[[]",
      "\"\"", "\"", "\"a", "\"\\\"\"", "\"\\x\"", "\"\\u12\"", "\"\\u12g4\"", "\"\\u00e9\"", "\"\\/\\b\\f\\n\\r\\t\"",
      "\"\t\"", std::string("\"\0\"", 3), "\"\x7f\"", "\"\xc3\xa9\"", "\"\xc3\"", "\"\xc0\xaf\"",
      "\"\xe0\x80\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xf0\x9f\x98\x80\"", "\"\xff\"",
      " \t\r\n[1] \t\r\n", "[1]\f", "[1] x", "[1][2]", "/**/1", "1 // c", "[\"a\",{\"b\":[null,true,false,-1.5e-3]}]",
  };
  for (const std::string& c : cases) EXPECT_EQ(reads(c), nlohmann::json::accept(c)) << c;
  // Where the library is lenient: it skips a byte-order mark and stops at a NUL byte.
  EXPECT_FALSE(reads("\xEF\xBB\xBF{}"));
  // The explicit length keeps the NUL and the x; without it the string would end at {} and be
  // valid.
  EXPECT_FALSE(reads(std::string("{}\0x", 4)));
}

TEST(Json, ValuesTheyRead) {
  struct Case { const char* text; std::string want; };
  const std::string fffd = "\xEF\xBF\xBD";
  // A surrogate pair joins into one character: D83D and DE00 give U+1F600. A half without its
  // partner becomes U+FFFD, and the text after it is kept.
  const Case texts[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800")", fffd},
      {R"("\ude00\ud83d")", fffd + fffd},
      {R"("\ud800\n")", fffd + "\n"},
      {R"("\u0000")", std::string(1, '\0')},
  };
  for (const auto& c : texts) EXPECT_EQ(parseJson(c.text).value, jsonValue(c.want)) << c.text;

  using form = jsonValue::numberForm;
  struct Number { const char* text; form f; std::uint64_t whole; double real; };
  // An integer that fits 64 bits keeps its exact value in whole, negative ones as two's complement
  // bits, so the lowest is 1 << 63. One step beyond the range turns it into a real. A fraction or
  // exponent makes a real even for whole values, and overflow stops at DBL_MAX instead of
  // infinity.
  const Number numbers[] = {
      {"0", form::unsignedInt, 0, 0},
      {"-0", form::signedInt, 0, 0},
      {"18446744073709551615", form::unsignedInt, UINT64_MAX, 18446744073709551615.0},
      {"18446744073709551616", form::real, 0, 18446744073709551616.0},
      {"-9223372036854775808", form::signedInt, std::uint64_t(1) << 63, -9223372036854775808.0},
      {"-9223372036854775809", form::real, 0, -9223372036854775809.0},
      {"2.0", form::real, 0, 2},
      {"3e2", form::real, 0, 300},
      {"1e400", form::real, 0, DBL_MAX},
      {"-1E+400", form::real, 0, -DBL_MAX},
      {"1e-400", form::real, 0, 0},
  };
  for (const auto& n : numbers) {
    const jsonValue v = parseJson(n.text).value;
    EXPECT_EQ(v.type, jsonValue::kind::number) << n.text;
    EXPECT_EQ(v.form, n.f) << n.text;
    if (n.f != form::real) EXPECT_EQ(v.whole, n.whole) << n.text;
    EXPECT_EQ(v.real, n.real) << n.text;
  }

  // Members stay in order with repeats; a lookup finds the last.
  const jsonValue o = parseJson(R"({"b":1,"a":2,"b":3})").value;
  ASSERT_EQ(o.members.size(), 3u);
  EXPECT_EQ(o.members[1].key, "a");
  EXPECT_EQ(*o.find("b"), jsonValue::integer(3));
  EXPECT_EQ(o.find("c"), nullptr);
}

TEST(Json, DepthLimitsAndRepeatedKeys) {
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(parseJson(nested(16), {.maxDepth = 16}).error, jsonError::none);
  EXPECT_EQ(parseJson(nested(17), {.maxDepth = 16}).error, jsonError::tooDeep);
  // Three levels, object, array, object, against a limit of two.
  EXPECT_EQ(parseJson(R"({"a":[{}]})", {.maxDepth = 2}).error, jsonError::tooDeep);
  EXPECT_EQ(parseJson(nested(16) + "x", {.maxDepth = 16}).error, jsonError::malformed);
  // Deeper than kept: checked all the way down, kept empty.
  EXPECT_TRUE(reads(nested(200000), {.keepDepth = 2}));
  // One bracket too many is still noticed, although nearly all of the nesting before it was not
  // kept.
  EXPECT_FALSE(reads(nested(200000) + "]", {.keepDepth = 2}));
  // The array under b is on level 3 and loses its content; the one under c is on level 2 and keeps
  // it.
  const jsonParse kept = parseJson(R"({"a":{"b":[1]},"c":[2]})", {.keepDepth = 2});
  EXPECT_EQ(writeJson(kept.value), R"({"a":{"b":[]},"c":[2]})");

  // Keys are compared within one object only and by exact case, but objects at any depth are
  // looked at.
  for (const auto& [text, repeats] : {std::pair{R"({"a":1,"b":{"a":2}})", false}, {R"({"a":1,"a":1})", true},
                                       {R"([{"x":[{"k":1,"j":2,"k":3}]}])", true}, {R"({"a":{},"A":{}})", false}})
    EXPECT_EQ(repeatsKey(parseJson(text).value), repeats) << text;
}

// The writer gives what the library gave for the values the program sends back.
TEST(Json, WritesAsTheLibraryDid) {
  const std::string texts[] = {"", "plain", "quote \" backslash \\ slash /", "\b\f\n\r\t\x01\x1f\x7f",
                               "\xC3\xA9\xF0\x9F\x98\x80", "\xff", "a\xC3", "\xE0\x80\xAF", "\xED\xA0\x80z",
                               "\xF0\x9F\x98", "\xF4\x90\x80\x80", "\xC3\xC3\xA9"};
  // Here t is a string value, not JSON text. The library is told to leave non-ASCII characters
  // unescaped and to replace malformed UTF-8, so the number of replacement characters has to agree
  // as well.
  for (const std::string& t : texts)
    EXPECT_EQ(writeJson(t), nlohmann::json(t).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << t;
  // The library sorts members by key while the reader keeps their order, so objects here have a
  // single member.
  for (const char* t : {"[null,true,false,0,-7,18446744073709551615,-9223372036854775808,\"x\",[],{}]", R"({"a":[1,{"b":null}]})"})
    EXPECT_EQ(writeJson(parseJson(t).value), nlohmann::json::parse(t).dump()) << t;
  // Reals read back as the same reals.
  for (const char* t : {"1.5", "0.1", "-2.0", "1e300", "5e-324", "1.7976931348623157e308", "123456789012345678901234"}) {
    const jsonValue v = parseJson(t).value;
    // The written form has to stay recognisable as a real: -2.0 written as -2 would come back as
    // an integer.
    EXPECT_EQ(parseJson(writeJson(v)).value.form, jsonValue::numberForm::real) << t;
    EXPECT_EQ(parseJson(writeJson(v)).value.real, v.real) << t;
  }
}
