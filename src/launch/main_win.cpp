// The launch sequence.
#include <windows.h>

#include "i18n/messages.h"

namespace {
// The UI language is fixed before main runs, as every later text depends on it.
const bool langPicked = (qm::pickUiLang(), true);
}  // namespace

int main() { return 0; }
