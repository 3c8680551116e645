#pragma once
// Which documents may call native functions and where a page's pop-up goes: pure rules over the
// addresses the runtime reports, so they are tested without a browser.
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The origin of an address written as scheme://authority...: scheme and host in lower case, the
// port only when it is not the scheme's default. Nothing for other forms, and nothing when the
// authority names a user, which never counts as any site.
struct webOrigin {
  std::string scheme, host, port;
  bool operator==(const webOrigin&) const = default;
};
std::optional<webOrigin> originOf(std::string_view address);

// What the runtime reports as the source of a page loaded from a string (the boot page).
inline constexpr std::string_view stringPageSource = "about:blank";

// True when the document at `source` may call bound functions: the game site over https (its
// host or "www." before it, default port), the start address's origin when that is an http or
// https address, and the boot page.
bool mayCallNative(std::string_view source, std::string_view gameHost, std::string_view startAddress);

// A page's request for a new window: on the game site it replaces the view's document, another
// web address goes to the user's browser, anything else is dropped. The game site here is the
// init script's own-site rule (http or https, the host or "www." before it, no port).
enum class popupAction { drop, navigateView, openOutside };
popupAction popupFor(std::string_view uri, std::string_view gameHost);

}  // namespace qm
