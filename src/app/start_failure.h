#pragma once
// What the player is told when the browser could not start (the runtime is there, but refused
// the environment or the controller): a text they can act on, with the error code.
#include <cstdint>
#include <string>
#include <string_view>

#include "ground/diag.h"  // hexCode, the error code as the player quotes it

namespace qm {

struct startFailureBox {
  std::string text;
  bool offersDownload = false;  // Yes opens the WebView2 download page (a Yes/No box), else OK only
};

// folder is the data folder as the system names it (absolute); fromEnvironment tells a refused
// environment from a refused controller, as some codes mean other things there.
startFailureBox startFailure(std::uint32_t code, std::string_view folder, bool fromEnvironment);

}  // namespace qm
