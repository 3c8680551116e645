#include "webview/bridge.h"

#include <limits>
#include <utility>

#include "text/embedded.h"
#include "text/jsonscan.h"
#include "text/jsquote.h"

QM_EMBEDDED_FILE(qm_external_js);
QM_EMBEDDED_FILE(qm_binding_js);

namespace qm {
namespace {

// Text for the page: invalid UTF-8 is replaced rather than refused, so encoding never fails.
std::string toJson(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::optional<callMessage> decodeCall(std::string_view text) {
  // Parsing keeps its own stack, but copying, comparing and writing a value recurse: a page
  // must not be able to nest its way to the end of the UI thread's stack.
  const jsonScan scan = scanJson(text);
  if (scan.depth > maxCallDepth) return std::nullopt;
  json doc = json::parse(scan.text(text), nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  callMessage call;
  // Absent members keep their zero value; present ones must have the right type.
  if (auto it = doc.find("id"); it != doc.end()) {
    if (it->is_number_integer()) call.id = it->get<std::int64_t>();
    else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      call.id = std::int64_t(it->get<std::uint64_t>());
    else return std::nullopt;
  }
  if (auto it = doc.find("method"); it != doc.end()) {
    if (!it->is_string()) return std::nullopt;
    call.method = it->get<std::string>();
  }
  if (auto it = doc.find("params"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    call.params = std::move(it->get_ref<json::array_t&>());
  }
  return call;
}

std::optional<std::string> stringParam(const json& p, std::string& error) {
  if (p.is_null()) return std::string();
  if (p.is_string()) return p.get<std::string>();
  error = std::string("json: cannot decode ") + p.type_name() + " as a text argument";
  return std::nullopt;
}

callResult dispatchCall(const std::map<std::string, binding, std::less<>>& bindings, const callMessage& call) {
  auto it = bindings.find(call.method);
  if (it == bindings.end()) return {};
  const binding& b = it->second;
  if (b.variadic ? call.params.size() < b.arity : call.params.size() != b.arity)
    return {nullptr, "function arguments mismatch"};
  return b.fn(call.params);
}

std::string settlementScript(std::int64_t id, const callResult& result) {
  const std::string slot = "window._rpc[" + std::to_string(id) + "]";
  const std::string settle = result.error ? ".reject(" + toJson(*result.error) : ".resolve(" + toJson(result.value);
  return slot + settle + "); " + slot + " = undefined";
}

std::string externalScript() { return std::string(embeddedText(qm_external_js, qm_external_js_size)); }

std::string bindingScript(std::string_view name) {
  std::string script(embeddedText(qm_binding_js, qm_binding_js_size));
  const std::string_view marker = "QM_NAME";
  script.replace(script.find(marker), marker.size(), jsQuote(name));
  return script;
}

}  // namespace qm
