/*
 * Takes a page's call from posted text to the script that settles its promise. decodeCall checks
 * and unpacks the message, dispatchCall runs the binding it names, and settlementScript turns the
 * result into script for the same id. The functions keep no state between calls: the bindings are
 * passed in.
 */
#include "webview/bridge.h"

#include <limits>
#include <utility>

#include "text/embedded.h"
#include "text/jsquote.h"

QM_EMBEDDED_FILE(qm_external_js);
QM_EMBEDDED_FILE(qm_binding_js);

namespace qm {
namespace {

}  // namespace

std::optional<callMessage> decodeCall(std::string_view text) {
  // Copying, comparing and writing a value recurse: a page must not be able to nest its way to
  // the end of the UI thread's stack.
  jsonParse doc = parseJson(text, {.maxDepth = maxCallDepth});
  if (doc.error != jsonError::none || doc.value.type != jsonValue::kind::object) return std::nullopt;
  callMessage call;
  // Absent members keep their zero value; present ones must have the right type.
  if (const jsonValue* id = doc.value.find("id")) {
    using form = jsonValue::numberForm;  // real for anything but a number
    // An id above the signed range, such as 9223372036854775808, is refused, as the cast would
    // turn it into a different id.
    if (id->form == form::signedInt) call.id = std::int64_t(id->whole);
    else if (id->form == form::unsignedInt && id->whole <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      call.id = std::int64_t(id->whole);
    else return std::nullopt;
  }
  if (const jsonValue* method = doc.value.find("method")) {
    if (method->type != jsonValue::kind::string) return std::nullopt;
    call.method = method->text;
  }
  // A null params counts as absent, whereas a null id or method refuses the whole message.
  if (jsonValue* params = doc.value.find("params"); params && params->type != jsonValue::kind::null) {
    if (params->type != jsonValue::kind::array) return std::nullopt;
    call.params = std::move(params->items);
  }
  return call;
}

std::optional<std::string> stringParam(const jsonValue& p, std::string& error) {
  // Nothing is returned only on failure, and error is written only then.
  if (p.type == jsonValue::kind::null) return std::string();
  if (p.type == jsonValue::kind::string) return p.text;
  error = "json: cannot decode " + std::string(p.typeName()) + " as a text argument";
  return std::nullopt;
}

callResult dispatchCall(const std::map<std::string, binding, std::less<>>& bindings, const callMessage& call) {
  auto it = bindings.find(call.method);
  if (it == bindings.end()) return {};
  const binding& b = it->second;
  // With arity 2, three parameters pass only if the binding is variadic; fn can therefore index
  // its first arity parameters unchecked.
  if (b.variadic ? call.params.size() < b.arity : call.params.size() != b.arity)
    return {nullptr, "function arguments mismatch"};
  return b.fn(call.params);
}

std::string settlementScript(std::int64_t id, const callResult& result) {
  const std::string slot = "window._rpc[" + std::to_string(id) + "]";
  // An error wins over any value. Id 7 with a null value gives "window._rpc[7].resolve(null);
  // window._rpc[7] = undefined".
  const std::string settle = result.error ? ".reject(" + writeJson(*result.error) : ".resolve(" + writeJson(result.value);
  return slot + settle + "); " + slot + " = undefined";
}

std::string externalScript() { return std::string(embeddedText(qm_external_js, qm_external_js_size)); }

std::string bindingScript(std::string_view name) {
  std::string script(embeddedText(qm_binding_js, qm_binding_js_size));
  const std::string_view marker = "QM_NAME";
  // Only the first marker is replaced, by a quoted literal. The embedded script must contain it:
  // replace throws std::out_of_range when find gives npos.
  script.replace(script.find(marker), marker.size(), jsQuote(name));
  return script;
}

}  // namespace qm
