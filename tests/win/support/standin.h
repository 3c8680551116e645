#pragma once
// Driving and reading the stand-in WebView2 runtime (WebView2Loader.dll in the dev folder) from a test.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "WebView2.h"

#include "winproc.h"

namespace qmtest {

// The stand-in's log: one JSON object per call, in call order.
struct StandinLog {
  explicit StandinLog(std::wstring path);
  // Every complete line; a line that is not JSON fails the current test.
  std::vector<nlohmann::json> lines() const;
  // The lines whose "call" is name.
  std::vector<nlohmann::json> calls(std::string_view name) const;
  std::wstring path;
};

// The message-only window on which the stand-in in process pid takes web messages, or null
// when none appears within ms.
HWND findStandinMessageWindow(DWORD pid, DWORD ms = 10000);
// Sends a web message, as page script would post it, to the stand-in in process pid; true when
// it was taken. WebMessageReceived is raised afterwards, on the program's UI thread.
bool sendWebMessage(DWORD pid, std::string_view utf8);
// Asks the stand-in in process pid to raise ProcessFailed with kind, on the program's UI thread.
bool sendProcessFailure(DWORD pid, COREWEBVIEW2_PROCESS_FAILED_KIND kind);
// The same with what newer runtimes add: the reason, the exit code and the process's description.
bool sendProcessFailure(DWORD pid, COREWEBVIEW2_PROCESS_FAILED_KIND kind, COREWEBVIEW2_PROCESS_FAILED_REASON reason,
                        int exitCode, std::string_view description);
// The same as the request's own text ("kind;reason;exit code;description", then the crash
// report's fields when the runtime wrote one: see tests/standin/requests.h).
bool sendProcessFailureText(DWORD pid, std::string_view request);
// A frame of the page loads the address.
bool loadFrame(DWORD pid, std::string_view uri);

// What a test asks of the stand-in in process pid besides web messages; true when it was
// taken. Each takes effect later on the program's UI thread, after what was sent before it.
bool setPageSource(DWORD pid, std::string_view address);  // the document's address from now on
// The page asks for a new window: on the player's click, or by itself (userInitiated false).
bool requestNewWindow(DWORD pid, std::string_view uri, bool userInitiated = true);
bool setPageFullscreen(DWORD pid, bool on);               // an element enters or leaves fullscreen
// The page of origin shows a notification (silent: it asks for no sound), and later closes it.
bool sendNotification(DWORD pid, std::string_view origin, std::string_view title, std::string_view body,
                      std::string_view tag = "", bool silent = false);
bool closeNotification(DWORD pid, std::string_view tag);
// Content of origin asks for a permission of this kind.
bool requestPermission(DWORD pid, std::string_view origin, COREWEBVIEW2_PERMISSION_KIND kind);
// The player drops the file at path on the view.
bool dropFile(DWORD pid, std::string_view path);
bool setPageHung(DWORD pid, bool hung);     // the page's scripts never complete, until a new document
bool setCapturesHang(DWORD pid, bool hang);  // pictures of the view never complete

// The stand-in's view window inside the program's window, or null.
HWND standinView(HWND window);

// What holds under every seed: a window never had two views alive at once.
void expectOneViewPerWindow(const StandinLog& log);
// No browser, of this process or another, holds the profile of the user data folder (its
// lockfile can be opened for deletion).
bool profileFree(const std::wstring& userDataFolder);

// FNV-1a 64 of bytes as 16 lowercase hex digits: how the log identifies a NavigateToString text.
std::string fnv1a64Hex(std::string_view bytes);

// Environment for qmtest::start: the stand-in's mode ("present", "absent", "loader-broken",
// "environment-refuses", "environment-fails", "controller-fails", "controller-fails-once") and
// log file. Both WEBVIEW2_* variables are removed,
// so the log shows only what the program itself sets.
EnvChanges standinEnv(const std::wstring& logPath, const char* mode = "present");
// The program as a player starts it, beside the working stand-in: its data under localAppData,
// no start address or developer switch of the environment's.
EnvChanges programEnv(const std::wstring& localAppData, const std::wstring& logPath);

}  // namespace qmtest
