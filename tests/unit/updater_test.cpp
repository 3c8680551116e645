#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "i18n/messages.h"
#include "launch/signed_download.h"
#include "launch/updater.h"

using namespace qm;

namespace {

constexpr sha256Digest kDigest{1, 2, 3};

// One file of given size, hash and signer behind a transfer that may fail or be refused.
struct fakeDownload final : downloadOps {
  bool transferOk = true, holdOk = true;
  std::uint64_t size = 1000;
  sha256Digest digest = kDigest;
  std::string signer = "Pelmar Games";
  std::vector<std::string> log;

  struct held final : heldFile {
    fakeDownload& ops;
    explicit held(fakeDownload& o) : ops(o) {}
    ~held() override { ops.log.push_back("release"); }
    std::optional<std::uint64_t> size() override { return ops.size; }
    std::optional<sha256Digest> sha256() override {
      ops.log.push_back("hash");
      return ops.digest;
    }
    bool signedBy(std::string_view expected) override {
      ops.log.push_back("verify " + std::string(expected));
      return ops.signer == expected;
    }
  };

  bool download(std::string_view address, const std::string& path, std::uint64_t maxBytes) override {
    log.push_back("download " + std::string(address) + " -> " + path + " max " + std::to_string(maxBytes));
    return transferOk && size <= maxBytes;
  }
  std::unique_ptr<heldFile> holdFile(const std::string& path) override {
    log.push_back("hold " + path);
    return holdOk ? std::make_unique<held>(*this) : nullptr;
  }
};

const signedDownload kWanted{"https://example.test/setup.exe", 1000, 1000, "Pelmar Games", kDigest};

}  // namespace

// Each refusal has its own reason, and the file is let go of with it; the checks run on the
// held file only, in the order size, hash, signer.
TEST(SignedDownload, RefusesEachWrongFileWithItsReason) {
  struct row {
    const char* name;
    void (*spoil)(fakeDownload&);
    downloadRefusal reason;
    std::vector<std::string> log;
  };
  const std::string fetch = "download https://example.test/setup.exe -> C:\\u\\s.exe max 1000";
  const std::string hold = "hold C:\\u\\s.exe";
  const row rows[] = {
      {"transfer fails", [](fakeDownload& d) { d.transferOk = false; }, downloadRefusal::transferFailed, {fetch}},
      {"larger than the bound", [](fakeDownload& d) { d.size = 1001; }, downloadRefusal::transferFailed, {fetch}},
      {"cannot hold", [](fakeDownload& d) { d.holdOk = false; }, downloadRefusal::cannotHold, {fetch, hold}},
      {"shorter", [](fakeDownload& d) { d.size = 999; }, downloadRefusal::badSize, {fetch, hold, "release"}},
      {"other hash", [](fakeDownload& d) { d.digest[31] = 9; }, downloadRefusal::badHash,
       {fetch, hold, "hash", "release"}},
      {"other signer", [](fakeDownload& d) { d.signer = "Someone Else"; }, downloadRefusal::badSignature,
       {fetch, hold, "hash", "verify Pelmar Games", "release"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fakeDownload ops;
    r.spoil(ops);
    {
      const downloadOutcome outcome = fetchSigned(ops, kWanted, "C:\\u\\s.exe");
      ASSERT_TRUE(std::holds_alternative<downloadRefusal>(outcome));
      EXPECT_EQ(std::get<downloadRefusal>(outcome), r.reason);
      EXPECT_FALSE(describe(r.reason).empty());
    }
    EXPECT_EQ(ops.log, r.log);
  }
}

TEST(SignedDownload, HandsBackTheHeldFileWhenEveryCheckPasses) {
  fakeDownload ops;
  downloadOutcome outcome = fetchSigned(ops, kWanted, "C:\\u\\s.exe");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<heldFile>>(outcome));
  EXPECT_EQ(ops.log.back(), "verify Pelmar Games") << "still held";
  outcome = downloadRefusal::cannotHold;
  EXPECT_EQ(ops.log.back(), "release");

  // Without a published hash (the runtime's bootstrapper) the hash is not asked for.
  fakeDownload noHash;
  signedDownload any = kWanted;
  any.sha256.reset();
  any.minSize = 1;
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<heldFile>>(fetchSigned(noHash, any, "p")));
  EXPECT_EQ(std::count(noHash.log.begin(), noHash.log.end(), "hash"), 0);
}

TEST(Updater, FeedAddressOverrideAndBuiltOutUpdating) {
  const std::string builtIn = "https://play.example/desktop/windows/update.json";
  EXPECT_EQ(feedAddress(builtIn, std::nullopt), builtIn);
  EXPECT_EQ(feedAddress(builtIn, "http://127.0.0.1:8080/update.json"), "http://127.0.0.1:8080/update.json");
  EXPECT_EQ(feedAddress(builtIn, ""), std::nullopt);
  EXPECT_EQ(feedAddress("", "http://127.0.0.1:8080/update.json"), std::nullopt) << "built without updating";
}

TEST(Updater, PolicyWinsOverThePlayersValue) {
  struct row {
    std::optional<std::uint32_t> policy, player;
    bool allowed;
  };
  for (const row& r : {row{std::nullopt, std::nullopt, true}, row{std::nullopt, 0u, false}, row{std::nullopt, 1u, true},
                       row{0u, 1u, false}, row{0u, std::nullopt, false}, row{1u, 0u, true}, row{7u, std::nullopt, true}}) {
    EXPECT_EQ(updatesAllowed(r.policy, r.player), r.allowed)
        << r.policy.value_or(99) << " " << r.player.value_or(99);
  }
}

TEST(Updater, InstalledFolderComparedAsWindowsComparesPaths) {
  const std::string installed = "C:\\Users\\Nok\\AppData\\Local\\Programs\\Quillmarsh";
  EXPECT_TRUE(runsFromInstalledFolder(installed, installed));
  EXPECT_TRUE(runsFromInstalledFolder("c:\\users\\nok\\appdata\\local\\programs\\quillmarsh\\", installed));
  EXPECT_TRUE(runsFromInstalledFolder("C:/Users/Nok/AppData/Local/Programs/Quillmarsh", installed));
  EXPECT_FALSE(runsFromInstalledFolder("C:\\Users\\Nok\\Downloads\\Quillmarsh", installed));
  EXPECT_FALSE(runsFromInstalledFolder(installed + "\\sub", installed));
  EXPECT_FALSE(runsFromInstalledFolder(installed, "")) << "nothing installed: a portable copy";
}

TEST(Updater, FeedFolderAndTexts) {
  EXPECT_EQ(addressFolder("https://play.example/desktop/windows/update.json"), "https://play.example/desktop/windows/");
  EXPECT_EQ(addressFolder("https://play.example/d/update.json?x=/y"), "https://play.example/d/");
  setUiLang("ja");
  EXPECT_EQ(updateText("updateRestart", "1.3.0"), "再起動して 1.3.0 に更新");
  setUiLang("en");
  EXPECT_EQ(updateText("updateReady", "1.3.0"), "Quillmarsh 1.3.0 is ready. It will be installed when you quit.");
}
