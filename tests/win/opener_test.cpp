// The hand-over to the default browser, seen from the browser's side: this program registers
// itself as the system's handler for http and https addresses and records the command line and
// environment it is started with. (Wine's own handler re-escapes addresses and passes the
// browser no Windows environment, so it would hide both.)
#include <gtest/gtest.h>

#include <windows.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "ground/open_external.h"
#include "text/utf.h"
#include "winproc.h"

using namespace qmtest;
using nlohmann::json;

namespace {

constexpr wchar_t kRecordMarker[] = L" --qm-record-opener ";
constexpr wchar_t kRecordFile[] = L"QM_OPENER_RECORD";
constexpr const wchar_t* kHandlerKeys[] = {L"Software\\Classes\\https\\shell\\open\\command",
                                           L"Software\\Classes\\http\\shell\\open\\command"};

std::string utf8(std::wstring_view s) { return qm::toUtf8(std::u16string(s.begin(), s.end())); }

std::optional<std::wstring> getEnv(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD n = GetEnvironmentVariableW(name, value, 4096);
  if (n == 0 || n >= 4096) return std::nullopt;
  return std::wstring(value, n);
}
json orNull(const std::optional<std::wstring>& v) { return v ? json(utf8(*v)) : json(nullptr); }

// The recorder: this program started as the handler appends what follows the marker on its
// command line (the address exactly as the handler got it) and the browser variables it sees.
[[maybe_unused]] const bool recorder = [] {
  const std::wstring_view line = GetCommandLineW();
  const std::size_t at = line.find(kRecordMarker);
  const auto file = getEnv(kRecordFile);
  if (at == std::wstring_view::npos || !file) return false;
  const json record{{"address", utf8(line.substr(at + wcslen(kRecordMarker)))},
                    {"arguments", orNull(getEnv(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"))},
                    {"background", orNull(getEnv(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR"))}};
  const std::string text = record.dump() + "\n";
  HANDLE f = CreateFileW(file->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(f, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(f);
  ExitProcess(0);
}();

std::wstring registryText(HKEY root, const wchar_t* key) {
  wchar_t value[2048];
  DWORD size = sizeof value;
  if (RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return {};
  return value;
}
void setRegistryText(HKEY root, const wchar_t* key, const std::wstring& text) {
  RegSetKeyValueW(root, key, nullptr, REG_SZ, text.c_str(), DWORD((text.size() + 1) * sizeof(wchar_t)));
}

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll"), "wine_get_version") != nullptr; }

struct Opener : ::testing::Test {
  // Wine keeps the handlers of the classes root under HKLM only. A run that died before putting
  // them back leaves this program registered: then Wine's default is restored.
  static void SetUpTestSuite() {
    if (!underWine()) return;
    for (int i = 0; i < 2; ++i) {
      saved[i] = registryText(HKEY_LOCAL_MACHINE, kHandlerKeys[i]);
      if (saved[i].empty() || saved[i].find(kRecordMarker) != std::wstring::npos)
        saved[i] = L"\"C:\\windows\\system32\\winebrowser.exe\" \"%1\"";
      setRegistryText(HKEY_LOCAL_MACHINE, kHandlerKeys[i], L"\"" + selfExe() + L"\"" + kRecordMarker + L"%1");
    }
  }
  static void TearDownTestSuite() {
    if (!underWine()) return;
    for (int i = 0; i < 2; ++i) setRegistryText(HKEY_LOCAL_MACHINE, kHandlerKeys[i], saved[i]);
  }
  static inline std::wstring saved[2];

  void SetUp() override {
    if (!underWine()) GTEST_SKIP() << "needs Wine, whose browser handler the test replaces";
    SetEnvironmentVariableW(kRecordFile, record.c_str());
    // As the launch sets them for the browser process.
    SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--user-agent=\"x\"");
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"FF1D2A3A");
  }
  void TearDown() override {
    for (const wchar_t* v : {kRecordFile, L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR"})
      SetEnvironmentVariableW(v, nullptr);
  }

  std::vector<json> records() const {
    std::vector<json> out;
    const std::string bytes = readFileBytes(record);
    for (std::size_t at = 0, end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(json::parse(bytes.substr(at, end - at)));
    return out;
  }
  // Opens the address and returns what the handler recorded, null if it was never started.
  json open(const std::string& address) {
    const std::size_t before = records().size();
    qm::openExternal(address);
    if (!waitFor([&] { return records().size() > before; }, 20000)) return nullptr;
    return records().back();
  }

  TempDir dir;
  std::wstring record = dir.file(L"opened.txt");
};

}  // namespace

TEST_F(Opener, HandlerReceivesExactlyTheEncodedAddress) {
  // Long, yet within what Wine's shell passes on: it drops an address from about 980 characters
  // and crashes from about 1000.
  std::string longPath, longSent;
  for (int i = 0; i < 120; ++i) longPath += "\xC3\xA9", longSent += "%C3%A9";  // "é"
  struct Case { std::string address, received; };
  const Case cases[] = {
      {"https://example.test/play/?a=1&b=%20#top", "https://example.test/play/?a=1&b=%20#top"},
      {"https://example.test/a b/c\td", "https://example.test/a%20b/c%09d"},
      {"https://example.test/?q=\" --incognito \"x", "https://example.test/?q=%22%20--incognito%20%22x"},
      {"https://example.test/a\\b\\\\", "https://example.test/a%5Cb%5C%5C"},
      {"http://example.test/<>^`{|}", "http://example.test/%3C%3E%5E%60%7B%7C%7D"},
      {"https://example.test/caf\xC3\xA9/\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2/\xE6\x97\xA5",
       "https://example.test/caf%C3%A9/%E0%B9%84%E0%B8%97%E0%B8%A2/%E6%97%A5"},
      // A full-width quotation mark, which an ANSI code page may turn into a real one.
      {"https://example.test/\xEF\xBC\x82 --incognito \xEF\xBC\x82",
       "https://example.test/%EF%BC%82%20--incognito%20%EF%BC%82"},
      {"https://example.test/" + longPath, "https://example.test/" + longSent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.substr(0, 60));
    const json got = open(c.address);
    ASSERT_FALSE(got.is_null()) << "the handler was never started";
    EXPECT_EQ(got["address"].get<std::string>(), c.received);
  }
}

// The browser variables are for this program's own browser: an opened browser must not get
// them, while the program keeps them for every browser its runtime starts later.
TEST_F(Opener, HandlerGetsNoBrowserVariablesAndTheProgramKeepsThem) {
  const json got = open("https://example.test/");
  ASSERT_FALSE(got.is_null()) << "the handler was never started";
  EXPECT_EQ(got["address"], "https://example.test/");
  EXPECT_EQ(got["arguments"], nullptr);
  EXPECT_EQ(got["background"], nullptr);
  EXPECT_EQ(getEnv(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), L"--user-agent=\"x\"");
  EXPECT_EQ(getEnv(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR"), L"FF1D2A3A");
}
