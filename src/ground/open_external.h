#pragma once
#include <string>
#include <string_view>

namespace qm {

// True for the addresses the user's browser is asked to open: those that begin with
// "https://" or "http://", byte for byte (so not "HTTP://", not " https://").
bool isWebAddress(std::string_view address);
// The address as the opener must receive it: every byte outside printable ASCII, and each of
// space " < > \ ^ ` { | }, written as %XX.
std::string openerAddress(std::string_view address);
// The opener's command line for rundll32 at the given path.
std::string openerCommandLine(std::string_view rundll32, std::string_view address);

// Opens an http or https address in the user's default browser; anything else, and any
// failure to start the opener, is ignored. Does not wait for the opener.
void openExternal(std::string_view address);

}  // namespace qm
