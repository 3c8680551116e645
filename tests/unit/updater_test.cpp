#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "i18n/messages.h"
#include "launch/signed_download.h"
#include "launch/updater.h"

using namespace qm;

namespace {

constexpr sha256Digest kDigest{1, 2, 3};
const signerNames kPublisher{"Pelmar Games", "CN=Pelmar Games, O=Pelmar Games, C=TH",
                             "CN=Example Code Signing CA R3, O=Example Trust, C=US"};

// One file of given size, hash and signer behind a transfer that may fail or be refused.
struct fakeDownload final : downloadOps {
  bool transferOk = true, holdOk = true;
  std::uint64_t size = 1000;
  sha256Digest digest = kDigest;
  signatureCheck signer = kPublisher;
  bool revoked = false;  // known to the revocation check only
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
    signatureCheck signature(bool checkRevocation) override {
      ops.log.push_back(checkRevocation ? "verify with revocation" : "verify");
      if (checkRevocation && ops.revoked) return signatureProblem::revoked;
      return ops.signer;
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

const signedDownload kWanted{"https://example.test/setup.exe", 1000, 1000, requiredSigner{{}, kPublisher}, kDigest};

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
      {"other signer", [](fakeDownload& d) { std::get<signerNames>(d.signer).subject = "CN=Someone Else"; },
       downloadRefusal::badSignature, {fetch, hold, "hash", "verify with revocation", "release"}},
      // Our exact subject, from an authority that is not ours (a name is easy to ask for).
      {"our subject from another issuer", [](fakeDownload& d) { std::get<signerNames>(d.signer).issuer = "CN=Pelmar Games"; },
       downloadRefusal::badSignature, {fetch, hold, "hash", "verify with revocation", "release"}},
      {"not trusted", [](fakeDownload& d) { d.signer = signatureProblem::notTrusted; }, downloadRefusal::badSignature,
       {fetch, hold, "hash", "verify with revocation", "release"}},
      {"revoked", [](fakeDownload& d) { d.revoked = true; }, downloadRefusal::revoked,
       {fetch, hold, "hash", "verify with revocation", "release"}},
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
  EXPECT_EQ(ops.log.back(), "verify with revocation") << "still held";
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

// The bootstrapper is asked for by its subject's name alone (any issuer), without revocation;
// our own installers by the whole subject and issuer, and an empty pin never matches.
TEST(SignedDownload, SignerByNameOrByWholeSubjectAndIssuer) {
  const requiredSigner byName{"Microsoft Corporation", std::nullopt};
  EXPECT_TRUE(signerMatches({"Microsoft Corporation", "CN=Microsoft Corporation, O=Microsoft Corporation", "CN=Any"}, byName));
  EXPECT_FALSE(signerMatches({"Microsoft Corp", "CN=Microsoft Corporation", "CN=Any"}, byName));
  EXPECT_FALSE(signerMatches({"", "", ""}, requiredSigner{}));

  const requiredSigner pinned{{}, kPublisher};
  EXPECT_TRUE(signerMatches(kPublisher, pinned));
  EXPECT_TRUE(signerMatches({"another display name", kPublisher.subject, kPublisher.issuer}, pinned));
  EXPECT_FALSE(signerMatches({kPublisher.name, kPublisher.subject + ", OU=Other", kPublisher.issuer}, pinned));
  EXPECT_FALSE(signerMatches({kPublisher.name, kPublisher.subject, "CN=Example Code Signing CA R4"}, pinned));
  EXPECT_FALSE(signerMatches({"", "", ""}, requiredSigner{{}, signerNames{}}));

  fakeDownload bootstrapper;
  bootstrapper.revoked = true;  // not asked: the bootstrapper's check is the one the provisioning names
  bootstrapper.signer = signerNames{"Microsoft Corporation", "CN=Microsoft Corporation", "CN=Microsoft Code Signing PCA"};
  signedDownload microsoft = kWanted;
  microsoft.signer = byName;
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<heldFile>>(fetchSigned(bootstrapper, microsoft, "p")));
  EXPECT_EQ(std::count(bootstrapper.log.begin(), bootstrapper.log.end(), "verify"), 1);
}

// Of the system's answers only success passes, and, when revocation is checked, a revocation
// server that could not be reached; a revoked certificate never.
TEST(SignedDownload, OnlyAnUnreachableRevocationServerPassesBesidesSuccess) {
  EXPECT_EQ(trustProblem(0, true), std::nullopt);
  EXPECT_EQ(trustProblem(0, false), std::nullopt);
  EXPECT_EQ(trustProblem(revocationOffline, true), std::nullopt);
  EXPECT_EQ(trustProblem(revocationOffline, false), signatureProblem::notTrusted);
  EXPECT_EQ(trustProblem(certificateRevoked, true), signatureProblem::revoked);
  EXPECT_EQ(trustProblem(certificateRevoked, false), signatureProblem::revoked);
  for (std::uint32_t other : {0x80092012u /* no revocation check */, 0x800B0109u /* untrusted root */,
                              0x800B0100u /* unsigned */, 0x80096010u /* changed after signing */}) {
    EXPECT_EQ(trustProblem(other, true), signatureProblem::notTrusted) << std::hex << other;
  }
}

// Only the installer the publisher's script makes passes: not the program, not the uninstaller
// (made from the installer's stub, renamed in its block by dist), not another product.
TEST(Updater, OnlyOurInstallerOfTheFeedsVersion) {
  const versionNumber v130{{1, 3, 0, 0}};
  const versionBlock ours{v130, "Quillmarsh", "Quillmarsh-1.3.0-setup.exe"};
  EXPECT_TRUE(isOurInstaller(ours, v130));
  struct row {
    const char* name;
    versionBlock block;
  };
  for (const row& r : {row{"the program", {v130, "Quillmarsh", "Quillmarsh.exe"}},
                       row{"the uninstaller", {v130, "Quillmarsh", "uninstall.exe"}},
                       row{"another product", {v130, "Pelmar Tiles", "Quillmarsh-1.3.0-setup.exe"}},
                       row{"no block", {std::nullopt, "", ""}},
                       row{"another fixed version", {versionNumber{{1, 2, 0, 0}}, "Quillmarsh", "Quillmarsh-1.3.0-setup.exe"}},
                       row{"another version in the name", {v130, "Quillmarsh", "Quillmarsh-1.2.0-setup.exe"}},
                       row{"no version in the name", {v130, "Quillmarsh", "Quillmarsh--setup.exe"}},
                       row{"a name around it", {v130, "Quillmarsh", "x-Quillmarsh-1.3.0-setup.exe"}}}) {
    EXPECT_FALSE(isOurInstaller(r.block, v130)) << r.name;
  }
  EXPECT_TRUE(isOurInstaller({v130, "Quillmarsh", "QUILLMARSH-1.3.0-SETUP.EXE"}, v130)) << "names compare as Windows does";
}

// A dropped connection is tried again at the next check; a file that failed its checks is not
// fetched again in this run.
TEST(Updater, OnlyAFileThatFailedItsChecksIsRefusedForTheRun) {
  EXPECT_FALSE(refusedForRun(downloadRefusal::transferFailed));
  EXPECT_FALSE(refusedForRun(downloadRefusal::cannotHold));
  for (downloadRefusal r : {downloadRefusal::badSize, downloadRefusal::badHash, downloadRefusal::badSignature,
                            downloadRefusal::revoked}) {
    EXPECT_TRUE(refusedForRun(r)) << describe(r);
  }
}

// The one decision as the program ends (and at "Restart to update"), in the order the reasons
// are given.
TEST(Updater, InstallerStartsOnlyWhenNothingStandsInTheWay) {
  EXPECT_EQ(installBlocker(true, false, false, true), std::nullopt);
  EXPECT_EQ(installBlocker(false, true, true, false), noInstall::noneReady);
  EXPECT_EQ(installBlocker(true, true, true, false), noInstall::sessionEnding);
  EXPECT_EQ(installBlocker(true, false, true, false), noInstall::setupRunning);
  EXPECT_EQ(installBlocker(true, false, false, false), noInstall::turnedOff);
  for (noInstall r : {noInstall::noneReady, noInstall::sessionEnding, noInstall::setupRunning, noInstall::turnedOff,
                      noInstall::couldNotStart}) {
    EXPECT_FALSE(describe(r).empty());
  }
}

TEST(Updater, FeedAddressOverrideAndBuiltOutUpdating) {
  const std::string builtIn = "https://play.example/desktop/windows/update.json";
  EXPECT_EQ(feedAddress(builtIn, std::nullopt), builtIn);
  EXPECT_EQ(feedAddress(builtIn, "http://127.0.0.1:8080/update.json"), "http://127.0.0.1:8080/update.json");
  EXPECT_EQ(feedAddress(builtIn, ""), std::nullopt);
  EXPECT_EQ(feedAddress("", "http://127.0.0.1:8080/update.json"), std::nullopt) << "built without updating";
}

TEST(Updater, AutoUpdateWrittenAsText) {
  EXPECT_EQ(switchFromText("0"), 0u);
  EXPECT_EQ(switchFromText("1"), 1u);
  for (const char* other : {"", " 0", "0 ", "00", "false", "no", "2"}) EXPECT_EQ(switchFromText(other), std::nullopt) << other;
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
