#include "standin.h"

#include <gtest/gtest.h>


#include "../../standin/fnv1a.h"
#include "../../standin/requests.h"
#include "text/utf.h"

namespace qmtest {
namespace {

// wchar_t is 16 bits on Windows, so the units are copied one by one and surrogate pairs survive.
std::wstring wide(std::string_view utf8) {
  std::u16string s = qm::toUtf16(utf8);
  return std::wstring(s.begin(), s.end());
}

}  // namespace

StandinLog::StandinLog(std::wstring p) : path(std::move(p)) {}

// Reads the whole file again at each call, so a test can poll it. A log that does not exist yet
// reads as empty text and gives no lines.
std::vector<nlohmann::json> StandinLog::lines() const {
  std::string text = readFileBytes(path);
  std::vector<nlohmann::json> out;
  // Only lines with their newline: the program may be writing the next one right now.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    // With the text "{}\n{" the first pass takes "{}", then start is 3, no newline is found and
    // the tail is left for a later call.
    std::string_view line(text.data() + start, end - start);
    // With exceptions off, a bad line comes back as a discarded value, so it is reported and the
    // lines after it are still read.
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_discarded()) ADD_FAILURE() << "stand-in log line is not JSON: " << line;
    else out.push_back(std::move(parsed));
  }
  return out;
}

// Every line has to be a JSON object, as value() throws on other types. An object without "call"
// compares as the empty string.
std::vector<nlohmann::json> StandinLog::calls(std::string_view name) const {
  std::vector<nlohmann::json> out;
  for (auto& line : lines())
    if (line.value("call", "") == name) out.push_back(line);
  return out;
}

HWND findStandinMessageWindow(DWORD pid, DWORD ms) {
  HWND found = nullptr;
  waitFor([&] {
    // Message-only windows are not top-level windows: EnumWindows does not list them.
    for (HWND w = nullptr; (w = FindWindowExW(HWND_MESSAGE, w, L"QuillmarshStandIn", nullptr));) {
      // Several processes can have a window of this class at once, so the owner's pid decides, not
      // the first match.
      DWORD owner = 0;
      GetWindowThreadProcessId(w, &owner);
      if (owner == pid) { found = w; return true; }
    }
    return false;
  }, ms);
  return found;
}

namespace {

// Blocks the caller: up to 10 seconds for the window to appear, then up to 10 more for its answer.
bool sendRequest(DWORD pid, standin::request kind, std::string_view utf8) {
  HWND target = findStandinMessageWindow(pid);
  if (!target) return false;
  std::wstring text = wide(utf8);
  // The size is in bytes and leaves out the terminator: "ab" is sent as 4 bytes.
  COPYDATASTRUCT data{kind, static_cast<DWORD>(text.size() * sizeof(wchar_t)), text.data()};
  DWORD_PTR taken = FALSE;
  // The message has to be sent, not posted: data and text are locals and must stay alive until the
  // receiver has answered.
  if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 10000, &taken))
    return false;
  return taken == TRUE;
}

}  // namespace

bool sendWebMessage(DWORD pid, std::string_view utf8) { return sendRequest(pid, standin::webMessage, utf8); }
bool sendProcessFailure(DWORD pid, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  return sendRequest(pid, standin::processFailed, std::to_string(static_cast<int>(kind)));
}
// Kind 1, reason 2, exit code 3 and description "x" become "1;2;3;x".
bool sendProcessFailure(DWORD pid, COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason,
                        int exitCode, std::string_view description) {
  return sendRequest(pid, standin::processFailed,
                     std::to_string(int(kind)) + ";" + std::to_string(int(reason)) + ";" + std::to_string(exitCode) +
                         ";" + std::string(description));
}
bool sendProcessFailureText(DWORD pid, std::string_view request) {
  return sendRequest(pid, standin::processFailed, request);
}
bool setPageSource(DWORD pid, std::string_view address) { return sendRequest(pid, standin::pageSource, address); }
// The request kind carries userInitiated; the text is the address alone.
bool requestNewWindow(DWORD pid, std::string_view uri, bool userInitiated) {
  return sendRequest(pid, userInitiated ? standin::newWindow : standin::unrequestedWindow, uri);
}
bool setPageFullscreen(DWORD pid, bool on) { return sendRequest(pid, standin::fullscreenElement, on ? "1" : "0"); }
bool sendNotification(DWORD pid, std::string_view origin, std::string_view title, std::string_view body,
                      std::string_view tag, bool silent) {
  // An empty tag still gets its tab, so a silent mark stays the fifth field: "o\tt\tb\t\t1". The
  // fields are not escaped and must hold no tabs themselves.
  std::string text = std::string(origin) + "\t" + std::string(title) + "\t" + std::string(body) + "\t" + std::string(tag);
  return sendRequest(pid, standin::notification, silent ? text + "\t1" : text);
}
bool closeNotification(DWORD pid, std::string_view tag) { return sendRequest(pid, standin::closeNotification, tag); }
bool requestPermission(DWORD pid, std::string_view origin, COREWEBVIEW2_PERMISSION_KIND kind) {
  return sendRequest(pid, standin::permission, std::string(origin) + "\t" + std::to_string(int(kind)));
}
bool dropFile(DWORD pid, std::string_view path) { return sendRequest(pid, standin::fileDropped, path); }
bool setPageHung(DWORD pid, bool hung) { return sendRequest(pid, standin::pageHangs, hung ? "1" : "0"); }
bool setCapturesHang(DWORD pid, bool hang) { return sendRequest(pid, standin::capturesHang, hang ? "1" : "0"); }

// Looks once, without waiting, and among direct children only. A null window would make the search
// run over the top-level windows instead.
HWND standinView(HWND window) { return FindWindowExW(window, nullptr, L"QuillmarshStandInView", nullptr); }

bool loadFrame(DWORD pid, std::string_view uri) { return sendRequest(pid, standin::frame, uri); }

void expectOneViewPerWindow(const StandinLog& log) {
  for (const auto& line : log.calls("twoViewsInOneWindow")) ADD_FAILURE() << "two views alive in one window: " << line.dump();
}

bool profileFree(const std::wstring& userDataFolder) {
  // Asking for DELETE access removes nothing; it only collides with a holder that does not share
  // deletion. A missing lockfile or folder counts as free.
  HANDLE f = CreateFileW((userDataFolder + L"\\EBWebView\\lockfile").c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_SHARING_VIOLATION;
  // The handle shares nothing, so while it is open a browser could not open the lockfile.
  CloseHandle(f);
  return true;
}

std::string fnv1a64Hex(std::string_view bytes) { return standin::fnv1a64Hex(bytes); }

EnvChanges standinEnv(const std::wstring& logPath, const char* mode) {
  return {{L"QM_STANDIN_LOG", logPath},
          {L"QM_STANDIN_MODE", wide(mode)},
          {L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", kUnset},
          {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", kUnset}};
}

EnvChanges programEnv(const std::wstring& localAppData, const std::wstring& logPath) {
  EnvChanges e = standinEnv(logPath);
  // standinEnv has just set the mode to "present"; this replaces that entry, so the variable is
  // removed.
  e[L"QM_STANDIN_MODE"] = kUnset;
  e[L"LOCALAPPDATA"] = localAppData;
  e[L"QUILLMARSH_APP_URL"] = kUnset;
  e[L"QUILLMARSH_DEVTOOLS"] = kUnset;
  return e;
}

}  // namespace qmtest
