// The real download, size and signature checks and the installer run, against a small HTTP
// server inside this process on 127.0.0.1. The signed files come from tests/win/signed-files,
// which ctest runs first.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <shellapi.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "i18n/messages.h"
#include "launch/provision.h"
#include "text/utf.h"
#include "standin.h"
#include "winproc.h"

namespace {

std::string utf8(const std::wstring& s) { return qm::toUtf8(std::u16string(s.begin(), s.end())); }

// Serves fixed files over HTTP/1.0, one connection at a time, on a port the system picks.
class localServer {
public:
  explicit localServer(std::map<std::string, std::string> files) : files_(std::move(files)) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(listener_, 4) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~localServer() {
    closesocket(listener_);  // ends accept()
    thread_.join();
    WSACleanup();
  }
  std::string address(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  int requests() const { return requests_; }

private:
  void serve() {
    for (;;) {
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, n);
      }
      ++requests_;
      // "GET /name HTTP/1.1"
      auto start = request.find(" /"), end = request.find(' ', start + 1);
      std::string name = start == std::string::npos ? "" : request.substr(start + 2, end - start - 2);
      auto file = files_.find(name);
      std::string body = file == files_.end() ? "not here" : file->second;
      std::string reply = std::string(file == files_.end() ? "HTTP/1.0 404 Not Found" : "HTTP/1.0 200 OK") +
                          "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      for (std::size_t sent = 0; sent < reply.size();) {
        int n = send(s, reply.data() + sent, int(reply.size() - sent), 0);
        if (n <= 0) break;
        sent += n;
      }
      shutdown(s, SD_SEND);
      while (recv(s, buf, sizeof buf, 0) > 0) {
      }
      closesocket(s);
    }
  }

  std::map<std::string, std::string> files_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  int requests_ = 0;
  std::thread thread_;
};

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::optional<std::wstring> getEnv(const wchar_t* name) {
  wchar_t value[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  return std::wstring(value, n);
}

// This program in a helper role, chosen by QM_PROVISION_ROLE: "installer" (the signed copies
// of it are what the tests download and run) or "tamper" (QM_TAMPER_TARGET names the file).
// Either tries to change the file, and ends with one bit set for each thing that worked.
constexpr wchar_t kRole[] = L"QM_PROVISION_ROLE";
constexpr wchar_t kTamperTarget[] = L"QM_TAMPER_TARGET";
enum : DWORD { opensForWriting = 1, renames = 2, deletes = 4, folderRenames = 8, seesBrowserVariables = 16, wrongArguments = 32 };

DWORD tamperWith(const std::wstring& file) {
  DWORD done = 0;
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    done |= opensForWriting;
    CloseHandle(h);
  }
  if (MoveFileW(file.c_str(), (file + L".moved").c_str())) {
    done |= renames;
    MoveFileW((file + L".moved").c_str(), file.c_str());
  }
  if (DeleteFileW(file.c_str())) done |= deletes;
  const std::wstring folder = file.substr(0, file.find_last_of(L'\\'));
  if (MoveFileW(folder.c_str(), (folder + L"-moved").c_str())) {
    done |= folderRenames;
    MoveFileW((folder + L"-moved").c_str(), folder.c_str());
  }
  return done;
}

[[maybe_unused]] const bool helper = [] {
  const auto role = getEnv(kRole);
  if (!role) return false;
  if (*role == L"tamper") ExitProcess(tamperWith(getEnv(kTamperTarget).value_or(L"")));
  DWORD result = tamperWith(qmtest::selfExe());
  if (getEnv(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS") || getEnv(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR"))
    result |= seesBrowserVariables;
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (n != 2 || std::wstring(argv[1]) != L"/install") result |= wrongArguments;
  ExitProcess(result);
}();

// The folder tests/win/signed-files filled, beside this program.
std::string signedFile(const wchar_t* name) {
  std::wstring self = qmtest::selfExe();
  return qmtest::readFileBytes(self.substr(0, self.find_last_of(L'\\')) + L"\\signed\\" + name);
}

std::vector<std::wstring> entriesOf(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) names.push_back(found.cFileName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return names;
}

