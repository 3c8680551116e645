#pragma once
#include <string_view>

namespace qm {
// The program's only message box: no owner window unless one is given (a question about the
// running game belongs in front of its window); a text or caption holding a NUL character goes
// to the system as a null pointer. Returns the button id (IDYES is 6).
int messageBox(std::string_view text, std::string_view caption, unsigned flags, void* owner = nullptr);
}
