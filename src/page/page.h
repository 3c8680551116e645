#pragma once
// The two texts the program hands to every page: the init script and the boot page.
#include <string>
#include <string_view>

namespace qm {

// The script registered for every document: user-agent tag, version and edition globals,
// external-link routing and the fullscreen and mini-window shortcuts.
std::string initJS();
// The local page shown first: it waits for the game site, then replaces itself with startUrl.
// image is the PNG it shows.
std::string bootHTML(std::string_view startUrl, std::string_view image);

// What the program tells the page about its window; the init script turns each into an event
// on window (qmresume, qmvisibility).
enum class windowEvent { resumed, hidden, shown };
// The script that has the init script dispatch the event in the top document; it does nothing
// in a document without the init script.
std::string windowEventScript(windowEvent e);

#ifdef _WIN32
// The boot page's image: the 256-pixel image of the program's icon group 1, which is PNG data,
// so the program file carries it once; empty when the icon lacks it.
std::string_view bootImage();
#endif

}  // namespace qm
