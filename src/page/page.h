#pragma once
// The two texts the program hands to every page: the init script and the boot page.
#include <string>
#include <string_view>

namespace qm {

// The script registered for every document: user-agent tag, version and edition globals,
// external-link routing and the fullscreen and mini-window shortcuts.
std::string initJS();
// The local page shown first: it waits for the game site, then replaces itself with startUrl.
std::string bootHTML(std::string_view startUrl);

}  // namespace qm
