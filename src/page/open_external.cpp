#include "page/open_external.h"

#include "text/cmdline.h"

namespace qm {

bool isWebAddress(std::string_view address) {
  return address.starts_with("https://") || address.starts_with("http://");
}

std::string openerCommandLine(std::string_view rundll32, std::string_view address) {
  return joinCommandLine({std::string(rundll32), "url.dll,FileProtocolHandler", std::string(address)});
}

}  // namespace qm
