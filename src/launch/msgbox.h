#pragma once
#include <string_view>

namespace qm {
// The program's only message box: no owner window; a text or caption holding a NUL character
// goes to the system as a null pointer. Returns the button id (IDYES is 6).
int messageBox(std::string_view text, std::string_view caption, unsigned flags);
}
