#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "i18n/messages.h"
#include "launch/provision.h"

using namespace qm;

namespace {

constexpr const char* kTemp = "C:\\Users\\me\\AppData\\Local\\Temp\\";
constexpr const char* kInstaller = "C:\\Users\\me\\AppData\\Local\\Temp\\MicrosoftEdgeWebview2Setup.exe";

// A small file system and a scripted world; every operation is written to a log.
struct fakeOps final : provisionOps {
  std::vector<bool> present{false, true};  // answers of successive presence tests; the last repeats
  std::vector<int> answers{buttonYes, buttonYes};
  std::string temp = kTemp;
  bool downloadOk = true;
  std::uint64_t downloadSize = 2'000'000;
  bool undeletable = false;
  bool signedOk = true;
  std::optional<std::uint32_t> exitStatus = 0;

  std::map<std::string, std::uint64_t> files;
  std::vector<std::string> log;

  bool runtimePresent() override {
    std::size_t i = std::min<std::size_t>(presenceTests++, present.size() - 1);
    log.push_back("present?");
    return present[i];
  }
  int messageBox(std::string_view text, std::string_view caption, unsigned flags) override {
    log.push_back("box " + std::string(text) + " | " + std::string(caption) + " | " + std::to_string(flags));
    return answers.at(boxes++);
  }
  std::string tempFolder() override { return temp; }
  void deleteFile(const std::string& path) override {
    log.push_back("delete " + path);
    if (!undeletable) files.erase(path);
  }
  bool download(std::string_view address, const std::string& path) override {
    log.push_back("download " + std::string(address) + " -> " + path);
    if (downloadOk) files[path] = downloadSize;
    return downloadOk;
  }
  std::optional<std::uint64_t> fileSize(const std::string& path) override {
    auto f = files.find(path);
    if (f == files.end()) return std::nullopt;
    return f->second;
  }
  bool signedBy(const std::string& path, std::string_view signer) override {
    log.push_back("verify " + path + " by " + std::string(signer));
    return signedOk;
  }
  std::optional<std::uint32_t> runAndWait(const std::string& path, const std::string& commandLine) override {
    log.push_back("run " + path + " | " + commandLine);
    return exitStatus;
  }
  void openExternal(std::string_view address) override { log.push_back("open " + std::string(address)); }

  std::size_t presenceTests = 0, boxes = 0;
};

const std::string kNeed = "box " + tr("wv2Need") + " | Quillmarsh | 52";
const std::string kFail = "box " + tr("wv2Fail") + " | Quillmarsh | 20";
const std::string kDelete = std::string("delete ") + kInstaller;
const std::string kDownload =
    std::string("download https://go.microsoft.com/fwlink/p/?LinkId=2124703 -> ") + kInstaller;
const std::string kVerify = std::string("verify ") + kInstaller + " by Microsoft Corporation";
const std::string kRun = std::string("run ") + kInstaller + " | " + kInstaller + " /install";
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
    ops.answers = {answer};
    EXPECT_FALSE(ensureWebView2(ops));
    EXPECT_EQ(ops.log, (std::vector<std::string>{"present?", kNeed})) << answer;
    EXPECT_TRUE(ops.files.empty());
  }
}

TEST(Provision, SuccessfulInstallGoesOnWithoutAnotherBox) {
  fakeOps ops;
  EXPECT_TRUE(ensureWebView2(ops));
  EXPECT_EQ(ops.log, (std::vector<std::string>{"present?", kNeed, kDelete, kDownload, kVerify, kRun, "present?"}));
  EXPECT_TRUE(ops.files.count(kInstaller)) << "the installer stays after it has run";
}