// The real operations with this test's own temporary folder, the helpers started as installers,
// and the browser variables set as the launch sets them later.
class RealProvision : public ::testing::Test {
protected:
  void SetUp() override {
    microsoft = signedFile(L"microsoft.exe");
    other = signedFile(L"other.exe");
    ASSERT_GT(microsoft.size(), qm::minInstallerSize) << "run through ctest, which makes the signed files first";
    ASSERT_GT(other.size(), qm::minInstallerSize);
    unsignedExe = qmtest::readFileBytes(qmtest::selfExe());
    changed = microsoft;
    changed[4096] ^= 0x5A;  // inside the signed image, far from the signature at the end
    for (const wchar_t* v : kChanged) saved.push_back(getEnv(v));
    SetEnvironmentVariableW(L"TMP", temp.path.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.path.c_str());
    SetEnvironmentVariableW(kRole, L"installer");
    SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--user-agent=x");
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"FF1D2A3A");
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved.size(); ++i) SetEnvironmentVariableW(kChanged[i], saved[i] ? saved[i]->c_str() : nullptr);
  }

  static constexpr const wchar_t* kChanged[] = {L"TMP", L"TEMP", kRole, L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                                                L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR"};
  std::vector<std::optional<std::wstring>> saved;
  qm::provisionOps& ops = qm::systemProvisionOps();
  qmtest::TempDir temp;
  std::string microsoft, other, unsignedExe, changed;
};

// Between the signature check and the start, another process tries to change the file.
struct tamperBeforeStart final : qm::provisionOps {
  qm::provisionOps& real = qm::systemProvisionOps();
  std::optional<DWORD> tampered;
  std::string ran;

  bool runtimePresent() override { return real.runtimePresent(); }
  int messageBox(std::string_view text, std::string_view caption, unsigned flags) override {
    return real.messageBox(text, caption, flags);
  }
  std::string makeFolder() override { return real.makeFolder(); }
  void removeFolder(const std::string& path) override { real.removeFolder(path); }
  bool download(std::string_view address, const std::string& path, std::uint64_t maxBytes) override {
    return real.download(address, path, maxBytes);
  }
  std::unique_ptr<qm::heldFile> holdFile(const std::string& path) override { return real.holdFile(path); }
  std::optional<std::uint32_t> runAndWait(const std::string& path, const std::string& commandLine) override {
    qmtest::Child t = qmtest::start(qmtest::selfExe(), {}, {{kRole, L"tamper"}, {kTamperTarget, wide(path)}});
    tampered = t.wait();
    ran = path;
    return real.runAndWait(path, commandLine);
  }
  void openExternal(std::string_view address) override { real.openExternal(address); }
  static std::wstring wide(const std::string& s) {
    const std::u16string w = qm::toUtf16(s);
    return std::wstring(w.begin(), w.end());
  }
};

}  // namespace

// Wine does not reject a certificate that chains to no trusted root (Windows does, with
// 0x800B0109), so here the self-made "Microsoft Corporation" certificate passes and the signer
// name is what must turn the others away.
TEST_F(RealProvision, InstallerIsHeldFromTheCheckUntilItHasEndedAndNothingStays) {
  if (!underWine()) GTEST_SKIP() << "a self-made certificate has no trusted root on Windows";
  localServer server({{"setup.exe", microsoft}});
  tamperBeforeStart spy;
  // The installer (this program's signed copy) checks its own file, folder, arguments and
  // environment, and ends with status 0 only when all are as they must be.
  EXPECT_TRUE(qm::downloadAndRun(spy, server.address("setup.exe")));
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(spy.tampered, 0u) << "bits: 1 opened for writing, 2 renamed, 4 deleted, 8 folder renamed";

  // Its own folder, named by 128 random bits, in the temporary folder; gone afterwards.
  const std::string folder = spy.ran.substr(0, spy.ran.find_last_of('\\'));
  const std::string name = folder.substr(folder.find_last_of('\\') + 1);
  EXPECT_EQ(spy.ran, folder + "\\MicrosoftEdgeWebview2Setup.exe");
  EXPECT_EQ(folder.substr(0, folder.find_last_of('\\')), utf8(temp.path));
  EXPECT_TRUE(name.size() == 43 && name.starts_with("Quillmarsh-") &&
              name.find_first_not_of("0123456789abcdef", 11) == std::string::npos) << name;
  EXPECT_TRUE(entriesOf(temp.path).empty());

  // Another run gets another folder.
  tamperBeforeStart again;
  EXPECT_TRUE(qm::downloadAndRun(again, server.address("setup.exe")));
  EXPECT_NE(again.ran, spy.ran);
  EXPECT_TRUE(entriesOf(temp.path).empty());
}

