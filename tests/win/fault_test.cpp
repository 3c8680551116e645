// Faults from outside: a preferences writer killed at random moments, ten starts at once, and
// the real program started over damaged preference files.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "shell/prefs.h"
#include "shell/shell.h"
#include "shell_support.h"
#include "standin.h"
#include "text/utf.h"
#include "winproc.h"

using namespace qmtest;

namespace {

constexpr wchar_t kWindowClass[] = L"QuillmarshWindow";
constexpr wchar_t kWriterVariable[] = L"QM_PREFS_WRITER";
constexpr wchar_t kWritesVariable[] = L"QM_PREFS_WRITES";

// The old contents and the two new ones the writer alternates between; their lengths differ,
// so a cut-short file can never pass for one of them.
const qm::shellPrefs& oldPrefs() {
  static const qm::shellPrefs p{qm::rect{1, 2, 3, 4}, false, false};
  return p;
}
const qm::shellPrefs& newPrefs(unsigned i) {
  static const qm::shellPrefs p[] = {{qm::rect{-1530, 740, 1910, 1020}, true, true}, {std::nullopt, true, false}};
  return p[i % 2];
}

// The writer: this program started with QM_PREFS_WRITER naming a file writes it with the
// program's own code over and over, from before main: until it is killed, or QM_PREFS_WRITES
// times, ending with the number of writes that failed as its exit status.
[[maybe_unused]] const bool writer = [] {
  wchar_t path[MAX_PATH], writes[16];
  const DWORD n = GetEnvironmentVariableW(kWriterVariable, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  const std::string target = qm::toUtf8(std::u16string(path, path + n));
  const unsigned count = GetEnvironmentVariableW(kWritesVariable, writes, 16) ? unsigned(_wtoi(writes)) : 0;
  unsigned failed = 0;
  for (unsigned i = 0; count == 0 || i < count; ++i) failed += !qm::writePrefsFile(target, newPrefs(i));
  ExitProcess(failed);
}();

// The temporary files that writers left beside the file.
int tempFilesBeside(const std::wstring& file) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((file + L".*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int n = 1;
  while (FindNextFileW(search, &found)) ++n;
  FindClose(search);
  return n;
}

std::string utf8(const std::wstring& s) { return qm::toUtf8(std::u16string(s.begin(), s.end())); }

// Once the program has loaded its first page and answers a message, its start-up (fullscreen
// included) is over.
bool startedUp(HWND w, const std::wstring& log) {
  const StandinLog standin(log);
  return waitFor([&] { return !standin.calls("NavigateToString").empty() || !standin.calls("Navigate").empty(); },
                 30000) &&
         SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 10000, nullptr) != 0;
}

}  // namespace

TEST(KilledWriter, WindowJsonIsAlwaysTheOldOrTheNewFile) {
  TempDir dir;
  const std::wstring file = dir.file(L"window.json");
  const std::string oldBytes = qm::encodePrefs(oldPrefs());
  const std::string newBytes[] = {qm::encodePrefs(newPrefs(0)), qm::encodePrefs(newPrefs(1))};
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> pause(0, 15);
  int keptOld = 0, keptNew = 0, tempLeft = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The previous writer may have died between making its temporary file and renaming it:
    // writing must still work.
    ASSERT_TRUE(qm::writePrefsFile(utf8(file), oldPrefs()));
    Child w = start(selfExe(), {}, {{kWriterVariable, file}});
    ASSERT_TRUE(w.process) << "error " << GetLastError();
    ASSERT_TRUE(waitFor([&] { return tempFilesBeside(file) > 0 || readFileBytes(file) != oldBytes; }))
        << "the writer never started writing";
    Sleep(pause(rng));
    w.kill();

    const std::string bytes = readFileBytes(file);
    const qm::shellPrefs read = qm::decodePrefs(bytes);
    if (bytes == oldBytes) {
      EXPECT_EQ(read, oldPrefs());
      ++keptOld;
    } else {
      ASSERT_TRUE(bytes == newBytes[0] || bytes == newBytes[1]) << "window.json is [" << bytes << "]";
      EXPECT_TRUE(read == newPrefs(0) || read == newPrefs(1));
      ++keptNew;
    }
    tempLeft = tempFilesBeside(file);
  }
  std::printf("200 kills: %d left the old file, %d a new one; %d temporary files were left behind\n", keptOld,
              keptNew, tempLeft);
}

TEST(TwoWriters, NeitherClobbersTheOthersTemporaryFileNorLeavesABrokenFile) {
  TempDir dir;
  const std::wstring file = dir.file(L"window.json");
  const std::string valid[] = {qm::encodePrefs(newPrefs(0)), qm::encodePrefs(newPrefs(1))};
  Child writers[2];
  for (Child& w : writers) {
    w = start(selfExe(), {}, {{kWriterVariable, file}, {kWritesVariable, L"400"}});
    ASSERT_TRUE(w.process) << "error " << GetLastError();
  }
  int reads = 0;
  while (writers[0].wait(0) == STILL_ACTIVE || writers[1].wait(0) == STILL_ACTIVE) {
    const std::string bytes = readFileBytes(file);
    ASSERT_TRUE(bytes.empty() || bytes == valid[0] || bytes == valid[1]) << "window.json is [" << bytes << "]";
    ++reads;
    Sleep(2);
  }
  EXPECT_EQ(writers[0].wait(), 0u) << "writes of the first copy that failed";
  EXPECT_EQ(writers[1].wait(), 0u) << "writes of the second copy that failed";
  const std::string last = readFileBytes(file);
  EXPECT_TRUE(last == valid[0] || last == valid[1]) << "window.json is [" << last << "]";
  EXPECT_EQ(tempFilesBeside(file), 0);
  std::printf("%d reads while two copies wrote 400 times each\n", reads);
}

