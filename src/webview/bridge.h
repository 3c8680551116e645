#pragma once
// The page <-> native call protocol, free of any window or runtime: call messages posted by
// the page's bound functions, the native bindings, and the settlement scripts sent back.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/json.h"

namespace qm {

struct callMessage {
  std::int64_t id = 0;
  std::string method;
  std::vector<jsonValue> params;
};

// Deeper than any call of the page's functions; a text nested deeper is no call message.
inline constexpr std::size_t maxCallDepth = 128;

// A posted text as a call message; nothing when it is not one. A lone surrogate escaped in a
// text decodes as U+FFFD.
std::optional<callMessage> decodeCall(std::string_view text);

// What a native function gives back: a JSON value, or an error text that rejects the promise.
struct callResult {
  jsonValue value;  // null for functions without a result
  std::optional<std::string> error;
};

// A native function callable from page script with exactly `arity` arguments (at least that
// many when variadic). Argument decoding happens inside `fn`: see stringParam.
struct binding {
  std::size_t arity = 0;
  bool variadic = false;
  std::function<callResult(const std::vector<jsonValue>& params)> fn;
};

// A JSON parameter as text: null gives the empty text; any other non-string is an error.
std::optional<std::string> stringParam(const jsonValue& p, std::string& error);

// Runs a call against the bindings: unknown names give null, a wrong number of arguments
// rejects with "function arguments mismatch".
callResult dispatchCall(const std::map<std::string, binding, std::less<>>& bindings, const callMessage& call);

// The script that settles call `id` in the page.
std::string settlementScript(std::int64_t id, const callResult& result);

// Page-side scripts: the window.external replacement, and the script that defines one bound
// function over the window._rpc registry.
std::string externalScript();
std::string bindingScript(std::string_view name);

}  // namespace qm