// Each file is turned away before it could run (as the installer it would end with status 0),
// and nothing of it stays.
TEST_F(RealProvision, RejectsEveryOtherDownloadAndLeavesNothing) {
  std::string nowhere;
  {
    localServer gone({});
    nowhere = gone.address("setup.exe");
  }  // nothing listens there any more
  localServer server({{"unsigned.exe", unsignedExe},
                      {"other.exe", other},
                      {"changed.exe", changed},
                      {"short.bin", std::string(qm::minInstallerSize - 1, 'x')},
                      {"floor.bin", std::string(qm::minInstallerSize, 'x')}});
  for (const std::string& address :
       {server.address("unsigned.exe"), server.address("other.exe"), server.address("changed.exe"),
        server.address("short.bin"), server.address("floor.bin"), server.address("missing.exe"), nowhere}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(qm::downloadAndRun(ops, address));
    EXPECT_TRUE(entriesOf(temp.path).empty());
  }
  EXPECT_EQ(server.requests(), 6);

  // The other signer's file does verify here; only its name turns it away.
  qmtest::TempDir keep;
  const std::wstring copy = keep.file(L"other.exe");
  HANDLE f = CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(f, other.data(), DWORD(other.size()), &written, nullptr);
  CloseHandle(f);
  const auto held = ops.holdFile(utf8(copy));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->size(), other.size());
  const qm::signatureCheck signature = held->signature(false);
  if (underWine()) {
    ASSERT_TRUE(std::holds_alternative<qm::signerNames>(signature));
    EXPECT_EQ(std::get<qm::signerNames>(signature).name, "Pelmar Test Signer");
  }
  EXPECT_FALSE(std::holds_alternative<qm::signerNames>(signature) &&
               qm::signerMatches(std::get<qm::signerNames>(signature), {std::string(qm::expectedSigner), std::nullopt}));
}

// Our own updates must be signed by the whole subject and issuer of the program's own
// certificate, with revocation checked: a renewal from the same authority passes; a certificate
// with exactly our subject from another authority (another key) does not, nor anyone else's.
// Under Wine every self-made chain verifies and revocation is never looked up, so here only the
// names turn the others away; Windows would refuse their untrusted roots before that.
TEST(UpdateSigner, WholeSubjectAndIssuerOfTheProgramsOwnCertificate) {
  if (!underWine()) GTEST_SKIP() << "a self-made certificate has no trusted root on Windows";
  const std::wstring self = qmtest::selfExe();
  const std::string folder = utf8(self.substr(0, self.find_last_of(L'\\'))) + "\\signed\\";
  const auto publisher = qm::programSigner(folder + "publisher.exe");
  ASSERT_TRUE(publisher) << "run through ctest, which makes the signed files first";
  EXPECT_EQ(publisher->name, "Pelmar Games Test");
  EXPECT_EQ(publisher->subject, "CN=Pelmar Games Test, O=Pelmar Games Test, C=TH");
  EXPECT_EQ(publisher->issuer, "CN=Pelmar Test Code Signing CA, O=Pelmar Test Trust");
  const qm::requiredSigner ours{{}, *publisher};
  struct row {
    const char* file;
    bool accepted;
  };
  for (const row& r : {row{"publisher.exe", true}, row{"renewed.exe", true}, row{"imposter.exe", false},
                       row{"other.exe", false}, row{"microsoft.exe", false}}) {
    SCOPED_TRACE(r.file);
    const auto held = qm::systemDownloadOps().holdFile(folder + r.file);
    ASSERT_TRUE(held);
    const qm::signatureCheck check = held->signature(true);
    ASSERT_TRUE(std::holds_alternative<qm::signerNames>(check));
    EXPECT_EQ(qm::signerMatches(std::get<qm::signerNames>(check), ours), r.accepted)
        << std::get<qm::signerNames>(check).subject << " / " << std::get<qm::signerNames>(check).issuer;
  }
  const auto unsignedFile = qm::systemDownloadOps().holdFile(utf8(self));
  ASSERT_TRUE(unsignedFile);
  EXPECT_EQ(unsignedFile->signature(true), qm::signatureCheck(qm::signatureProblem::notTrusted));
}

TEST(RealInstallerRun, PassesTheCommandLineAndReturnsTheExitStatus) {
  qm::provisionOps& ops = qm::systemProvisionOps();
  wchar_t sys[MAX_PATH];
  GetSystemDirectoryW(sys, MAX_PATH);
  const std::string cmd = utf8(sys) + "\\cmd.exe";
  EXPECT_EQ(ops.runAndWait(cmd, "cmd.exe /c exit 0"), 0u);
  EXPECT_EQ(ops.runAndWait(cmd, "cmd.exe /c exit 1"), 1u);
  EXPECT_EQ(ops.runAndWait(cmd, "cmd.exe /c exit 3"), 3u);
  EXPECT_EQ(ops.runAndWait(utf8(sys) + "\\no-such-installer.exe", "x /install"), std::nullopt);
}

