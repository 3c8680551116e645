#include "page/page.h"

#include <algorithm>
#include <cstddef>

#include "ground/identity.h"
#include "text/base64.h"
#include "text/embedded.h"
#include "text/jsquote.h"

QM_EMBEDDED_FILE(qm_init_js);
QM_EMBEDDED_FILE(qm_boot_html);

namespace qm {

namespace {

// The page sources are real files with marker names where values go; this takes the fixed
// text up to the next marker and moves past the marker.
std::string_view upTo(std::string_view& rest, std::string_view marker) {
  std::size_t at = rest.find(marker);
  if (at == std::string_view::npos) at = rest.size();
  std::string_view piece = rest.substr(0, at);
  rest.remove_prefix(std::min(rest.size(), at + marker.size()));
  return piece;
}

// The host name as it stands inside a regular expression literal.
std::string regexLiteral(std::string_view host) {
  std::string out;
  for (char c : host) {
    if (std::string_view("\\^$.|?*+()[]{}/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// A text as a script literal inside an HTML script element. The HTML parser ends the element at
// "</script" and hides it behind "<!--" with "<script" whatever the script says, so no "<" may
// stand there: each becomes an escape that gives the script the same character.
std::string scriptLiteral(std::string_view text) {
  const std::string quoted = jsQuote(text);
  std::string out;
  out.reserve(quoted.size());
  for (char c : quoted) {
    if (c == '<') out += "\\x3C";  // jsQuote doubled every backslash, so this one escapes
    else out += c;
  }
  return out;
}

}  // namespace

std::string initJS() {
  std::string_view rest = embeddedText(qm_init_js, qm_init_js_size);
  std::string_view opening = upTo(rest, "QM_UA_TAG");
  std::string_view beforeVersion = upTo(rest, "QM_APP_VERSION");
  std::string_view beforeEdition = upTo(rest, "QM_APP_EDITION");
  std::string_view beforeHost = upTo(rest, "QM_OWN_HOST");
  std::string out;
  out.append(opening).append(jsQuote(uaTag));
  out.append(beforeVersion).append(jsQuote(appVersion));
  out.append(beforeEdition).append(jsQuote(appEdition));
  out.append(beforeHost).append(regexLiteral(gameHost)).append(rest);
  return out;
}

std::string windowEventScript(windowEvent e) {
  const char* call = e == windowEvent::resumed  ? "('resume')"
                     : e == windowEvent::hidden ? "('visibility', true)"
                                                : "('visibility', false)";
  return std::string("window._qmWindowEvent && window._qmWindowEvent") + call;
}

std::string bootHTML(std::string_view startUrl, std::string_view image) {
  std::string_view rest = embeddedText(qm_boot_html, qm_boot_html_size);
  std::string_view head = upTo(rest, "QM_BOOT_IMAGE");
  std::string_view beforeUrl = upTo(rest, "QM_START_URL");
  std::string_view beforeHost = upTo(rest, "QM_PROBE_HOST");
  constexpr std::string_view dataPrefix = "data:image/png;base64,";
  const std::string url = scriptLiteral(startUrl);
  std::string out;
  out.reserve(head.size() + dataPrefix.size() + base64Size(image.size()) + beforeUrl.size() + url.size() +
              beforeHost.size() + gameHost.size() + rest.size());
  out.append(head).append(dataPrefix);
  appendBase64(out, reinterpret_cast<const unsigned char*>(image.data()), image.size());
  out.append(beforeUrl).append(url).append(beforeHost).append(gameHost).append(rest);
  return out;
}

}  // namespace qm
