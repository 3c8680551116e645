// Prints the texts the program builds for the page, so the page tests run on exactly those.
//   pagetexts quote <text>    the text as a script string literal
//   pagetexts init            the init script
//   pagetexts boot <url>      the boot page for that start address
//   pagetexts external        the host's window.external replacement
//   pagetexts binding <name>  the host's script that defines one bound function
//   pagetexts settle <id> ok <json> | settle <id> err <text>   a settlement script
//   pagetexts event resumed|hidden|shown   the script that tells the page about its window
//   pagetexts call <message>  the host's settlement of a posted text, against a qmOpenExternal
//                             that only decodes its argument; nothing for a text it drops
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "page/page.h"
#include "text/embedded.h"
#include "text/jsquote.h"
#include "webview/bridge.h"

QM_EMBEDDED_FILE(qm_boot_png);

namespace {

int put(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view cmd = argc > 1 ? argv[1] : "";
  if (cmd == "quote" && argc == 3) return put(qm::jsQuote(argv[2]));
  if (cmd == "init" && argc == 2) return put(qm::initJS());
  if (cmd == "boot" && argc == 3) return put(qm::bootHTML(argv[2], qm::embeddedText(qm_boot_png, qm_boot_png_size)));
  if (cmd == "external" && argc == 2) return put(qm::externalScript());
  if (cmd == "binding" && argc == 3) return put(qm::bindingScript(argv[2]));
  if (cmd == "settle" && argc == 5) {
    qm::callResult r;
    if (std::string_view(argv[3]) == "ok") r.value = qm::parseJson(argv[4]).value;
    else r.error = argv[4];
    return put(qm::settlementScript(std::stoll(argv[2]), r));
  }
  if (cmd == "event" && argc == 3) {
    const std::string_view which = argv[2];
    if (which == "resumed") return put(qm::windowEventScript(qm::windowEvent::resumed));
    if (which == "hidden") return put(qm::windowEventScript(qm::windowEvent::hidden));
    if (which == "shown") return put(qm::windowEventScript(qm::windowEvent::shown));
  }
  if (cmd == "call" && argc == 3) {
    std::map<std::string, qm::binding, std::less<>> bindings;
    bindings["qmOpenExternal"] = {1, false, [](const std::vector<qm::jsonValue>& params) -> qm::callResult {
                                    std::string error;
                                    if (!qm::stringParam(params[0], error)) return {nullptr, error};
                                    return {};
                                  }};
    const auto call = qm::decodeCall(argv[2]);
    return call ? put(qm::settlementScript(call->id, qm::dispatchCall(bindings, *call))) : 0;
  }
  std::fprintf(stderr, "usage: pagetexts quote <text> | init | boot <url> | external | binding <name> | "
                       "settle <id> ok|err <value> | event resumed|hidden|shown | call <message>\n");
  return 2;
}
