#include <windows.h>

#include "ground/identity.h"
#include "launch/instance.h"
#include "text/utf.h"

namespace qm {

// The mutex is a marker, not a lock: created unowned, never waited on, and its handle is left
// open on purpose so that the name lives exactly as long as this process.
bool alreadyRunning() {
  SetLastError(0);
  CreateMutexW(nullptr, FALSE, u16(instanceMutexName));
  if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  // The running instance's shell registers the same name and shows its window on this message.
  // This process was just started by the player and holds the right to the foreground; the
  // running one may only take it if this one passes it on before asking.
  if (UINT show = RegisterWindowMessageW(u16(showMessageName))) {
    AllowSetForegroundWindow(ASFW_ANY);
    PostMessageW(HWND_BROADCAST, show, 0, 0);
  }
  return true;
}

}  // namespace qm
