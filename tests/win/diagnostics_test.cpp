// The program's log and crash dumps, through the real program over the stand-in runtime, with
// a profile folder whose name is not ASCII.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbghelp.h>

#include <bcrypt.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <map>
#include <regex>

#include <unzip.h>
// After unzip.h, which brings the zlib declarations it builds on.
#include <iowin32.h>

#include "ground/identity.h"
#include "i18n/messages.h"
#include "text/utf.h"
#include "shell_support.h"
#include "standin.h"
#include "winproc.h"

using namespace qmtest;

namespace {

constexpr wchar_t kWindowClass[] = L"QuillmarshWindow";

std::string utf8(const std::wstring& w) { return qm::toUtf8(w.c_str()); }

// The program's message box.
HWND waitForBox(DWORD pid) { return waitForWindow(pid, L"#32770"); }

struct Diagnostics : ::testing::Test {
  TempDir dir;
  std::wstring standinLog = dir.file(L"standin.log");
  std::wstring profile = dir.file(L"Jörg Ölund 용");
  std::wstring localAppData = profile + L"\\AppData\\Local";
  std::wstring logs = localAppData + L"\\PelmarGames\\Quillmarsh\\logs";

  EnvChanges env(const char* mode = "present") {
    EnvChanges e = programEnv(localAppData, standinLog);
    for (auto& [k, v] : standinEnv(standinLog, mode)) e[k] = v;
    e[L"USERPROFILE"] = profile;
    return e;
  }
  HWND startWindow(Child& c, const std::vector<std::wstring>& args = {}) {
    c = start(devExe(), args, env());
    HWND w = waitForWindow(c.pid, kWindowClass);
    return w && waitFor([&] { return IsZoomed(w) != 0; }) ? w : nullptr;
  }
  // The log's lines without their time stamps, which are checked once on their own.
  std::vector<std::string> events(const wchar_t* name = L"quillmarsh.log") {
    std::vector<std::string> out;
    const std::string bytes = readFileBytes(logs + L"\\" + name);
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )");
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::size_t end = bytes.find("\r\n", at);
      if (end == std::string::npos) end = bytes.size();
      std::string line = bytes.substr(at, end - at);
      EXPECT_TRUE(std::regex_search(line, stamp)) << line;
      out.push_back(std::regex_replace(line, stamp, ""));
      at = end + 2;
    }
    return out;
  }
  void makeLogsFolder() {
    for (std::size_t at = logs.find(L'\\', dir.path.size() + 1);; at = logs.find(L'\\', at + 1)) {
      CreateDirectoryW(logs.substr(0, at).c_str(), nullptr);
      if (at == std::wstring::npos) break;
    }
  }
  // The one event line starting with name, or "" when there is not exactly one.
  std::string event(const std::vector<std::string>& lines, const std::string& name) {
    std::string found;
    int n = 0;
    for (const auto& l : lines)
      if (l.rfind(name + " ", 0) == 0 || l == name) found = l, ++n;
    EXPECT_EQ(n, 1) << name;
    return n == 1 ? found : "";
  }
};

TEST_F(Diagnostics, AStartAndExitInTheLog) {
  for (const char* data : {"new", "existing"}) {
    Child c;
    HWND w = startWindow(c, {L"--no-boot"});
    ASSERT_TRUE(w);
    ASSERT_TRUE(waitFor([&] { return !StandinLog(standinLog).calls("Navigate").empty(); }));
    PostMessageW(w, WM_CLOSE, 0, 0);
    ASSERT_EQ(c.wait(), 0u);
    // Notes of failures passed over are the host's business here (the stand-in lacks some calls).
    std::vector<std::string> lines = events();
    std::erase_if(lines, [](const std::string& l) { return l.rfind("note ", 0) == 0; });
    ASSERT_GE(lines.size(), 4u);
    const std::string windows = R"( windows=\d+\.\d+ build=\d+)";
    const std::vector<std::string> last(lines.end() - 4, lines.end());
    EXPECT_TRUE(std::regex_match(last[0], std::regex("start version=" + std::string(qm::appVersion) +
                                                     " edition=web" + windows + " lang=en switches=--no-boot data=" +
                                                     data + R"( browserArgs=".*--autoplay-policy=.*")")))
        << last[0];
    EXPECT_EQ(last[0].find("--disable-gpu"), std::string::npos) << last[0];
    EXPECT_EQ(last[1], "runtime version=131.0.2903.70 "
                       "failureReports=%LOCALAPPDATA%\\PelmarGames\\Quillmarsh\\EBWebView\\Crashpad\\reports");
    EXPECT_TRUE(std::regex_match(last[2], std::regex(R"(viewCreated ms=\d+)"))) << last[2];
    EXPECT_EQ(last[3], "exit status=0");
  }
}

