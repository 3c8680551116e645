// The call-message decoder takes any posted text: it never fails, and a call it accepts, written
// back as a message, decodes to the same call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webview/bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto call = qm::decodeCall(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!call) return 0;
  qm::jsonValue params;
  params.type = qm::jsonValue::kind::array;
  params.items = call->params;
  const std::string again = "{\"id\":" + std::to_string(call->id) + ",\"method\":" + qm::writeJson(call->method) +
                            ",\"params\":" + qm::writeJson(params) + "}";
  const auto back = qm::decodeCall(again);
  if (!back || back->id != call->id || back->method != call->method || back->params != call->params) std::abort();
  return 0;
}
