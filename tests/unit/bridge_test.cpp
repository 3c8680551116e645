#include <gtest/gtest.h>

#include "webview/bridge.h"

using namespace qm;

TEST(DecodeCall, TakesCallMessagesAndDropsEverythingElse) {
  auto call = decodeCall(R"({"id":7,"method":"qmOpenExternal","params":["https://a.example/",null]})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->method, "qmOpenExternal");
  ASSERT_EQ(call->params.size(), 2u);
  EXPECT_EQ(call->params[0], "https://a.example/");
  EXPECT_TRUE(call->params[1].is_null());

  auto bare = decodeCall(R"({"method":"qmMini"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->id, 0);
  EXPECT_TRUE(bare->params.empty());

  for (const char* bad : {"", "not json", "[]", "42", R"({"id":"1","method":"m","params":[]})",
                          R"({"id":1.5,"method":"m"})", R"({"id":1,"method":2})", R"({"id":1,"method":"m","params":{}})",
                          R"({"id":1,"method":"m","params":[]} trailing)"})
    EXPECT_FALSE(decodeCall(bad)) << bad;
}

TEST(DispatchCall, ArityDecodingAndUnknownNames) {
  std::vector<std::string> opened;
  std::map<std::string, binding, std::less<>> bindings;
  bindings["qmOpenExternal"] = {1, false, [&](const std::vector<json>& p) -> callResult {
                                  std::string error;
                                  auto address = stringParam(p[0], error);
                                  if (!address) return {nullptr, error};
                                  opened.push_back(*address);
                                  return {};
                                }};
  bindings["qmMini"] = {0, false, [](const std::vector<json>&) { return callResult{}; }};
  bindings["log"] = {1, true, [](const std::vector<json>& p) { return callResult{json(p.size())}; }};

  auto run = [&](const char* text) { return dispatchCall(bindings, *decodeCall(text)); };
  EXPECT_EQ(run(R"({"id":1,"method":"nobody","params":[1,2]})").value, nullptr);
  EXPECT_FALSE(run(R"({"id":1,"method":"nobody","params":[1,2]})").error);
  EXPECT_EQ(run(R"({"id":1,"method":"qmMini","params":[1]})").error, "function arguments mismatch");
  EXPECT_EQ(run(R"({"id":1,"method":"qmOpenExternal","params":[]})").error, "function arguments mismatch");
  EXPECT_TRUE(run(R"({"id":1,"method":"qmOpenExternal","params":[5]})").error);
  EXPECT_TRUE(run(R"({"id":1,"method":"qmOpenExternal","params":[["x"]]})").error);
  EXPECT_FALSE(run(R"({"id":1,"method":"qmOpenExternal","params":[null]})").error);
  EXPECT_FALSE(run(R"({"id":1,"method":"qmOpenExternal","params":["http://x/"]})").error);
  EXPECT_EQ(opened, (std::vector<std::string>{"", "http://x/"}));
  EXPECT_EQ(run(R"({"id":1,"method":"log","params":[1,2,3]})").value, 3);
  EXPECT_EQ(run(R"({"id":1,"method":"log","params":[]})").error, "function arguments mismatch");
}

TEST(SettlementScript, ExactText) {
  EXPECT_EQ(settlementScript(3, {}), "window._rpc[3].resolve(null); window._rpc[3] = undefined");
  EXPECT_EQ(settlementScript(12, {json{{"a", 1}}, std::nullopt}),
            "window._rpc[12].resolve({\"a\":1}); window._rpc[12] = undefined");
  EXPECT_EQ(settlementScript(4, {nullptr, "function arguments mismatch"}),
            "window._rpc[4].reject(\"function arguments mismatch\"); window._rpc[4] = undefined");
  EXPECT_EQ(settlementScript(5, {nullptr, "quote \" and \\ and \n"}),
            "window._rpc[5].reject(\"quote \\\" and \\\\ and \\n\"); window._rpc[5] = undefined");
}

TEST(BindingScript, NamesTheFunctionAsAQuotedLiteral) {
  std::string s = bindingScript("qmMini");
  EXPECT_NE(s.find("var name = 'qmMini';"), std::string::npos);
  EXPECT_EQ(s.find("QM_NAME"), std::string::npos);
  EXPECT_NE(externalScript().find("window.chrome.webview.postMessage"), std::string::npos);
}
