// Calls from page script: the bound native functions and the settlement of their promises.
#include "webview/host_win.h"

#include "text/utf.h"

namespace qm {

void webviewHost::bindFunction(const std::string& name, binding b) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    bindings_[name] = std::move(b);
  }
  addDocumentScript(bindingScript(name));
}

void webviewHost::onWebMessage(const std::string& text) {
  std::optional<callMessage> call = decodeCall(text);
  if (!call) return;
  std::map<std::string, binding, std::less<>> match;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (auto it = bindings_.find(call->method); it != bindings_.end()) match.insert(*it);
  }
  callResult result;
  try {
    result = dispatchCall(match, *call);
  } catch (const std::exception& e) {
    result = {nullptr, e.what()};
  }
  // Queued after whatever the handler queued, so the page hears of a call after its effect.
  // Only to the document that made the call: one that has replaced it meanwhile may use the
  // same ids for calls of its own.
  dispatchToUi([this, document = document_, script = settlementScript(call->id, result)] {
    if (control_.webview && document == document_) QM_NOTE_HR(control_.webview->ExecuteScript(u16(script), nullptr));
  });
  if (control_.webview) QM_NOTE_HR(control_.webview->PostWebMessageAsString(u16(text)));
}

}  // namespace qm