// Every way the installation can fail leads to the failure box and false; its answer decides
// whether the download page opens.
TEST(Provision, EachFailureShowsTheFailureBox) {
  struct Case {
    const char* what;
    void (*arrange)(fakeOps&);
    std::vector<std::string> steps;  // between the consent box and the failure box
    bool installerRemains;
  };
  const Case cases[] = {
      {"download fails", [](fakeOps& o) { o.downloadOk = false; }, {kDelete, kDownload}, false},
      {"file one byte short", [](fakeOps& o) { o.downloadSize = 102399; }, {kDelete, kDownload}, true},
      {"file empty", [](fakeOps& o) { o.downloadSize = 0; }, {kDelete, kDownload}, true},
      {"signature fails", [](fakeOps& o) { o.signedOk = false; }, {kDelete, kDownload, kVerify, kDelete}, false},
      {"installer cannot start", [](fakeOps& o) { o.exitStatus.reset(); }, {kDelete, kDownload, kVerify, kRun}, true},
      {"installer exits 1", [](fakeOps& o) { o.exitStatus = 1; }, {kDelete, kDownload, kVerify, kRun}, true},
      {"installer exits 0 but runtime still missing", [](fakeOps& o) { o.present = {false}; },
       {kDelete, kDownload, kVerify, kRun, "present?"}, true},
  };
  for (const auto& c : cases) {
    for (int answer : {buttonYes, 7}) {
      SCOPED_TRACE(std::string(c.what) + (answer == buttonYes ? ", Yes" : ", No"));
      fakeOps ops;
      c.arrange(ops);
      ops.answers = {buttonYes, answer};
      EXPECT_FALSE(ensureWebView2(ops));
      std::vector<std::string> want{"present?", kNeed};
      want.insert(want.end(), c.steps.begin(), c.steps.end());
      want.push_back(kFail);
      if (answer == buttonYes) want.push_back(kOpen);
      EXPECT_EQ(ops.log, want);
      EXPECT_EQ(ops.files.count(kInstaller), c.installerRemains ? 1u : 0u);
    }
  }
}

TEST(Provision, ExactlyTheSmallestSizePassesOnToVerification) {
  fakeOps ops;
  ops.present = {true};  // the recheck after installing
  ops.downloadSize = minInstallerSize;
  EXPECT_EQ(minInstallerSize, 102400u);
  EXPECT_TRUE(installWebView2(ops));
  EXPECT_EQ(ops.log, (std::vector<std::string>{kDelete, kDownload, kVerify, kRun, "present?"}));
}

// A file that cannot be deleted (left from an earlier start, say) does not stop the download,
// whose own result decides; a signature failure then leaves it in place, never started.
TEST(Provision, UndeletableLeftoverStillDownloads) {
  fakeOps ok;
  ok.present = {true};
  ok.undeletable = true;
  ok.files[kInstaller] = 5;
  EXPECT_TRUE(installWebView2(ok));
  EXPECT_EQ(ok.log, (std::vector<std::string>{kDelete, kDownload, kVerify, kRun, "present?"}));

  fakeOps failed;
  failed.undeletable = true;
  failed.files[kInstaller] = 5;
  failed.downloadOk = false;
  EXPECT_FALSE(installWebView2(failed));
  EXPECT_EQ(failed.log, (std::vector<std::string>{kDelete, kDownload}));
}

TEST(Provision, InstallerPathJoinsTheTemporaryFolder) {
  EXPECT_EQ(installerPath("C:\\Temp\\"), "C:\\Temp\\MicrosoftEdgeWebview2Setup.exe");
  EXPECT_EQ(installerPath("C:\\Temp"), "C:\\Temp\\MicrosoftEdgeWebview2Setup.exe");
  EXPECT_EQ(installerPath("C:\\Temp Folder\\"), "C:\\Temp Folder\\MicrosoftEdgeWebview2Setup.exe");

  // A path with a blank reaches the installer as one quoted program name.
  fakeOps ops;
  ops.present = {true};
  ops.temp = "C:\\Users\\Ann Lee\\Temp\\";
  EXPECT_TRUE(installWebView2(ops));
  EXPECT_EQ(ops.log.at(3),
            "run C:\\Users\\Ann Lee\\Temp\\MicrosoftEdgeWebview2Setup.exe | "
            "\"C:\\Users\\Ann Lee\\Temp\\MicrosoftEdgeWebview2Setup.exe\" /install");

  // Without a temporary folder nothing is downloaded into some other folder.
  fakeOps none;
  none.temp.clear();
  EXPECT_FALSE(installWebView2(none));
  EXPECT_TRUE(none.log.empty());
}

TEST(Provision, BoxesUseTheUiLanguage) {
  setUiLang("ja");
  fakeOps ops;
  ops.answers = {7};
  EXPECT_FALSE(ensureWebView2(ops));
  const std::string want = "box " + tr(messages(), "ja", "wv2Need") + " | Quillmarsh | 52";
  setUiLang("en");
  EXPECT_NE(tr(messages(), "ja", "wv2Need"), tr(messages(), "en", "wv2Need"));
  EXPECT_EQ(ops.log.at(1), want);
}
