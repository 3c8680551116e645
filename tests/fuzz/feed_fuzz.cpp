// The feed decision takes any bytes from the network: it never fails, and whatever it accepts
// is an update that the rest of the updater may trust.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "update/address.h"
#include "update/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view feed(reinterpret_cast<const char*>(data), size);
  const qm::versionNumber running{{1, 2, 0, 0}};
  for (std::string_view address : {"https://quillmarsh.example/desktop/windows/update.json", "http://127.0.0.1:8080/update.json"}) {
    const qm::feedDecision decision = qm::decideUpdate(feed, address, running);
    if (const auto* u = std::get_if<qm::update>(&decision)) {
      if (!(u->version > running) || u->size == 0 || u->size > qm::maxInstallerBytes || !qm::fetchAllowed(u->installerAddress))
        std::abort();
    } else {
      (void)qm::describe(std::get<qm::feedRefusal>(decision));
    }
  }
  (void)qm::fetchAllowed(feed);
  (void)qm::resolveInstaller(feed, "https://quillmarsh.example/desktop/windows/update.json");
  return 0;
}