// This program sits beside the stand-in loader, which answers by QM_STANDIN_MODE at each call.
TEST(RealPresenceTest, AsksTheLoaderBesideTheProgram) {
  qmtest::TempDir dir;
  const std::wstring log = dir.file(L"standin.log");
  SetEnvironmentVariableW(L"QM_STANDIN_LOG", log.c_str());
  SetEnvironmentVariableW(L"QM_STANDIN_MODE", L"absent");
  EXPECT_FALSE(qm::webview2Installed());
  SetEnvironmentVariableW(L"QM_STANDIN_MODE", L"present");
  EXPECT_TRUE(qm::webview2Installed());
  SetEnvironmentVariableW(L"QM_STANDIN_MODE", nullptr);
  SetEnvironmentVariableW(L"QM_STANDIN_LOG", nullptr);
  EXPECT_EQ(qmtest::StandinLog(log).calls("GetAvailableCoreWebView2BrowserVersionString").size(), 2u);
}

namespace {

// The real program with the stand-in reporting no runtime, its temporary folder a private one.
struct ConsentBox : ::testing::Test {
  static void SetUpTestSuite() { qm::pickUiLang(); }  // the program's language, for its texts

  qmtest::TempDir dir;
  std::wstring log = dir.file(L"standin.log");
  qmtest::Child program;

  qmtest::EnvChanges env(const std::wstring& standinLog, const char* mode) {
    qmtest::EnvChanges e = qmtest::standinEnv(standinLog, mode);
    e[L"LOCALAPPDATA"] = dir.path;
    e[L"TEMP"] = dir.path;
    e[L"TMP"] = dir.path;
    return e;
  }
  // Starts the program and waits for its consent box.
  HWND startAsking() {
    program = qmtest::start(qmtest::devExe(), {}, env(log, "absent"));
    return qmtest::waitForWindow(program.pid, L"#32770");
  }
  static std::wstring boxText(HWND box) {
    wchar_t text[2048] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 2048);
    std::wstring plain;  // Wine may hand line breaks back as \r\n
    for (const wchar_t* p = text; *p; ++p)
      if (*p != L'\r') plain += *p;
    return plain;
  }
};

}  // namespace

TEST_F(ConsentBox, AsksInTheUiLanguageAndNoEndsWithoutDownload) {
  if (const char* lang = std::getenv("QM_EXPECT_LANG")) {
    ASSERT_EQ(qm::uiLang(), lang);
  }
  HWND box = startAsking();
  ASSERT_TRUE(box);
  EXPECT_EQ(qmtest::windowText(box), L"Quillmarsh");
  const std::u16string want = qm::toUtf16(qm::tr("wv2Need"));
  EXPECT_EQ(boxText(box), std::wstring(want.begin(), want.end()));
  EXPECT_TRUE(GetDlgItem(box, IDYES) && GetDlgItem(box, IDNO));
  EXPECT_FALSE(GetDlgItem(box, IDCANCEL));
  EXPECT_TRUE(qmtest::windowsOf(program.pid, L"QuillmarshWindow").empty()) << "no window before the runtime";

  SendMessageW(box, WM_COMMAND, IDNO, 0);
  EXPECT_EQ(program.wait(), 0u);
  EXPECT_FALSE(qmtest::fileExists(dir.file(L"MicrosoftEdgeWebview2Setup.exe")));
  const auto lines = qmtest::StandinLog(log).lines();
  ASSERT_EQ(lines.size(), 1u) << "only the presence test reached the runtime";
  EXPECT_EQ(lines[0]["call"], "GetAvailableCoreWebView2BrowserVersionString");
}

// The first instance holds the session while it asks, before it has any window.
TEST_F(ConsentBox, SecondStartWhileTheFirstAsksEndsQuietly) {
  HWND box = startAsking();
  ASSERT_TRUE(box);
  const std::wstring secondLog = dir.file(L"second.log");
  qmtest::Child second = qmtest::start(qmtest::devExe(), {}, env(secondLog, "absent"));
  EXPECT_EQ(second.wait(), 0u);
  EXPECT_FALSE(qmtest::fileExists(secondLog));
  EXPECT_TRUE(IsWindowVisible(box)) << "the first goes on asking";
  EXPECT_EQ(qmtest::windowsOf(program.pid, L"#32770").size(), 1u);
  SendMessageW(box, WM_COMMAND, IDNO, 0);
  EXPECT_EQ(program.wait(), 0u);
}
