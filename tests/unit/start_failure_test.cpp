/*
 * Checks how an error code from a failed start becomes the box shown to the player: a text chosen
 * by cause, a blank line, the code in hex, and whether a download is offered. The choice depends
 * on the code and on whether the failure came from the environment. Expected texts are partly read
 * through tr, so the UI language must be set before they are built.
 */
#include <gtest/gtest.h>

#include "app/start_failure.h"
#include "i18n/messages.h"

using namespace qm;

TEST(StartFailure, EachCauseGetsTheTextThePlayerCanActOn) {
  // The language is shared state that tr and startFailure both read, so each test sets it first.
  setUiLang("en");
  const std::string folder = "C:\\Users\\Ann\\AppData\\Local\\PelmarGames\\Quillmarsh";
  const std::string dataDir =
      "Quillmarsh cannot write to its data folder:\n" + folder +
      "\n\nCheck that the disk is not full and that you have permission to write to this folder, then start "
      "Quillmarsh again.";
  struct Case {
    std::uint32_t code;
    bool fromEnvironment;
    std::string text;
    bool download;
  };
  const std::string versions = tr("wv2Versions");
  // The source of the failure matters for 0x80070070: from the environment it gives the versions
  // text, otherwise the data folder text. A download is offered just in the rows with the
  // wv2Broken text.
  for (const Case& c : {Case{0x80070005, true, dataDir + "\n\nError code: 0x80070005", false},
                        Case{0x80070005, false, dataDir + "\n\nError code: 0x80070005", false},
                        Case{0x80070050, true, dataDir + "\n\nError code: 0x80070050", false},
                        Case{0x8000FFFF, true, dataDir + "\n\nError code: 0x8000FFFF", false},
                        // From the environment, a full disk means runtime versions waiting to update.
                        Case{0x80070070, true, versions + "\n\nError code: 0x80070070", false},
                        Case{0x80070070, false, dataDir + "\n\nError code: 0x80070070", false},
                        Case{0x80070027, true, dataDir + "\n\nError code: 0x80070027", false},
                        Case{0x8007139F, false, tr("wv2InUse") + "\n\nError code: 0x8007139F", false},
                        Case{0x80004005, true, tr("wv2Broken") + "\n\nError code: 0x80004005", true},
                        Case{0x800700AA, false, tr("wv2Broken") + "\n\nError code: 0x800700AA", true},
                        Case{0x80070002, false, tr("wv2Broken") + "\n\nError code: 0x80070002", true}}) {
    startFailureBox box = startFailure(c.code, folder, c.fromEnvironment);
    EXPECT_EQ(box.text, c.text) << hexCode(c.code) << " from the environment: " << c.fromEnvironment;
    EXPECT_EQ(box.offersDownload, c.download) << hexCode(c.code);
  }
  // A folder name that looks like a placeholder stays as it is.
  EXPECT_NE(startFailure(0x80070005, "C:\\{code}", true).text.find("C:\\{code}\n"), std::string::npos);
}

TEST(StartFailure, CodesInTheUiLanguage) {
  setUiLang("ja");
  // The label before the code is translated too, here with a full-width colon and no space, while
  // the hex digits stay the same.
  EXPECT_EQ(startFailure(0x8007139F, "x", false).text, tr("wv2InUse") + "\n\n\u30a8\u30e9\u30fc\u30b3\u30fc\u30c9\uff1a0x8007139F");
  // Puts English back, as the setting outlives this test.
  setUiLang("en");
  // Zero is still padded to eight digits.
  EXPECT_EQ(hexCode(0), "0x00000000");
  EXPECT_EQ(hexCode(0xDEADBEEF), "0xDEADBEEF");
}
