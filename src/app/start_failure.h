#pragma once
// What the player is told when the runtime reports, after the start has begun, that the
// browser could not start: a text they can act on, with the error code.
#include <cstdint>
#include <string>
#include <string_view>

#include "ground/diag.h"  // hexCode, the error code as the player quotes it

namespace qm {

struct startFailureBox {
  std::string text;
  bool offersDownload = false;  // Yes opens the WebView2 download page (a Yes/No box), else OK only
};

// folder is the data folder as the system names it (absolute).
startFailureBox startFailure(std::uint32_t code, std::string_view folder);

}  // namespace qm