TEST(PreferencesFile, OnlyAFileWithinTheSizeBoundIsReadAndNothingElseIsReplaced) {
  TempDir dir;
  const std::wstring file = dir.file(L"window.json");
  const qm::shellPrefs full{std::nullopt, false, true};
  auto padded = [](std::size_t size) {  // valid JSON of exactly that many bytes
    std::string text = R"({"full":true,"pad":")";
    return text + std::string(size - text.size() - 2, 'a') + "\"}";
  };
  writeBytes(file, padded(qm::maxPrefsFileSize));
  EXPECT_EQ(qm::readPrefsFile(utf8(file)), full) << "a file of exactly the bound";
  writeBytes(file, padded(qm::maxPrefsFileSize + 1));
  EXPECT_EQ(qm::readPrefsFile(utf8(file)), qm::shellPrefs{}) << "one byte more";
  ASSERT_TRUE(DeleteFileW(file.c_str()));

  // A folder in the file's place: defaults, and a write that fails and leaves nothing behind.
  // (Links cannot be made here: Wine 8 reports success for CreateSymbolicLinkW and makes none.)
  ASSERT_TRUE(CreateDirectoryW(file.c_str(), nullptr));
  writeBytes(file + L"\\window.json", R"({"full":true})");
  EXPECT_EQ(qm::readPrefsFile(utf8(file)), qm::shellPrefs{});
  EXPECT_FALSE(qm::writePrefsFile(utf8(file), full));
  EXPECT_EQ(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_DIRECTORY, DWORD(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(tempFilesBeside(file), 0);
}

TEST(TenStarts, OneWindowAndEveryOtherStartEndsWithStatusZero) {
  TempDir dir;
  std::vector<Child> starts;
  std::vector<std::wstring> logs;
  for (int i = 0; i < 10; ++i) {
    logs.push_back(dir.file(L"start" + std::to_wstring(i) + L".log"));
    starts.push_back(start(devExe(), {}, programEnv(dir.path, logs.back())));
    ASSERT_TRUE(starts.back().process);
  }
  auto running = [&] {
    int n = 0;
    for (Child& c : starts) n += c.wait(0) == STILL_ACTIVE;
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return running() <= 1; }, 60000)) << running() << " instances still run";
  ASSERT_EQ(running(), 1);

  Child* first = nullptr;
  int windows = 0, passedGuard = 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (starts[i].wait(0) == STILL_ACTIVE) first = &starts[i];
    else EXPECT_EQ(starts[i].wait(0), 0u) << "start " << i;
    passedGuard += fileExists(logs[i]);
  }
  HWND w = waitForWindow(first->pid, kWindowClass);
  ASSERT_TRUE(w);
  for (Child& c : starts) windows += int(windowsOf(c.pid, kWindowClass).size());
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(passedGuard, 1) << "only one start may reach the runtime";
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(first->wait(), 0u);
}

TEST(DamagedPreferences, TheProgramStartsWithTheDefaults) {
  std::string binary = "{\"full\":true}";
  binary += '\0';  // a reader that stopped at the NUL would take the valid text before it
  for (int i = 0; i < 4096; ++i) binary += char((i * 7919 + 13) & 0xFF);
  // Deep nesting, far past what a recursive reader could take on a thread's stack.
  const std::string nested = "{\"full\":true,\"x\":" + std::string(4 << 20, '[');
  const std::string longString = "{\"full\":true,\"pad\":\"" + std::string(48 << 20, 'a');
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string_view(R"({"full":true})")) utf16 += {c, '\0'};
  struct Case {
    const char* name;
    std::string bytes;
    bool full;  // what the program must start in
  };
  const Case cases[] = {
      {"valid, as a control", R"({"full":true})", true},
      {"truncated", R"({"full":true,"tipShown":tr)", false},
      {"binary after a valid text", binary, false},
      {"deeply nested", nested, false},
      {"huge", longString, false},
      {"not UTF-8", "{\"full\":true,\"x\":\"\xC0\xAF\xFF\"}", false},
      {"UTF-16", utf16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::wstring data = dir.path + L"\\PelmarGames\\Quillmarsh";
    CreateDirectoryW((dir.path + L"\\PelmarGames").c_str(), nullptr);
    CreateDirectoryW(data.c_str(), nullptr);
    writeBytes(data + L"\\window.json", c.bytes);
    const std::wstring log = dir.file(L"standin.log");
    Child p = start(devExe(), {}, programEnv(dir.path, log));
    HWND w = waitForWindow(p.pid, kWindowClass, 30000);
    ASSERT_TRUE(w) << "no window; exit status " << p.wait(0);
    ASSERT_TRUE(startedUp(w, log));
    const bool full = (GetWindowLongPtrW(w, GWL_STYLE) & WS_CAPTION) == 0;
    EXPECT_EQ(full, c.full);
    if (!c.full) {
      EXPECT_TRUE(IsZoomed(w));
    }
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(p.wait(), 0u);
  }
}
