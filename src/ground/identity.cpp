// The version, the one identity value compiled on its own (see identity.h).
#include "ground/identity.h"

namespace qm {

extern constexpr std::string_view appVersion = QM_VERSION;

}  // namespace qm
