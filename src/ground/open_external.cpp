#include "ground/open_external.h"

#include "text/cmdline.h"

namespace qm {

bool isWebAddress(std::string_view address) {
  return address.starts_with("https://") || address.starts_with("http://");
}

// rundll32 hands the rest of its command line to the handler unparsed, quotes included, and
// through the ANSI code page: letters outside it turn into "?", and a full-width quotation
// mark can turn into a real one. An address of printable ASCII without blanks, quotes and
// backslashes needs no quoting and survives both. "%" stays, so escapes already in the
// address keep their meaning.
std::string openerAddress(std::string_view address) {
  static constexpr char hex[] = "0123456789ABCDEF";
  static constexpr std::string_view escaped = " \"<>\\^`{|}";
  std::string out;
  out.reserve(address.size());
  for (char ch : address) {
    const auto b = static_cast<unsigned char>(ch);
    if (b > 0x20 && b < 0x7F && escaped.find(ch) == std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

std::string openerCommandLine(std::string_view rundll32, std::string_view address) {
  return joinCommandLine({std::string(rundll32), "url.dll,FileProtocolHandler", openerAddress(address)});
}

}  // namespace qm
