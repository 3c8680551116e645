#include "app/edition.h"

namespace qm {
// The web edition has nothing to shut down.
void steamShutdown() {}
}
