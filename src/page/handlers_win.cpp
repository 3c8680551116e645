#include "page/handlers.h"

#include <string>
#include <vector>

#include "page/open_external.h"
#include "shell/shell.h"
#include "webview/host.h"

namespace qm {

void bindOpenExternal(view& v) {
  v.bindFunction("qmOpenExternal", binding{1, false, [](const std::vector<json>& params) -> callResult {
                   std::string error;
                   std::optional<std::string> address = stringParam(params[0], error);
                   if (!address) return {nullptr, error};
                   openExternal(*address);
                   return {};
                 }});
}

void bindWindowFunctions(view& v, appShell& shell, HWND hwnd) {
  v.bindFunction("qmFullscreen", binding{0, false, [&v, &shell, hwnd](const std::vector<json>&) -> callResult {
                   v.dispatchToUi([&shell, hwnd] {
                     // Fullscreen and the mini window exclude each other.
                     if (shell.mini) shell.toggleMini();
                     toggleFullscreen(hwnd);
                     shell.rememberFull(fullscreenOn());
                   });
                   return {};
                 }});
  v.bindFunction("qmMini", binding{0, false, [&v, &shell](const std::vector<json>&) -> callResult {
                   v.dispatchToUi([&shell] { shell.toggleMini(); });
                   return {};
                 }});
}

}  // namespace qm
