/*
 * Checks the path of a web page's call into native code: JSON text is decoded into a call,
 * dispatched to a binding by method name, and the result is turned into script text that settles
 * the page's pending entry. The tests pin which messages count as calls, how argument counts and
 * types are enforced, and the exact script produced. Each test builds its own data, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include "webview/bridge.h"

using namespace qm;

TEST(DecodeCall, TakesCallMessagesAndDropsEverythingElse) {
  auto call = decodeCall(R"({"id":7,"method":"qmOpenExternal","params":["https://a.example/",null]})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->method, "qmOpenExternal");
  ASSERT_EQ(call->params.size(), 2u);
  EXPECT_EQ(call->params[0], jsonValue("https://a.example/"));
  EXPECT_EQ(call->params[1].type, jsonValue::kind::null);

  // A missing id reads as 0 and missing params as an empty list; a field that is present with the
  // wrong type, as in the list below, rejects the whole message.
  auto bare = decodeCall(R"({"method":"qmMini"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->id, 0);
  EXPECT_TRUE(bare->params.empty());

  for (const char* bad : {"", "not json", "[]", "42", R"({"id":"1","method":"m","params":[]})",
                          R"({"id":1.5,"method":"m"})", R"({"id":1,"method":2})", R"({"id":1,"method":"m","params":{}})",
                          R"({"id":1,"method":"m","params":[]} trailing)"})
    EXPECT_FALSE(decodeCall(bad)) << bad;
}

TEST(DecodeCall, LoneSurrogatesAsJsonStringifyWritesThemReadAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The raw literals keep their backslashes, so the decoder itself sees the escapes. An empty
  // expected string marks input that must be rejected.
  const std::pair<const char*, std::string> cases[] = {
      {R"("a\ud800b")", "a" + fffd + "b"},
      {R"("\udc00")", fffd},
      {R"("\uDBFF\u0041")", fffd + "A"},
      {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a pair stays one character
      {R"("\\ud800")", "\\ud800"},                  // an escaped backslash, then plain letters
      {R"("\ud800)", ""},                             // still no JSON: dropped
  };
  for (const auto& [param, want] : cases) {
    const std::string text = std::string(R"({"id":1,"method":"qmOpenExternal","params":[)") + param + "]}";
    const auto call = decodeCall(text);
    if (want.empty()) {
      EXPECT_FALSE(call) << text;
      continue;
    }
    ASSERT_TRUE(call) << text;
    EXPECT_EQ(call->params.at(0), jsonValue(want)) << text;
  }
}

TEST(DecodeCall, NestingBeyondTheLimitIsNoCallMessage) {
  auto nested = [](std::size_t depth) {  // the call object itself and its params are two levels
    // For depth 3 this writes params as [[]], two levels inside the object's one. Depth must be at
    // least 1, since depth - 1 is unsigned.
    return R"({"id":1,"method":"qmMini","params":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(decodeCall(nested(maxCallDepth)));
  EXPECT_FALSE(decodeCall(nested(maxCallDepth + 1)));
  EXPECT_FALSE(decodeCall(nested(1'000'000)));
  // Brackets inside texts are no nesting.
  EXPECT_TRUE(decodeCall(R"({"id":1,"method":"m","params":[")" + std::string(1000, '[') + "\"]}"));
}

TEST(DispatchCall, ArityDecodingAndUnknownNames) {
  std::vector<std::string> opened;
  std::map<std::string, binding, std::less<>> bindings;
  // The fields are the argument count, whether more arguments are accepted, and the function to
  // run.
  bindings["qmOpenExternal"] = {1, false, [&](const std::vector<jsonValue>& p) -> callResult {
                                  std::string error;
                                  auto address = stringParam(p[0], error);
                                  if (!address) return {nullptr, error};
                                  opened.push_back(*address);
                                  return {};
                                }};
  bindings["qmMini"] = {0, false, [](const std::vector<jsonValue>&) { return callResult{}; }};
  // With the flag true the count is a minimum: three arguments pass and return 3, none is a
  // mismatch.
  bindings["log"] = {1, true, [](const std::vector<jsonValue>& p) { return callResult{jsonValue::integer(std::int64_t(p.size()))}; }};

  // The decoded call is dereferenced unchecked, so every text given to run must be a valid call
  // message.
  auto run = [&](const char* text) { return dispatchCall(bindings, *decodeCall(text)); };
  // An unknown method resolves to null without an error, whatever its arguments.
  EXPECT_EQ(run(R"({"id":1,"method":"nobody","params":[1,2]})").value, jsonValue());
  EXPECT_FALSE(run(R"({"id":1,"method":"nobody","params":[1,2]})").error);
  EXPECT_EQ(run(R"({"id":1,"method":"qmMini","params":[1]})").error, "function arguments mismatch");
  EXPECT_EQ(run(R"({"id":1,"method":"qmOpenExternal","params":[]})").error, "function arguments mismatch");
  EXPECT_TRUE(run(R"({"id":1,"method":"qmOpenExternal","params":[5]})").error);
  EXPECT_TRUE(run(R"({"id":1,"method":"qmOpenExternal","params":[["x"]]})").error);
  EXPECT_FALSE(run(R"({"id":1,"method":"qmOpenExternal","params":[null]})").error);
  EXPECT_FALSE(run(R"({"id":1,"method":"qmOpenExternal","params":["http://x/"]})").error);
  // Null arrives as an empty string, while the number, the array and the empty argument list add
  // nothing.
  EXPECT_EQ(opened, (std::vector<std::string>{"", "http://x/"}));
  EXPECT_EQ(run(R"({"id":1,"method":"log","params":[1,2,3]})").value, jsonValue::integer(3));
  EXPECT_EQ(run(R"({"id":1,"method":"log","params":[]})").error, "function arguments mismatch");
}

TEST(SettlementScript, ExactText) {
  // An empty result resolves with null. The entry is cleared after it is settled, so the order of
  // the two statements matters.
  EXPECT_EQ(settlementScript(3, {}), "window._rpc[3].resolve(null); window._rpc[3] = undefined");
  EXPECT_EQ(settlementScript(12, {parseJson(R"({"a":1})").value, std::nullopt}),
            "window._rpc[12].resolve({\"a\":1}); window._rpc[12] = undefined");
  // A set error selects reject, and the null value beside it is not written.
  EXPECT_EQ(settlementScript(4, {nullptr, "function arguments mismatch"}),
            "window._rpc[4].reject(\"function arguments mismatch\"); window._rpc[4] = undefined");
  // The newline must come out as backslash and n, because a raw line break would end the
  // JavaScript string literal early.
  EXPECT_EQ(settlementScript(5, {nullptr, "quote \" and \\ and \n"}),
            "window._rpc[5].reject(\"quote \\\" and \\\\ and \\n\"); window._rpc[5] = undefined");
}

TEST(BindingScript, NamesTheFunctionAsAQuotedLiteral) {
  std::string s = bindingScript("qmMini");
  EXPECT_NE(s.find("var name = 'qmMini';"), std::string::npos);
  // No QM_NAME may remain anywhere in the script once the name is filled in.
  EXPECT_EQ(s.find("QM_NAME"), std::string::npos);
  EXPECT_NE(externalScript().find("window.chrome.webview.postMessage"), std::string::npos);
}
