// The UI language follows the display language Wine derives from the locale it is started
// with; ctest runs this once per locale and says which language to expect.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>

#include "i18n/messages.h"

TEST(UiLanguage, FollowsTheDisplayLanguage) {
  const char* want = std::getenv("QM_EXPECT_LANG");
  ASSERT_NE(want, nullptr) << "run through ctest, which sets the locale and QM_EXPECT_LANG";
  qm::pickUiLang();
  EXPECT_EQ(qm::uiLang(), want) << "LANGID " << std::hex << GetUserDefaultUILanguage();
}
