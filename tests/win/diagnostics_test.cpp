// The program's log and crash dumps, through the real program over the stand-in runtime, with
// a profile folder whose name is not ASCII.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbghelp.h>

#include <algorithm>
#include <regex>

#include "ground/identity.h"
#include "text/utf.h"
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
                                                     data)))
        << last[0];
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
  const DWORD status = c.wait(60000);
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

}  // namespace
