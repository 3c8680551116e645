/*
 * Checks that screenshotName pads every date and time part to a fixed width and adds a copy number
 * only from the second copy on.
 */
#include <gtest/gtest.h>

#include "app/screenshot.h"

using namespace qm;

TEST(ScreenshotName, LocalDateAndTimeThatSortAndSuitAFileName) {
  struct Case { localTime at; unsigned copy; const char* want; };
  const Case cases[] = {
      {{2026, 12, 17, 22, 14, 5}, 1, "Quillmarsh-2026-12-17_22-14-05.png"},
      {{2027, 1, 2, 3, 4, 5}, 1, "Quillmarsh-2027-01-02_03-04-05.png"},
      {{2027, 1, 2, 0, 0, 0}, 2, "Quillmarsh-2027-01-02_00-00-00 (2).png"},
      {{2027, 1, 2, 23, 59, 59}, 12, "Quillmarsh-2027-01-02_23-59-59 (12).png"},
  };
  for (const Case& c : cases) {
    const std::string name = screenshotName(c.at, c.copy);
    EXPECT_EQ(name, c.want);
    // Windows allows none of these in a file name, hence the dashes in the time.
    EXPECT_EQ(name.find_first_of("\\/:*?\"<>|"), std::string::npos) << name;
  }
}
