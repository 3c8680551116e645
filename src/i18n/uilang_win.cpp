#include <windows.h>

#include "i18n/messages.h"

namespace qm {

void pickUiLang() { setUiLang(langFromLangId(GetUserDefaultUILanguage())); }

}  // namespace qm
