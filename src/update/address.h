#pragma once
// Which addresses the updater may fetch, and where a feed's installer lives.
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// https anywhere; http only to this machine (127.0.0.1, [::1], localhost), which tests serve
// from. Also the rule for every redirect target. The address itself must be plain: ASCII
// characters an address may hold, no user name, no fragment, no backslash, a valid port.
bool fetchAllowed(std::string_view address);

// The installer's address from the feed's "installer" value: a plain file name (one segment of
// letters, digits, '.', '_', '-', starting with a letter or digit) lies in the feed's own folder;
// an absolute address must be fetchable and https, or http when the feed itself came over
// loopback http. Anything else (paths, "..", escapes, other schemes) is refused.
std::optional<std::string> resolveInstaller(std::string_view installer, std::string_view feedAddress);

}  // namespace qm
