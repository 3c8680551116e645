/*
 * Runs the WebView2 installation against a scripted fake that logs every operation, so each test
 * compares the whole sequence of steps and not just the result. ensureWebView2 tests for the
 * runtime, asks for consent, installs and, on failure, shows a second box that may open the
 * download page. installWebView2 is the middle part alone: folder, download, hold, size and
 * signature checks, run, release, removal and a new presence test. The order matters, because the
 * file stays held from before its check until the installer has ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "i18n/messages.h"
#include "launch/provision.h"

using namespace qm;

namespace {

constexpr const char* kFolder = "C:\\Users\\me\\AppData\\Local\\Temp\\Quillmarsh-0f3a";
constexpr const char* kInstaller = "C:\\Users\\me\\AppData\\Local\\Temp\\Quillmarsh-0f3a\\MicrosoftEdgeWebview2Setup.exe";

// A small file system and a scripted world; every operation is written to a log.
struct fakeOps final : provisionOps {
  // The default is a runtime that is missing at first and found after the installation. The list
  // must never be empty, as runtimePresent always reads an element.
  std::vector<bool> present{false, true};  // answers of successive presence tests; the last repeats
  // One answer per box in the order shown: consent first, then the failure box.
  std::vector<int> answers{buttonYes, buttonYes};
  std::string folder = kFolder;
  bool downloadOk = true;
  std::uint64_t downloadSize = 2'000'000;
  bool holdOk = true;
  bool signedOk = true;
  // Empty stands for an installer that could not be started, as opposed to one that ran and
  // returned a status.
  std::optional<std::uint32_t> exitStatus = 0;

  std::map<std::string, std::uint64_t> files;
  std::vector<std::string> log;

  struct held final : heldFile {
    // A reference, so a held file must be gone before its fakeOps is; its destructor still writes
    // to the log.
    fakeOps& ops;
    std::string path;
    held(fakeOps& o, std::string p) : ops(o), path(std::move(p)) {}
    // Logging from the destructor puts the moment the file is let go into the sequence, where it
    // can be compared with the run before it and the folder removal after it.
    ~held() override { ops.log.push_back("release " + path); }
    std::optional<std::uint64_t> size() override { return ops.files.at(path); }
    // The successful tests pass with no digest at all, so the installation does not depend on one.
    std::optional<sha256Digest> sha256() override { return std::nullopt; }
    signatureCheck signature(bool checkRevocation) override {
      ops.log.push_back("verify " + path + (checkRevocation ? " with revocation" : ""));
      // The refused case is a signature that names another signer, not an absent one, so it is the
      // check of the names that has to reject it.
      if (!ops.signedOk) return signerNames{"Someone Else", "CN=Someone Else", "CN=Someone Else"};
      return signerNames{"Microsoft Corporation", "CN=Microsoft Corporation, O=Microsoft Corporation",
                         "CN=Microsoft Code Signing PCA 2011"};
    }
  };

  bool runtimePresent() override {
    // With {false, true} the first call reads index 0, the second index 1, and every later one
    // index 1 again.
    std::size_t i = std::min<std::size_t>(presenceTests++, present.size() - 1);
    log.push_back("present?");
    return present[i];
  }
  int messageBox(std::string_view text, std::string_view caption, unsigned flags) override {
    log.push_back("box " + std::string(text) + " | " + std::string(caption) + " | " + std::to_string(flags));
    // at() throws when more boxes appear than the test has answers for, so an unexpected box fails
    // the test.
    return answers.at(boxes++);
  }
  std::string makeFolder() override {
    log.push_back("make folder");
    return folder;
  }
  void removeFolder(const std::string& path) override {
    log.push_back("remove " + path);
    // The separator is part of the prefix, so a folder whose name merely begins the same keeps its
    // files.
    std::erase_if(files, [&](const auto& f) { return f.first.starts_with(path + "\\"); });
  }
  bool download(std::string_view address, const std::string& path, std::uint64_t maxBytes) override {
    log.push_back("download " + std::string(address) + " -> " + path);
    // A download above the caller's limit counts as failed and leaves no file behind.
    const bool ok = downloadOk && downloadSize <= maxBytes;
    if (ok) files[path] = downloadSize;
    return ok;
  }
  std::unique_ptr<heldFile> holdFile(const std::string& path) override {
    log.push_back("hold " + path);
    // Only a file that download has stored can be held, so size() finds its entry as long as the
    // folder is still there.
    if (!holdOk || !files.count(path)) return nullptr;
    return std::make_unique<held>(*this, path);
  }
  std::optional<std::uint32_t> runAndWait(const std::string& path, const std::string& commandLine) override {
    log.push_back("run " + path + " | " + commandLine);
    return exitStatus;
  }
  void openExternal(std::string_view address) override { log.push_back("open " + std::string(address)); }

  std::size_t presenceTests = 0, boxes = 0;
};

// The number at the end is the flags argument as the fake logs it. The text is looked up once,
// before any test runs, so these constants keep the language in force at start-up.
const std::string kNeed = "box " + tr("wv2Need") + " | Quillmarsh | 52";
const std::string kFail = "box " + tr("wv2Fail") + " | Quillmarsh | 20";
const std::string kMake = "make folder";
const std::string kDownload =
    std::string("download https://go.microsoft.com/fwlink/p/?LinkId=2124703 -> ") + kInstaller;
const std::string kHold = std::string("hold ") + kInstaller;
// There is no " with revocation" at the end, so every sequence with this step also requires that
// the signature is checked without it.
const std::string kVerify = std::string("verify ") + kInstaller;
// The command line repeats the program's path as its first word; without blanks in the path it
// needs no quotes.
const std::string kRun = std::string("run ") + kInstaller + " | " + kInstaller + " /install";
const std::string kRelease = std::string("release ") + kInstaller;
const std::string kRemove = std::string("remove ") + kFolder;
const std::string kOpen = "open https://developer.microsoft.com/microsoft-edge/webview2/#download";

}  // namespace

TEST(Provision, PresentRuntimeShowsAndWritesNothing) {
  fakeOps ops;
  ops.present = {true};
  EXPECT_TRUE(ensureWebView2(ops));
  EXPECT_EQ(ops.log, std::vector<std::string>{"present?"});
  EXPECT_TRUE(ops.files.empty());
}

TEST(Provision, ConsentAnsweredNoEndsWithoutDownload) {
  for (int answer : {7, 2, 0}) {  // No, and anything else that is not Yes
    fakeOps ops;
    // A single answer: asking anything further would throw.
    ops.answers = {answer};
    EXPECT_FALSE(ensureWebView2(ops));
    EXPECT_EQ(ops.log, (std::vector<std::string>{"present?", kNeed})) << answer;
    EXPECT_TRUE(ops.files.empty());
  }
}

TEST(Provision, SuccessfulInstallGoesOnWithoutAnotherBox) {
  fakeOps ops;
  EXPECT_TRUE(ensureWebView2(ops));
  // The presence test comes again at the end because the installer's exit status alone is not
  // taken as proof.
  EXPECT_EQ(ops.log, (std::vector<std::string>{"present?", kNeed, kMake, kDownload, kHold, kVerify, kRun, kRelease,
                                               kRemove, "present?"}));
  EXPECT_TRUE(ops.files.empty()) << "nothing of the download stays";
}

// Every way the installation can fail leads to the failure box and false; its answer decides
// whether the download page opens. The folder goes in every case, and the file is let go of
// before it.
TEST(Provision, EachFailureShowsTheFailureBox) {
  struct Case {
    const char* what;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    void (*arrange)(fakeOps&);
    std::vector<std::string> steps;  // between the consent box and the failure box
  };
  // The steps show where each failure stops the work. A file of 102399 bytes is held and released
  // without kVerify, so size is checked before the signature, and a bad signature never reaches
  // kRun. With no folder there is nothing to remove.
  const Case cases[] = {
      {"no folder can be made", [](fakeOps& o) { o.folder.clear(); }, {kMake}},
      {"download fails", [](fakeOps& o) { o.downloadOk = false; }, {kMake, kDownload, kRemove}},
      {"file cannot be held", [](fakeOps& o) { o.holdOk = false; }, {kMake, kDownload, kHold, kRemove}},
      {"file one byte short", [](fakeOps& o) { o.downloadSize = 102399; }, {kMake, kDownload, kHold, kRelease, kRemove}},
      {"file empty", [](fakeOps& o) { o.downloadSize = 0; }, {kMake, kDownload, kHold, kRelease, kRemove}},
      {"signature fails", [](fakeOps& o) { o.signedOk = false; }, {kMake, kDownload, kHold, kVerify, kRelease, kRemove}},
      {"installer cannot start", [](fakeOps& o) { o.exitStatus.reset(); },
       {kMake, kDownload, kHold, kVerify, kRun, kRelease, kRemove}},
      {"installer exits 1", [](fakeOps& o) { o.exitStatus = 1; },
       {kMake, kDownload, kHold, kVerify, kRun, kRelease, kRemove}},
      {"installer exits 0 but runtime still missing", [](fakeOps& o) { o.present = {false}; },
       {kMake, kDownload, kHold, kVerify, kRun, kRelease, kRemove, "present?"}},
  };
  for (const auto& c : cases) {
    for (int answer : {buttonYes, 7}) {
      SCOPED_TRACE(std::string(c.what) + (answer == buttonYes ? ", Yes" : ", No"));
      // A new fake for each round, since the log and the counters of boxes and presence tests
      // carry on within one.
      fakeOps ops;
      c.arrange(ops);
      ops.answers = {buttonYes, answer};
      EXPECT_FALSE(ensureWebView2(ops));
      std::vector<std::string> want{"present?", kNeed};
      want.insert(want.end(), c.steps.begin(), c.steps.end());
      want.push_back(kFail);
      if (answer == buttonYes) want.push_back(kOpen);
      EXPECT_EQ(ops.log, want);
      EXPECT_TRUE(ops.files.empty());
    }
  }
}

// Together with the 102399 byte case above this fixes the limit as inclusive: 102400 bytes pass.
TEST(Provision, ExactlyTheSmallestSizePassesOnToVerification) {
  fakeOps ops;
  ops.present = {true};  // the recheck after installing
  ops.downloadSize = minInstallerSize;
  EXPECT_EQ(minInstallerSize, 102400u);
  EXPECT_TRUE(installWebView2(ops));
  EXPECT_EQ(ops.log, (std::vector<std::string>{kMake, kDownload, kHold, kVerify, kRun, kRelease, kRemove, "present?"}));
}

TEST(Provision, InstallerPathJoinsTheFolder) {
  EXPECT_EQ(installerPath("C:\\Temp\\q\\"), "C:\\Temp\\q\\MicrosoftEdgeWebview2Setup.exe");
  EXPECT_EQ(installerPath("C:\\Temp\\q"), "C:\\Temp\\q\\MicrosoftEdgeWebview2Setup.exe");

  // A path with a blank reaches the installer as one quoted program name.
  fakeOps ops;
  ops.present = {true};
  ops.folder = "C:\\Users\\Ann Lee\\Temp\\q";
  EXPECT_TRUE(installWebView2(ops));
  // Index 4 is the run step, after folder, download, hold and verify. The program path is passed
  // bare, while the command line quotes it; otherwise it would split at the blank in "Ann Lee".
  EXPECT_EQ(ops.log.at(4),
            "run C:\\Users\\Ann Lee\\Temp\\q\\MicrosoftEdgeWebview2Setup.exe | "
            "\"C:\\Users\\Ann Lee\\Temp\\q\\MicrosoftEdgeWebview2Setup.exe\" /install");
}

TEST(Provision, BoxesUseTheUiLanguage) {
  setUiLang("ja");
  fakeOps ops;
  ops.answers = {7};
  EXPECT_FALSE(ensureWebView2(ops));
  const std::string want = "box " + tr(messages(), "ja", "wv2Need") + " | Quillmarsh | 52";
  // The language is shared by the whole program, so it is put back for the tests that follow.
  setUiLang("en");
  // If both languages had the same words, the comparison below would prove nothing.
  EXPECT_NE(tr(messages(), "ja", "wv2Need"), tr(messages(), "en", "wv2Need"));
  EXPECT_EQ(ops.log.at(1), want);
}
