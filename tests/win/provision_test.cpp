// The real download, size and signature checks and the installer run, against a small HTTP
// server inside this process on 127.0.0.1. The signed files come from tests/win/signed-files,
// which ctest runs first.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <cstdlib>
#include <map>
#include <thread>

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

// The folder tests/win/signed-files filled, beside this program.
std::string signedFile(const wchar_t* name) {
  std::wstring self = qmtest::selfExe();
  return qmtest::readFileBytes(self.substr(0, self.find_last_of(L'\\')) + L"\\signed\\" + name);
}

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
    target = utf8(dir.file(L"MicrosoftEdgeWebview2Setup.exe"));
  }
  bool exists() const { return qmtest::fileExists(std::wstring(qm::u16(target))); }
  std::string content() const { return qmtest::readFileBytes(std::wstring(qm::u16(target))); }

  qm::provisionOps& ops = qm::systemProvisionOps();
  qmtest::TempDir dir;
  std::string target, microsoft, other, unsignedExe, changed;
};

}  // namespace

// Wine does not reject a certificate that chains to no trusted root (Windows does, with
// 0x800B0109), so here the self-made "Microsoft Corporation" certificate passes and the signer
// name is what must turn the others away.
TEST_F(RealProvision, KeepsADownloadSignedByTheExpectedSigner) {
  localServer server({{"setup.exe", microsoft}});
  {
    // A leftover of an earlier start is replaced, not mistaken for the download.
    HANDLE f = CreateFileW(qm::u16(target), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
  }
  const bool kept = qm::downloadVerified(ops, server.address("setup.exe"), target);
  EXPECT_EQ(server.requests(), 1);
  if (underWine()) {
    EXPECT_TRUE(kept);
    EXPECT_TRUE(content() == microsoft) << "the file is the one served";
  } else {
    EXPECT_FALSE(kept) << "a self-made certificate has no trusted root on Windows";
  }
}

TEST_F(RealProvision, RejectsAndDeletesEveryOtherFile) {
  localServer server({{"unsigned.exe", unsignedExe}, {"other.exe", other}, {"changed.exe", changed}});
  for (const char* name : {"unsigned.exe", "other.exe", "changed.exe"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(qm::downloadVerified(ops, server.address(name), target));
    EXPECT_FALSE(exists()) << "a file that fails the signature check is deleted";
  }
  // The other signer's file does verify here; only its name rejects it.
  qmtest::TempDir keep;
  const std::string copy = utf8(keep.file(L"other.exe"));
  HANDLE f = CreateFileW(qm::u16(copy), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(f, other.data(), DWORD(other.size()), &written, nullptr);
  CloseHandle(f);
  EXPECT_FALSE(ops.signedBy(copy, qm::expectedSigner));
  if (underWine()) {
    EXPECT_TRUE(ops.signedBy(copy, "Pelmar Test Signer"));
  }
}

// A file below the floor is turned away before the signature check, which would have deleted
// it; one of exactly the floor goes on to that check (and, unsigned, is deleted there).
TEST_F(RealProvision, SizeFloorComesBeforeTheSignatureCheck) {
  localServer server({{"short.bin", std::string(qm::minInstallerSize - 1, 'x')},
                      {"floor.bin", std::string(qm::minInstallerSize, 'x')}});
  EXPECT_FALSE(qm::downloadVerified(ops, server.address("short.bin"), target));
  EXPECT_EQ(content().size(), qm::minInstallerSize - 1) << "never reached the check that deletes";
  EXPECT_FALSE(qm::downloadVerified(ops, server.address("floor.bin"), target));
  EXPECT_FALSE(exists());
  EXPECT_EQ(server.requests(), 2);
}

TEST_F(RealProvision, FailedTransferFails) {
  std::string nowhere;
  {
    localServer gone({});
    nowhere = gone.address("setup.exe");
  }  // nothing listens there any more
  EXPECT_FALSE(qm::downloadVerified(ops, nowhere, target));
  EXPECT_FALSE(exists());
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
