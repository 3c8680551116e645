/*
 * Wraps MessageBoxW, turning both texts into UTF-16 and returning its result unchanged.
 */
#include <windows.h>

#include "ground/msgbox.h"
#include "text/utf.h"

namespace qm {

int messageBox(std::string_view text, std::string_view caption, unsigned flags, void* owner) {
  return MessageBoxW(static_cast<HWND>(owner), u16(text), u16(caption), flags);
}

}  // namespace qm