TEST_F(Diagnostics, ProcessFailuresRecoveriesAndTheQuestion) {
  Child c;
  HWND w = startWindow(c);
  ASSERT_TRUE(w);
  // Each failure's recovery is posted to a later turn: the next one is sent once it is in the log.
  auto reported = [&] {
    std::vector<std::string> got;
    for (const auto& l : events())
      if (l.rfind("processFailed", 0) == 0 || l.rfind("recovery", 0) == 0 || l.rfind("question", 0) == 0)
        got.push_back(l);
    return got;
  };
  auto settled = [&](std::size_t lines) { return waitFor([&] { return reported().size() >= lines; }); };
  // Kind, then reason, exit code and the process's description, as a newer runtime gives them.
  ASSERT_TRUE(sendProcessFailure(c.pid, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                                 COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED, -1073741819, "renderer"));
  ASSERT_TRUE(settled(2));
  ASSERT_TRUE(sendProcessFailure(c.pid, COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED,
                                 COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY, -536870904, "GPU process"));
  ASSERT_TRUE(settled(3));
  ASSERT_TRUE(sendProcessFailure(c.pid, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
  HWND box = waitForBox(c.pid);
  ASSERT_TRUE(box);
  SendMessageW(box, WM_COMMAND, IDNO, 0);
  ASSERT_TRUE(settled(7));
  ASSERT_TRUE(sendProcessFailure(c.pid, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
  ASSERT_TRUE(waitFor([&] {
    const auto l = events();
    return std::count_if(l.begin(), l.end(), [](auto& s) { return s.rfind("runtime ", 0) == 0; }) == 2;
  }));
  PostMessageW(w, WM_CLOSE, 0, 0);
  ASSERT_EQ(c.wait(), 0u);
  // The runtime repeats the report while the page hangs and the question comes with the second;
  // the stand-in's repeats after the answer are reports like any other and are left out here.
  std::vector<std::string> got = reported();
  const auto asked = std::find(got.begin(), got.end(), "question key=pageHung answer=no");
  got.erase(std::remove_if(asked, got.end(), [](const std::string& l) { return l.rfind("processFailed kind=renderUnresponsive", 0) == 0; }),
            got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "processFailed kind=renderExited reason=crashed exitCode=-1073741819 process=renderer",
                     "recovery action=reloadPage",
                     "processFailed kind=gpuExited reason=outOfMemory exitCode=-536870904 process=\"GPU process\"",
                     "processFailed kind=renderUnresponsive reason=unexpected exitCode=1 process=\"\"",
                     "processFailed kind=renderUnresponsive reason=unexpected exitCode=1 process=\"\"",
                     "question key=pageHung answer=no", "recovery action=wait",
                     "processFailed kind=browserExited reason=unexpected exitCode=1 process=\"\"",
                     "recovery action=restartBrowser"}));
}

TEST_F(Diagnostics, AStartFailureWithItsCodeAndTextWithoutTheProfilePath) {
  EnvChanges e = env("environment-fails");
  e[L"QM_STANDIN_FAILURE"] = L"80070005";
  Child c = start(devExe(), {}, e);
  HWND box = waitForBox(c.pid);
  ASSERT_TRUE(box);
  SendMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_EQ(c.wait(), 1u);
  const auto lines = events();
  const std::string failure = event(lines, "startFailure");
  EXPECT_EQ(failure.rfind("startFailure code=0x80070005 text=\"", 0), 0u) << failure;
  EXPECT_NE(failure.find("%LOCALAPPDATA%\\\\PelmarGames\\\\Quillmarsh"), std::string::npos) << failure;
  EXPECT_NE(failure.find("\\n\\nError code: 0x80070005\""), std::string::npos) << failure;
  EXPECT_EQ(lines.back(), "exit status=1");
  const std::string all = readFileBytes(logs + L"\\quillmarsh.log");
  EXPECT_EQ(all.find(utf8(profile)), std::string::npos) << "the profile's own name is never written";
  EXPECT_EQ(all.find("Ölund"), std::string::npos);
}

TEST_F(Diagnostics, TheLogMovesAsideAtItsBound) {
  makeLogsFolder();
  const std::string full(256 * 1024 - 20, 'x');  // the start line no longer fits
  auto write = [](const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(f, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    CloseHandle(f);
  };
  write(logs + L"\\quillmarsh.log", full);
  write(logs + L"\\quillmarsh.1.log", "older");
  Child c;
  HWND w = startWindow(c);
  ASSERT_TRUE(w);
  PostMessageW(w, WM_CLOSE, 0, 0);
  ASSERT_EQ(c.wait(), 0u);
  EXPECT_EQ(readFileBytes(logs + L"\\quillmarsh.1.log"), full);
  const auto lines = events();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("start ", 0), 0u);
  EXPECT_EQ(lines.back(), "exit status=0");
}

// Another process holds the log, or the older one, so that it cannot move aside: the log starts
// over in place rather than grow past its bound, and the older one stays as it was.
TEST_F(Diagnostics, TheLogStaysBoundedWhenItCannotMoveAside) {
  makeLogsFolder();
  const std::string full(256 * 1024 - 20, 'x');
  for (const wchar_t* held : {L"\\quillmarsh.log", L"\\quillmarsh.1.log"}) {
    SCOPED_TRACE(utf8(held));
    for (auto [name, bytes] : {std::pair{L"\\quillmarsh.log", full}, std::pair{L"\\quillmarsh.1.log", std::string("older")}}) {
      HANDLE f = CreateFileW((logs + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      DWORD n = 0;
      WriteFile(f, bytes.data(), DWORD(bytes.size()), &n, nullptr);
      CloseHandle(f);
    }
    // As a reader that allows writing but not renaming or deleting.
    HANDLE holder = CreateFileW((logs + held).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Child c;
    HWND w = startWindow(c, {L"--no-boot"});
    ASSERT_TRUE(w);
    PostMessageW(w, WM_CLOSE, 0, 0);
    ASSERT_EQ(c.wait(), 0u);
    CloseHandle(holder);
    EXPECT_EQ(readFileBytes(logs + L"\\quillmarsh.1.log"), "older");
    const std::string log = readFileBytes(logs + L"\\quillmarsh.log");
    EXPECT_LT(log.size(), 64u * 1024) << "started over";
    const auto lines = events();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("start ", 0), 0u);
    EXPECT_EQ(lines.back(), "exit status=0");
  }
}

// Paths in the profile are hidden however they are spelled: as the environment names the
// folders, as the system keeps them, and in their short (8.3) form.
TEST_F(Diagnostics, TheLogHidesEverySpellingOfTheProfile) {
  wchar_t* known = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &known), S_OK);
  const std::wstring systemProfile = known;
  CoTaskMemFree(known);
  CreateDirectoryW(profile.c_str(), nullptr);
  wchar_t shortName[MAX_PATH] = {};
  const DWORD n = GetShortPathNameW(profile.c_str(), shortName, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  const std::wstring shortProfile(shortName, n);
  Child c;
  HWND w = startWindow(c, {L"--no-boot", systemProfile + L"\\Documents\\a.txt", shortProfile + L"\\b.txt"});
  ASSERT_TRUE(w);
  PostMessageW(w, WM_CLOSE, 0, 0);
  ASSERT_EQ(c.wait(), 0u);
  const std::string start = event(events(), "start");
  // Quoted, with each backslash doubled.
  EXPECT_NE(start.find(R"(switches="--no-boot %USERPROFILE%\\Documents\\a.txt %USERPROFILE%\\b.txt")"),
            std::string::npos) << start << " (short spelling " << utf8(shortProfile) << ")";
}

// A dump as dbghelp reads it back: the exception, and its thread among the dump's threads.
struct dumpRead {
  DWORD exceptionCode = 0, exceptionThread = 0;
  std::vector<DWORD> threads;
  bool modules = false;
};
dumpRead readDump(const std::wstring& path) {
  dumpRead r;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  void* base = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  auto read = reinterpret_cast<decltype(&MiniDumpReadDumpStream)>(
      GetProcAddress(LoadLibraryW(L"dbghelp.dll"), "MiniDumpReadDumpStream"));
  void* stream = nullptr;
  ULONG size = 0;
  if (base && read && read(base, ExceptionStream, nullptr, &stream, &size)) {
    auto* e = static_cast<MINIDUMP_EXCEPTION_STREAM*>(stream);
    r.exceptionCode = e->ExceptionRecord.ExceptionCode;
    r.exceptionThread = e->ThreadId;
  }
  if (base && read && read(base, ThreadListStream, nullptr, &stream, &size)) {
    auto* list = static_cast<MINIDUMP_THREAD_LIST*>(stream);
    for (ULONG i = 0; i < list->NumberOfThreads; ++i) r.threads.push_back(list->Threads[i].ThreadId);
  }
  r.modules = base && read && read(base, ModuleListStream, nullptr, &stream, &size) &&
              static_cast<MINIDUMP_MODULE_LIST*>(stream)->NumberOfModules > 0;
  if (base) UnmapViewOfFile(base);
  if (mapping) CloseHandle(mapping);
  CloseHandle(file);
  return r;
}

std::vector<std::wstring> dumpsIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\crash-*.dmp").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do names.push_back(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Diagnostics, ACrashLeavesADumpWithTheCrashingThreadAndANote) {
  // Wine's crash dialog would wait for a click that never comes.
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineDbg", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr), ERROR_SUCCESS);
  DWORD off = 0;
  RegSetValueExW(key, L"ShowCrashDialog", 0, REG_DWORD, reinterpret_cast<BYTE*>(&off), sizeof off);
  RegCloseKey(key);

  // Three older dumps: the oldest goes at the start, so at most three remain after the crash.
  makeLogsFolder();
  for (auto old : {L"crash-20240101T000000.000Z.dmp", L"crash-20240102T000000.000Z.dmp",
                   L"crash-20240103T000000.000Z.dmp"}) {
    HANDLE f = CreateFileW((logs + L"\\" + old).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(f);
  }
  Child c = start(devExe(), {L"--crash-for-test"}, env());
  const DWORD status = c.wait(180000);  // a dump of every thread is slow under a loaded Wine
  EXPECT_NE(status, 0u);
  EXPECT_NE(status, STILL_ACTIVE);
  const auto dumps = dumpsIn(logs);
  ASSERT_EQ(dumps.size(), 3u);
  EXPECT_EQ(dumps[0], L"crash-20240102T000000.000Z.dmp");
  const std::wstring fresh = dumps[2];
  EXPECT_EQ(fresh.rfind(L"crash-2", 0), 0u);

  const dumpRead dump = readDump(logs + L"\\" + fresh);
  EXPECT_EQ(dump.exceptionCode, DWORD(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_NE(std::find(dump.threads.begin(), dump.threads.end(), dump.exceptionThread), dump.threads.end());
  EXPECT_TRUE(dump.modules);

  const std::string crash = event(events(), "crash");
  EXPECT_EQ(crash, "crash code=0xC0000005 dump=%LOCALAPPDATA%\\PelmarGames\\Quillmarsh\\logs\\" + utf8(fresh));
}

// A zip as minizip's reader sees it: each entry's bytes, only when every entry is deflated and
// its CRC checks out ("!bad" otherwise); "!unreadable" when it is not a zip.
std::map<std::string, std::string> readZip(const std::wstring& path) {
  zlib_filefunc64_def io;
  fill_win32_filefunc64W(&io);
  unzFile zip = unzOpen2_64(path.c_str(), &io);
  if (!zip) return {{"!unreadable", ""}};
  std::map<std::string, std::string> entries;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[512] = {};
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    std::string bytes(std::size_t(info.uncompressed_size), '\0');
    const bool ok = info.compression_method == Z_DEFLATED && unzOpenCurrentFile(zip) == UNZ_OK &&
                    unzReadCurrentFile(zip, bytes.data(), unsigned(bytes.size())) == int(bytes.size()) &&
                    unzCloseCurrentFile(zip) == UNZ_OK;
    entries[name] = ok ? bytes : "!bad";
  }
  unzClose(zip);
  return entries;
}

std::vector<std::string> keysOf(const std::map<std::string, std::string>& m) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  return keys;
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[32] = {};
  BCRYPT_ALG_HANDLE sha = nullptr;
  BCryptOpenAlgorithmProvider(&sha, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  BCryptHash(sha, nullptr, 0, PUCHAR(bytes.data()), ULONG(bytes.size()), digest, 32);
  BCryptCloseAlgorithmProvider(sha, 0);
  std::string hex;
  for (unsigned char b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  return hex;
}

// A file of size bytes (zeros, or text) written at a given day of 2026, so that "newest" is fixed.
void writeFileAt(const std::wstring& path, const std::string& text, int day, LONGLONG size = -1) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  WriteFile(f, text.data(), DWORD(text.size()), &n, nullptr);
  if (size >= 0) {
    LARGE_INTEGER at{};
    at.QuadPart = size;
    SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
    SetEndOfFile(f);
  }
  SYSTEMTIME s{2026, 1, 0, WORD(day), 12, 0, 0, 0};
  FILETIME t;
  SystemTimeToFileTime(&s, &t);
  SetFileTime(f, nullptr, nullptr, &t);
  CloseHandle(f);
}

struct DiagnosticsZip : Diagnostics {
  std::wstring data = localAppData + L"\\PelmarGames\\Quillmarsh";
  std::wstring reports = data + L"\\EBWebView\\Crashpad\\reports";
  std::map<std::string, std::string> expected;  // entry -> bytes, system.txt apart

  // Everything the zip may take, and beside it what it must leave: other files of the profile,
  // older dumps, a dump past 8 MiB (named only), the runtime's other files.
  void makeProfile() {
    makeLogsFolder();
    for (const wchar_t* f : {L"\\EBWebView", L"\\EBWebView\\Crashpad", L"\\EBWebView\\Crashpad\\reports",
                             L"\\EBWebView\\Default"})
      CreateDirectoryW((data + f).c_str(), nullptr);
    auto put = [&](const std::wstring& folder, const std::wstring& name, const std::string& entry,
                   const std::string& text, int day) {
      writeFileAt(folder + L"\\" + name, text, day);
      if (!entry.empty()) expected[entry] = text;
    };
    put(logs, L"quillmarsh.log", "quillmarsh.log", "2026-01-05T00:00:00.000Z old x=1\r\n", 5);
    put(logs, L"quillmarsh.1.log", "quillmarsh.1.log", "2026-01-04T00:00:00.000Z older x=1\r\n", 4);
    put(data, L"window.json", "window.json", R"({"tipShown":true})", 3);
    put(data, L"\\EBWebView\\Default\\Cookies", "", "secret", 6);
    put(logs, L"notes.txt", "", "not ours to send", 6);
    put(reports, L"0a.dmp", "", "old report", 1);
    for (int i : {2, 3, 4})
      put(reports, L"r" + std::to_wstring(i) + L".dmp", "runtime-reports/r" + std::to_string(i) + ".dmp",
          "report " + std::to_string(i), i);
    put(reports, L"settings.dat", "", "runtime's own", 6);
  }
  // Our dumps, once the game has started (it keeps no more than two from before its own run).
  void putDumps() {
    auto put = [&](const wchar_t* name, const std::string& text, int day) {
      writeFileAt(logs + L"\\" + name, text, day);
      expected["dumps/" + utf8(name)] = text;
    };
    writeFileAt(logs + L"\\crash-20260101T000000.000Z.dmp", "oldest", 1);
    put(L"crash-20260102T000000.000Z.dmp", std::string(300000, 'd'), 2);
    put(L"crash-20260103T000000.000Z.dmp", "dump three", 3);
    writeFileAt(logs + L"\\crash-20260104T000000.000Z.dmp", "MDMP", 4, 8 * 1024 * 1024 + 1);
  }

  DWORD runDiagnostics(const std::wstring& zip) {
    Child c = start(devExe(), {L"--diagnostics", zip}, env());
    return c.wait(60000);
  }
};

TEST_F(DiagnosticsZip, HoldsTheLogsSettingsSystemAndNewestDumpsAndNothingElse) {
  makeProfile();
  // Beside a running game: neither waits for it nor shows it nor writes into its log.
  Child game;
  HWND w = startWindow(game, {L"--no-boot"});
  ASSERT_TRUE(w);
  putDumps();
  const std::string logBefore = readFileBytes(logs + L"\\quillmarsh.log");
  const std::wstring zip = dir.file(L"out ü.zip");
  ASSERT_EQ(runDiagnostics(zip), 0u);
  EXPECT_EQ(readFileBytes(logs + L"\\quillmarsh.log"), logBefore);
  EXPECT_TRUE(IsWindowVisible(w));
  expected["quillmarsh.log"] = logBefore;

  std::map<std::string, std::string> got = readZip(zip);
  const std::string system = got["system.txt"];
  got.erase("system.txt");
  EXPECT_EQ(keysOf(got), keysOf(expected));
  for (const auto& [name, bytes] : expected) EXPECT_TRUE(got[name] == bytes) << name;

  const std::string program = sha256Hex(readFileBytes(devExe()));
  for (const std::string& line :
       {"Quillmarsh " + std::string(qm::appVersion) + " \\(web\\)", "SHA-256: " + program,
        std::string(R"(Windows: \d+\.\d+ build \d+)"), std::string("Runtime: 131\\.0\\.2903\\.70"),
        std::string(R"(Runtime failure reports: %LOCALAPPDATA%\\PelmarGames\\Quillmarsh\\EBWebView\\Crashpad\\reports)"),
        std::string(R"(Browser arguments: --user-agent=".+" --autoplay-policy=no-user-gesture-required .+)"),
        std::string(R"(System DPI: \d+)"),
        std::string(R"(Monitor: \S+ primary rect=0,0,\d+,\d+ work=0,0,\d+,\d+ dpi=\d+)"),
        std::string("Display adapter: .+"),
        std::string(R"(Left out \(over 8 MiB\): dumps/crash-20260104T000000\.000Z\.dmp 8388609 bytes)")})
    EXPECT_TRUE(std::regex_search(system, std::regex("(^|\\n)" + line + "\\r\\n"))) << line << "\n" << system;
  EXPECT_EQ(system.find(utf8(profile)), std::string::npos) << system;
  EXPECT_EQ(system.find("Ölund"), std::string::npos) << system;

  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(game.wait(), 0u);
}

// While it runs, a --diagnostics run holds a name of its own, for which an installer waits as
// it waits for the game; the name goes with it.
TEST_F(DiagnosticsZip, ARunHoldsItsNameWhileItRuns) {
  makeProfile();
  // Large, unpredictable dumps make the run last long enough to be seen.
  std::string noise(8 * 1024 * 1024, '\0');
  BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(noise.data()), ULONG(noise.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  for (int day : {10, 11, 12}) writeFileAt(logs + L"\\crash-202601" + std::to_wstring(day) + L"T000000.000Z.dmp", noise, day);
  Child c = start(devExe(), {L"--diagnostics", dir.file(L"held.zip")}, env());
  bool seen = false;
  while (WaitForSingleObject(c.process, 5) == WAIT_TIMEOUT && !seen) {
    HANDLE name = OpenMutexW(SYNCHRONIZE, FALSE, qm::toWide(qm::diagnosticsMutexName).c_str());
    if (name) seen = CloseHandle(name);
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(c.wait(60000), 0u);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, qm::toWide(qm::diagnosticsMutexName).c_str()), nullptr);
}

TEST_F(DiagnosticsZip, EndsWithOneWhenItCannotWrite) {
  makeProfile();
  for (const std::wstring& zip : {dir.file(L"missing folder\\out.zip"), dir.path}) {
    EXPECT_EQ(runDiagnostics(zip), 1u) << utf8(zip);
  }
  Child c = start(devExe(), {L"--diagnostics"}, env());
  EXPECT_EQ(c.wait(), 1u);
  EXPECT_FALSE(fileExists(dir.file(L"missing folder")));
}

// The first child window of the dialog of that class (any, when empty) showing exactly this
// text; another process's control answers WM_GETTEXT only.
HWND childShowing(HWND dialog, const wchar_t* cls, const std::wstring& text) {
  struct search {
    const wchar_t* cls;
    std::wstring text;
    HWND found = nullptr;
  } s{cls, text};
  EnumChildWindows(
      dialog,
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<search*>(p);
        wchar_t cls[32] = {};
        GetClassNameW(w, cls, 32);
        std::wstring shown(2048, L'\0');
        shown.resize(SendMessageW(w, WM_GETTEXT, shown.size(), reinterpret_cast<LPARAM>(shown.data())));
        if ((!*s->cls || _wcsicmp(cls, s->cls) == 0) && shown == s->text) s->found = w;
        return !s->found;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::wstring todaysName() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  wchar_t name[64];
  swprintf(name, 64, L"Quillmarsh-diagnostics-%04u-%02u-%02u.zip", t.wYear, t.wMonth, t.wDay);
  return name;
}

TEST_F(DiagnosticsZip, SavedFromTheTrayMenuAsAPlayerWould) {
  makeProfile();
  Child game;
  HWND w = startWindow(game, {L"--no-boot"});
  ASSERT_TRUE(w);
  putDumps();
  CreateDirectoryW(dir.file(L"Saved 保存").c_str(), nullptr);
  const std::wstring saved = dir.file(L"Saved 保存\\support.zip");
  // Once where it cannot be written (a folder stands where the zip is built), once for real.
  CreateDirectoryW((dir.file(L"Saved 保存\\blocked.zip") + L".partial").c_str(), nullptr);
  for (const std::wstring& target : {dir.file(L"Saved 保存\\blocked.zip"), saved}) {
    // A menu closed under the last key chose nothing: the command is chosen again.
    HWND dialog = nullptr, field = nullptr;
    for (int attempt = 0; attempt < 3 && !field; ++attempt) {
      // Troubleshooting, its sixth command: Save diagnostics.
      ASSERT_TRUE(chooseTrayCommand(w, game.pid, 5, 6)) << "no tray menu took the choice";
      waitFor([&] {
        for (HWND d : windowsOf(game.pid, L"#32770"))
          if ((field = childShowing(d, L"Edit", todaysName()))) dialog = d;
        return field != nullptr;
      }, 5000);
    }
    ASSERT_TRUE(field) << "no Save dialog with the suggested name";
    // Beside the name, what the zip carries.
    EXPECT_TRUE(childShowing(dialog, L"", qm::toWide(qm::tr(qm::msg::diagZipNote))));
    // While the dialog is open the window still answers.
    DWORD_PTR answer = 0;
    EXPECT_TRUE(SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer));
    SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(target.c_str()));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    if (target != saved) {
      HWND box = nullptr;
      ASSERT_TRUE(waitFor([&] {
        for (HWND d : windowsOf(game.pid, L"#32770"))
          if (windowText(d) == L"Quillmarsh" && GetDlgItem(d, 0xFFFF)) box = d;
        return box != nullptr;
      }));
      wchar_t text[512] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 512);
      EXPECT_EQ(qm::toUtf8(text), qm::tr("diagSaveFailed"));
      SendMessageW(box, WM_COMMAND, IDOK, 0);
      EXPECT_FALSE(fileExists(target));
    }
  }
  ASSERT_TRUE(waitFor([&] { return fileExists(saved); }, 30000));
  // Explorer shows the folder with the file selected; under Wine a window named after the folder.
  struct shown {
    DWORD game;
    HWND window = nullptr;
  } explorer{game.pid};
  EXPECT_TRUE(waitFor([&] {
    EnumWindows([](HWND w, LPARAM p) -> BOOL {
      auto* e = reinterpret_cast<shown*>(p);
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid != e->game && IsWindowVisible(w) && windowText(w).find(L"Saved 保存") != std::wstring::npos) e->window = w;
      return !e->window;
    }, reinterpret_cast<LPARAM>(&explorer));
    return explorer.window != nullptr;
  }, 20000));
  if (explorer.window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(explorer.window, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    PostMessageW(explorer.window, WM_CLOSE, 0, 0);
    if (process) {
      WaitForSingleObject(process, 10000);
      CloseHandle(process);
    }
  }
  const auto got = readZip(saved);
  EXPECT_EQ(keysOf(got), (std::vector<std::string>{"dumps/crash-20260102T000000.000Z.dmp",
                                                   "dumps/crash-20260103T000000.000Z.dmp", "quillmarsh.1.log",
                                                   "quillmarsh.log", "runtime-reports/r2.dmp", "runtime-reports/r3.dmp",
                                                   "runtime-reports/r4.dmp", "system.txt", "window.json"}));
  EXPECT_FALSE(fileExists(saved + L".partial"));
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(game.wait(), 0u);
  EXPECT_NE(readFileBytes(logs + L"\\quillmarsh.log").find("diagnostics saved=no"), std::string::npos);
  EXPECT_NE(readFileBytes(logs + L"\\quillmarsh.log").find("diagnostics saved=yes"), std::string::npos);
}

}  // namespace

// The runtime's crash report, where it wrote one, in the failure's log line and in system.txt,
// also when the zip is saved by a later start; the newer runtimes' reasons by name.
TEST_F(DiagnosticsZip, TheRuntimesCrashReportInTheLogAndInSystemTxt) {
  Child c;
  HWND w = startWindow(c, {L"--no-boot"});
  ASSERT_TRUE(w);
  // kind;reason;exit code;process;bucket;report id;exception code;module;its version;offset;time
  ASSERT_TRUE(sendProcessFailureText(c.pid, "1;3;-1073741819;renderer;5f3c0a9e1b7d42c68e0f1a2b3c4d5e6f;"
                                      "0c9d7e21-4b6a-4f0e-9a3d-2e8f5b1c7a64;0xC0000005;msedge.dll;142.0.3595.53;"
                                      "0x1a2b3c;134117966456780000"));
  // The browser's own failure last: it closes the view that takes the requests.
  for (const char* other : {"4;7;0;utility", "4;8;3;utility", "6;3;5;GPU process;;;0;;;0;0", "0;9;-1;browser"})
    ASSERT_TRUE(sendProcessFailureText(c.pid, other));
  auto failures = [&] {
    std::vector<std::string> got;
    for (const auto& l : events())
      if (l.rfind("processFailed", 0) == 0) got.push_back(l);
    return got;
  };
  ASSERT_TRUE(waitFor([&] { return failures().size() == 5; }, 20000));
  const std::string crash =
      "processFailed kind=renderExited reason=crashed exitCode=-1073741819 process=renderer "
      "crashBucket=5f3c0a9e1b7d42c68e0f1a2b3c4d5e6f crashReportId=0c9d7e21-4b6a-4f0e-9a3d-2e8f5b1c7a64 "
      "exceptionCode=0xC0000005 faultingModule=msedge.dll faultingModuleVersion=142.0.3595.53 faultOffset=0x1A2B3C "
      "reportTime=2026-01-02T03:04:05.678Z";
  EXPECT_EQ(failures(), (std::vector<std::string>{
                            crash, "processFailed kind=utilityExited reason=normalExit exitCode=0 process=utility",
                            "processFailed kind=utilityExited reason=abnormalExit exitCode=3 process=utility",
                            // A report with nothing known in it is still a report.
                            "processFailed kind=gpuExited reason=crashed exitCode=5 process=\"GPU process\" crashBucket=\"\" "
                            "crashReportId=\"\" exceptionCode=0x00000000 faultingModule=\"\" faultingModuleVersion=\"\" "
                            "faultOffset=0x0 reportTime=unknown",
                            "processFailed kind=browserExited reason=integrityFailure exitCode=-1 process=browser"}));
  PostMessageW(w, WM_CLOSE, 0, 0);
  ASSERT_EQ(c.wait(), 0u);

  // Saved after the game has ended.
  const std::wstring zip = dir.file(L"later.zip");
  ASSERT_EQ(runDiagnostics(zip), 0u);
  const std::string system = readZip(zip)["system.txt"];
  EXPECT_TRUE(std::regex_search(system, std::regex(R"((^|\n)Runtime crash: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )" +
                                                   std::regex_replace(crash, std::regex(R"([.*+?^${}()|\[\]\\])"), R"(\$&)") +
                                                   "\r\n")))
      << system;
  EXPECT_EQ(std::count(system.begin(), system.end(), '\n') - std::count(system.begin(), system.end(), '\r'), 0);
  std::size_t lines = 0;
  for (std::size_t at = system.find("Runtime crash: "); at != std::string::npos; at = system.find("Runtime crash: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << "the failures that left a report, and only those";
}
