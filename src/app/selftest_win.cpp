/*
 * Drives the window and its web view through a fixed set of checks from a worker thread, while the
 * UI thread stays free to run the view. start binds the page's reporting function, serves the test
 * page and starts the worker; run then sends scripts, keys and clicks, and polls for the notes,
 * opened addresses and window changes that follow. Scripts and probes reach the view through onUi,
 * and the callbacks record their results under lock_. run writes the report before it asks the
 * window to close; finish joins the worker, and the destructor then removes the temporary folder.
 */
#include "app/selftest_win.h"

#include <winioctl.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "app/diagnostics_win.h"
#include "ground/dpi_win.h"
#include "ground/fs.h"
#include "ground/handle_win.h"
#include "ground/identity.h"
#include "shell/shell.h"
#include "text/embedded.h"
#include "text/jsquote.h"
#include "text/utf.h"
#include "webview/host.h"

QM_EMBEDDED_FILE(qm_selftest_html);

namespace qm {
namespace {

// The request handler compares only this beginning, so the page with a query behind it, such as
// ?popup, is still served and still counts as the test page.
const std::string kPage = "https://" + std::string(gameHost) + "/selftest/";
// The .invalid ending is reserved and resolves nowhere, so a page of this origin can come only
// from the request handler in start.
constexpr std::string_view kOtherOrigin = "https://selftest.invalid/";
// The limit for a page load, used for the first one and again after a process was ended; a wait
// stops as soon as its event shows.
constexpr DWORD kPageWaitMs = 20000;
// The report's checks, in their fixed order.
constexpr const char* kNames[] = {"system",          "initScript",         "bridge",         "keysAndFocus", "popups",
                                  "processFailures", "browserFeaturesOff", "pageFullscreen", "startup",
                                  "linkRemoval"};
// Without ICoreWebView2_22 the request filter serves the top document and frames of its own
// origin only: the test page's frame of another origin never arrives.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2_22
constexpr const char* kNoFrameFilter =
    "the runtime's request filter serves only the top document and frames of its own origin (no ICoreWebView2_22), "
    "so the frame of another origin this check needs never loads";

// Formats into a fixed buffer. vsnprintf returns the length it wanted, not what it stored, hence
// the min: a text of 5000 characters comes back as its first 4095. A format error gives an empty
// string.
[[gnu::format(printf, 1, 2)]] std::string fmt(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return std::string(text, n < 0 ? 0 : std::min<std::size_t>(std::size_t(n), sizeof text - 1));
}
const char* b(bool v) { return v ? "true" : "false"; }

// The reason is dropped on a pass, while the measured detail is kept either way.
checkResult verdict(const char* name, bool ok, const char* reason, std::string detail) {
  return {name, ok ? checkResult::outcome::pass : checkResult::outcome::fail, ok ? "" : reason, std::move(detail)};
}

// A FILETIME counts steps of 100 ns from 1601, so 10000 of them make a millisecond, and the
// constant is the milliseconds from 1601 to 1970. For example 116444736010000000 / 10000 is
// 11644473601000, which gives 1000: one second into 1970.
long long unixMs(FILETIME t) {
  return static_cast<long long>((ULARGE_INTEGER{{t.dwLowDateTime, t.dwHighDateTime}}.QuadPart) / 10000 - 11644473600000ULL);
}
long long processStartUnixMs() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return unixMs(created);
}

// Tests first and looks at the clock afterwards, so the condition is tried at least once even with
// a limit of 0. A condition that needs lock_ must take it inside itself, as those here do, so that
// it is free during the Sleep and the callbacks can get in.
template <class P> bool waitFor(P done, DWORD ms) {
  for (ULONGLONG end = GetTickCount64() + ms;; Sleep(50)) {
    if (done()) return true;
    if (GetTickCount64() > end) return false;
  }
}

// What a person sees of the window: whether it fills its monitor without a frame, whether it
// stays on top.
struct windowState {
  RECT rect{};
  bool filling = false, topmost = false;
};
windowState stateOf(HWND w) {
  windowState s;
  GetWindowRect(w, &s.rect);
  MONITORINFO mi{sizeof mi};
  GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi);
  // Both halves are needed: the rectangle must equal the whole monitor, not just its work area,
  // and a window that still has a caption does not count even at that size.
  s.filling = EqualRect(&s.rect, &mi.rcMonitor) && !(GetWindowLongPtrW(w, GWL_STYLE) & WS_CAPTION);
  s.topmost = GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST;
  return s;
}
std::string rectText(const RECT& r) { return fmt("[%ld,%ld,%ld,%ld]", r.left, r.top, r.right, r.bottom); }

// Keys as a player presses them: down in order, up in reverse.
void pressKeys(std::initializer_list<WORD> keys) {
  // Room for four keys, since each takes one entry for down and one for up. Ctrl+Shift+M uses six:
  // Ctrl, Shift, M down, then M, Shift, Ctrl up.
  INPUT in[8] = {};
  UINT n = 0;
  for (WORD k : keys) in[n].type = INPUT_KEYBOARD, in[n++].ki.wVk = k;
  for (auto k = std::rbegin(keys); k != std::rend(keys); ++k)
    in[n].type = INPUT_KEYBOARD, in[n].ki.wVk = *k, in[n++].ki.dwFlags = KEYEVENTF_KEYUP;
  // One call for the whole chord, so that other input cannot come between its keys and leave a
  // modifier held at the wrong moment.
  SendInput(n, in, sizeof(INPUT));
}
void clickAt(POINT p) {
  // The button events below carry no position and land where the pointer is, so it has to be moved
  // first.
  SetCursorPos(p.x, p.y);
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, in, sizeof(INPUT));
}
POINT clientCentre(HWND w) {
  RECT r;
  GetClientRect(w, &r);
  // A client rectangle starts at 0,0, so right and bottom are its width and height; the point
  // becomes a screen position only with ClientToScreen.
  POINT p{r.right / 2, r.bottom / 2};
  ClientToScreen(w, &p);
  return p;
}

// Visible windows, top-level and inside the game window, for "no window appeared".
std::vector<HWND> visibleWindows(HWND game) {
  std::vector<HWND> found;
  auto add = [](HWND w, LPARAM out) -> BOOL {
    if (IsWindowVisible(w)) reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
    // TRUE keeps the enumeration going; FALSE would end it at this window.
    return TRUE;
  };
  EnumWindows(add, reinterpret_cast<LPARAM>(&found));
  // EnumWindows gives top-level windows only, so a bar that opens inside the game window would be
  // missed without this second pass.
  EnumChildWindows(game, add, reinterpret_cast<LPARAM>(&found));
  return found;
}

// A junction at link standing for target, as a player makes one to keep a folder on another
// drive: a mount point reparse point on an empty folder. 0, or the system's error.
DWORD makeJunction(const std::wstring& link, const std::wstring& target) {
  // This fails when the name is already taken, so a folder that was there before is never turned
  // into a junction.
  if (!CreateDirectoryW(link.c_str(), nullptr)) return GetLastError();
  // A folder can be opened as a handle only with the backup flag; the other flag opens the folder
  // itself and not what a reparse point on it leads to.
  const uniqueFile folder(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) return GetLastError();
  const std::wstring substitute = L"\\??\\" + target;
  // The mount point's layout: tag, data length, reserved, then the two names' offsets and lengths
  // in bytes and both names, each ending in a NUL.
  std::vector<WORD> data = {0, 0, 0, 0, 0, 0, WORD(substitute.size() * 2), WORD((substitute.size() + 1) * 2), WORD(target.size() * 2)};
  data.insert(data.end(), substitute.begin(), substitute.end());
  data.push_back(0);
  data.insert(data.end(), target.begin(), target.end());
  data.push_back(0);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(data.data(), &tag, sizeof tag);
  data[2] = WORD((data.size() - 4) * 2);
  DWORD n = 0;
  return DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, data.data(), DWORD(data.size() * 2), nullptr, 0, &n, nullptr)
             ? 0
             : GetLastError();
}

// TerminateProcess only starts the ending, so SYNCHRONIZE is asked for as well and the process is
// waited for. True means it was gone within 5 seconds; a process that cannot be opened gives
// false.
bool endProcess(DWORD pid) {
  HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (!p) return false;
  const bool ended = TerminateProcess(p, 1) && WaitForSingleObject(p, 5000) == WAIT_OBJECT_0;
  CloseHandle(p);
  return ended;
}

}  // namespace

selfTest::selfTest(std::string reportPath, bool breakKeys)
    : report_(std::move(reportPath)),
      // A new folder of its own: a folder someone made in advance at a name they could predict
      // (with a profile or files of theirs in it) is never used.
      data_(makePrivateTempFolder(std::string(tempFolderPrefix) + "selftest-")),
      breakKeys_(breakKeys) {}

// Last of all, once the log has closed: the browser's processes let go of the folder shortly
// after the view has closed.
selfTest::~selfTest() {
  // The worker uses this object's members and the folder, so it must have ended before either
  // goes.
  finish();
  if (!data_.empty()) {
    const std::wstring folder = toWide(data_);
    // One removal may meet files that are still in use, so it is repeated until the folder is gone
    // or 10 seconds have passed.
    waitFor([&] {
      removeTree(folder);
      return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
    }, 10000);
  }
  if (instance_) CloseHandle(instance_);
}

bool selfTest::ownInstance() {
  // CreateMutexW gives a valid handle for an existing mutex too, and only the last error tells the
  // cases apart; it is cleared so that an older value is not taken for this call's. The handle
  // stays open until the destructor, which keeps the name taken for the whole run.
  SetLastError(0);
  instance_ = CreateMutexW(nullptr, FALSE, u16(selfTestMutexName));
  return instance_ && GetLastError() != ERROR_ALREADY_EXISTS;
}

long long selfTest::sinceStart() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return unixMs(now) - processStartUnixMs();
}

// Writes a full report when the checks cannot run at all: each is listed as skipped with the same
// reason.
int selfTest::endWithout(const std::string& reason) {
  std::vector<checkResult> checks;
  for (const char* name : kNames) checks.push_back({name, checkResult::outcome::skipped, reason});
  // Skipped checks alone would give status 0, so the first is turned into a failure and the status
  // becomes 1.
  checks[0] = verdict(kNames[0], false, reason.c_str(), "{}");
  write(checks);
  return status_;
}

// Takes down an address handed to the opener; waitOpened looks for an expected one, and popupCheck
// looks at whether the list grew.
void selfTest::opened(std::string_view address) {
  std::lock_guard<std::mutex> hold(lock_);
  opened_.emplace_back(address);
}

void selfTest::start(view& v, appShell& shell, HWND hwnd) {
  view_ = &v;
  shell_ = &shell;
  hwnd_ = hwnd;
  // qmSelfTest(name, "pass" or "fail", detail as JSON): the test page's reports.
  v.bindFunction("qmSelfTest", binding{3, false, [this](const std::vector<jsonValue>& params) -> callResult {
                   std::string error, text[3];
                   for (int i = 0; i < 3; ++i) {
                     // All three texts are read before anything is stored, so a call with a wrong
                     // parameter is answered with an error and leaves no half-filled note.
                     std::optional<std::string> p = stringParam(params[std::size_t(i)], error);
                     if (!p) return {nullptr, error};
                     text[i] = std::move(*p);
                   }
                   std::lock_guard<std::mutex> hold(lock_);
                   notes_.push_back({std::move(text[0]), std::move(text[1]), std::move(text[2])});
                   return {};
                 }});
  // The test page, as the game site and as the frame of another origin; nothing else exists.
  v.serveRequests({"https://" + std::string(gameHost) + "/", std::string(kOtherOrigin)},
                  [this](std::string_view uri) -> std::optional<std::string> {
                    const bool page = uri.starts_with(kPage);
                    if (!page && !uri.starts_with(std::string(kOtherOrigin) + "frame")) return std::nullopt;
                    std::lock_guard<std::mutex> hold(lock_);
                    // Adds 1 for the test page and 0 for the frame of the other origin, so waits
                    // on this counter are not met by the frame's load.
                    served_ += page;
                    return std::string(embeddedText(qm_selftest_html, qm_selftest_html_size));
                  });
  // The binding and the request handler are in place before this, so the first page finds both.
  v.navigateTo(kPage);
  // The checks wait for things that happen on the UI thread; run there, they would hold up the
  // very work they wait for.
  worker_ = CreateThread(nullptr, 0, [](void* self) -> DWORD {
    static_cast<selfTest*>(self)->run();
    return 0;
  }, this, 0, nullptr);
}

// Runs f on the UI thread and waits for it to end, so it must not be called from that thread,
// which would wait for itself. False means the window is gone or 10 seconds passed.
bool selfTest::onUi(std::function<void()> f) {
  if (!IsWindow(hwnd_)) return false;  // closed meanwhile: nothing runs there any more
  // Shared with the dispatched function, so the flag still exists if that function runs after this
  // wait has given up.
  auto done = std::make_shared<std::atomic<bool>>(false);
  view_->dispatchToUi([f = std::move(f), done] {
    f();
    *done = true;
  });
  return waitFor([&] { return done->load(); }, 10000);
}

runtimeProbe selfTest::probe() {
  runtimeProbe p;
  // When the window is already gone nothing is filled in, and the caller gets a default-made
  // probe.
  onUi([&] { p = view_->probe(); });
  return p;
}

// The script's result as JSON; "" when it did not run.
std::string selfTest::script(const std::string& js) {
  auto answer = std::make_shared<std::string>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  onUi([this, &js, answer, done] {
    view_->runScript(js, [answer, done](std::string result) {
      *answer = std::move(result);
      *done = true;
    });
  });
  // onUi returns once the script has been handed over; its result comes later through the callback
  // and needs a wait of its own.
  waitFor([&] { return done->load(); }, 10000);
  return done->load() ? *answer : std::string();
}

// Taken before an action and passed to waitNote as since, so that a note of the same name from an
// earlier step is not taken for the answer. Marking after the action could miss a quick one.
size_t selfTest::mark() { return count(notes_.size()); }

size_t selfTest::count(const size_t& counter) {
  std::lock_guard<std::mutex> hold(lock_);
  return counter;
}

// Finds the first note of this name at index since or later. out is written only on success, so
// after a timeout the caller's note keeps its starting values.
bool selfTest::waitNote(const char* name, size_t since, DWORD ms, note* out) {
  return waitFor([&] {
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = since; i < notes_.size(); ++i)
      if (notes_[i].name == name) {
        if (out) *out = notes_[i];
        return true;
      }
    return false;
  }, ms);
}

// Searches the whole list without a mark, so an address opened before the call counts too; each
// expected address should therefore belong to one step only.
bool selfTest::waitOpened(const char* address) {
  return waitFor([&] {
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::string& a : opened_)
      if (a == address) return true;
    return false;
  }, 3000);
}

void selfTest::run() {
  // A runtime that runs page scripts answers 42; the stand-in, which runs none, answers null.
  waitFor([this] { return count(served_) > 0; }, kPageWaitMs);
  const std::string answer = script("6*7");
  scripts_ = answer == "42";
  noScripts_ = fmt("the runtime runs no page scripts (a script of 6*7 gave %s), so what the test page measures cannot be seen",
                   answer.empty() ? "nothing" : answer.c_str());
  note ready;
  // Starts at note 0 because the page may have reported before the worker got here.
  if (scripts_ && waitNote("ready", 0, kPageWaitMs, &ready)) {
    const size_t at = ready.detail.find("\"at\":");
    // The 5 steps over the characters of "at": to the number, where atoll stops at the first
    // character that is not a digit. With an at of 1700000000500 and a process started at
    // 1700000000000 the result is 500.
    if (at != std::string::npos) firstScriptMs_ = std::atoll(ready.detail.c_str() + at + 5) - processStartUnixMs();
  }
  // The checks click and move the pointer; it goes back where the person running them left it
  // (a menu opened later under a stray pointer would pick the item beneath it).
  POINT pointer{};
  const bool hadPointer = GetCursorPos(&pointer);
  // Results are placed by their position in kNames, while the checks run in another order: those
  // that need the first page come before the pop-up replaces it, and ending the processes comes
  // later still.
  std::vector<checkResult> checks(std::size(kNames));
  checks[0] = systemCheck();
  checks[8] = startupCheck();
  checks[3] = keysCheck();
  checks[6] = featuresCheck();
  if (scripts_) {
    checks[1] = initCheck();
    checks[2] = bridgeCheck();
    checks[7] = pageFullscreenCheck();
  }
  // The pop-up comes from the frame of another origin (the page is replaced from here).
  const bool frames = probe().filtersFrames;
  if (!frames) checks[4] = {kNames[4], checkResult::outcome::skipped, kNoFrameFilter};
  else if (scripts_) checks[4] = popupCheck();
  checks[5] = processCheck();  // last of the view's: the view is made again
  checks[9] = linkCheck();
  if (hadPointer) SetCursorPos(pointer.x, pointer.y);
  // A check that was never run has left its entry without a name; a missing script engine is the
  // one case that does so, hence the shared reason.
  for (size_t i = 0; i < checks.size(); ++i)
    if (checks[i].name.empty()) checks[i] = {kNames[i], checkResult::outcome::skipped, noScripts_};
  write(checks);
  // Posted after the report is written, and not sent: the worker can end without waiting for the
  // window to handle the message, which matters to a finish that waits for the worker.
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

checkResult selfTest::systemCheck() {
  const windowsVersion windows = currentWindowsVersion();
  const unsigned dpi = windowDpi(hwnd_);
  const runtimeProbe probed = probe();
  const std::string& version = probed.version;
  std::string monitors;
  // The callback has no captures, as a Windows callback must be a plain function pointer, so the
  // text travels through the LPARAM. The calls come before EnumDisplayMonitors returns, while the
  // local string still exists.
  EnumDisplayMonitors(nullptr, nullptr, [](HMONITOR m, HDC, LPRECT, LPARAM out) -> BOOL {
    MONITORINFO mi{sizeof mi};
    GetMonitorInfoW(m, &mi);
    auto& text = *reinterpret_cast<std::string*>(out);
    text += fmt("%s{\"rect\":%s,\"workArea\":%s,\"primary\":%s}", text.empty() ? "" : ",", rectText(mi.rcMonitor).c_str(),
                rectText(mi.rcWork).c_str(), b(mi.dwFlags & MONITORINFOF_PRIMARY));
    return TRUE;
  }, reinterpret_cast<LPARAM>(&monitors));
  // 96 DPI is 100% scaling; a lower value, an empty version or no monitor at all means that the
  // readings failed.
  return verdict(kNames[0], !version.empty() && dpi >= 96 && !monitors.empty(), "the runtime or the displays could not be read",
                 fmt("{\"runtimeVersion\":%s,\"windowsVersion\":%s,\"windowsBuild\":%s,\"dpi\":%u,\"monitors\":[%s],"
                     "\"requestFilter\":\"%s\"}",
                     jsonText(version).c_str(), jsonText(windows.version).c_str(), jsonText(windows.build).c_str(), dpi,
                     monitors.c_str(), probed.filtersFrames ? "allFrames" : "topAndSameOriginFrames"));
}

checkResult selfTest::initCheck() {
  const size_t since = mark();
  script(fmt("selfTest.init(%s,%s,%s)", jsQuote(appVersion).c_str(), jsQuote(appEdition).c_str(), jsQuote(uaTag).c_str()));
  note n;
  const bool reported = waitNote("init", since, 5000, &n) && n.outcome == "pass";
  // Both addresses are waited for whatever the first gave, so the report shows which of the two
  // routes failed.
  const bool link = waitOpened("https://example.invalid/link"), open = waitOpened("https://example.invalid/open");
  return verdict(kNames[1], reported && link && open, "a global, the user-agent tag or the routing of outside addresses is wrong",
                 fmt("{\"page\":%s,\"linkToOpener\":%s,\"windowOpenToOpener\":%s}", n.detail.c_str(), b(link), b(open)));
}

// Each promise settles after the window has switched: the window is read as the page's report
// of the settlement arrives.
bool selfTest::bridgeCall(const char* name, bool filling, bool topmost, std::string& detail) {
  const size_t since = mark();
  script(fmt("selfTest.call('%s')", name));
  note n;
  const bool settled = waitNote(name, since, 5000, &n) && n.outcome == "pass";
  // Read once, without polling: a window that switches only after the promise settled must be
  // caught as a failure.
  const windowState s = stateOf(hwnd_);
  // The caller starts detail with "[", so a length above 1 means that an entry is already there
  // and a comma is due.
  detail += fmt("%s{\"call\":\"%s\",\"page\":%s,\"window\":%s,\"filling\":%s,\"topmost\":%s}", detail.size() > 1 ? "," : "",
                name, n.detail.c_str(), rectText(s.rect).c_str(), b(s.filling), b(s.topmost));
  return settled && s.filling == filling && s.topmost == topmost;
}

checkResult selfTest::bridgeCheck() {
  std::string calls = "[";
  // & and not &&, so a failed call does not stop the others and the report holds an entry for all
  // four.
  bool ok = bridgeCall("qmFullscreen", true, false, calls) & bridgeCall("qmFullscreen", false, false, calls) &
            bridgeCall("qmMini", false, true, calls) & bridgeCall("qmMini", false, false, calls);
  size_t since = mark();
  script("selfTest.wrong()");
  note wrong, frame;
  // ok stands last so that the wait happens even when an earlier call has failed; the note is
  // needed for the report.
  ok = waitNote("wrong", since, 5000, &wrong) && wrong.outcome == "pass" && ok;
  // The rectangle is compared across the frame's attempt: a native call that got through and moved
  // or resized the window shows here, whatever the page reports.
  const RECT before = stateOf(hwnd_).rect;
  if (probe().filtersFrames) {
    since = mark();
    script("selfTest.frame('probe')");
    ok = waitNote("frame", since, 8000, &frame) && frame.outcome == "pass" && ok;
  } else {
    frame.detail = jsonText(kNoFrameFilter);  // not tried: the frame never loads
  }
  const RECT after = stateOf(hwnd_).rect;
  return verdict(kNames[2], ok && EqualRect(&before, &after),
                 "a call did not settle after the switch, a wrong call was not rejected, or a frame reached the native functions",
                 fmt("{\"calls\":%s],\"wrongCall\":%s,\"otherOriginFrame\":%s}", calls.c_str(), wrong.detail.c_str(),
                     frame.detail.c_str()));
}

checkResult selfTest::keysCheck() {
  onUi([this] { SetForegroundWindow(hwnd_); });
  // Windows may refuse to bring a window to the front and the change is not immediate, so the
  // result is polled for and not assumed.
  const bool active = waitFor([this] { return GetForegroundWindow() == hwnd_; }, 2000);
  GUITHREADINFO gui{sizeof gui};
  // GetFocus would tell only about the worker's own thread; this asks the thread that owns the
  // window.
  GetGUIThreadInfo(GetWindowThreadProcessId(hwnd_, nullptr), &gui);
  // IsChild is false for the window itself, so focus that stayed on the frame and never reached
  // the view counts as a failure.
  const bool focused = gui.hwndFocus && IsChild(hwnd_, gui.hwndFocus);
  std::string steps;
  bool ok = active && focused;
  // One press toggles on, the next off again; each must show in the window within 3 seconds.
  auto toggles = [&](const char* name, std::initializer_list<WORD> keys, bool topmost, bool send) {
    auto on = [&] { const windowState s = stateOf(hwnd_); return topmost ? s.topmost : s.filling; };
    if (send) pressKeys(keys);
    bool done = waitFor(on, 3000);
    if (done) pressKeys(keys);  // a key that did nothing leaves nothing to undo
    // The && skips this wait when the first press did nothing, since the window is then already
    // off and the test would pass without a key.
    done = done && waitFor([&] { return !on(); }, 3000);
    steps += fmt("%s\"%s\":%s", steps.empty() ? "" : ",", name, b(done));
    ok = ok && done;
  };
  // With breakKeys_ the first press is left out: the wait for filling runs its 3 seconds, no
  // second press follows, and the check reports a failure.
  toggles("F11", {VK_F11}, false, !breakKeys_);
  toggles("Alt+Enter", {VK_MENU, VK_RETURN}, false, true);
  toggles("Ctrl+Shift+M", {VK_CONTROL, VK_SHIFT, 'M'}, true, true);
  RECT r;
  GetWindowRect(hwnd_, &r);
  // Aims at the middle of the caption: with a top of 100, a frame of 4 and a caption of 24 the
  // click lands at 100 + 4 + 12 = 116. F11 must still work after a click there.
  clickAt({(r.left + r.right) / 2, std::max(r.top, 0L) + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2});
  Sleep(300);
  toggles("F11 after a caption click", {VK_F11}, false, true);
  return verdict(kNames[3], ok, "the window was not active, the view had no focus, or a key did not toggle",
                 fmt("{\"activated\":%s,\"focusInView\":%s,\"toggled\":{%s}}", b(active), b(focused), steps.c_str()));
}

checkResult selfTest::popupCheck() {
  const size_t opened = count(opened_.size()), windows = visibleWindows(hwnd_).size();
  size_t since = mark();
  script("selfTest.frame('timer')");
  // That nothing happens cannot be polled for, so the timer gets a fixed two seconds to open
  // something before the windows and notes are looked at.
  Sleep(2000);
  const bool timerNothing = !waitNote("ready", since, 0) && visibleWindows(hwnd_).size() == windows;
  // Marked afresh, so that only a page loaded by the click below can answer.
  since = mark();
  onUi([this] { SetForegroundWindow(hwnd_); });
  clickAt(clientCentre(hwnd_));  // on the frame, whose click opens a window on the game site
  note n;
  // The pop-up's page loads in this view and reports ready like the first one; the ?popup in its
  // detail tells it from a plain reload.
  const bool stayed = waitNote("ready", since, 8000, &n) && n.detail.find("?popup") != std::string::npos;
  const bool nothingOutside = count(opened_.size()) == opened;
  return verdict(kNames[4], stayed && timerNothing && nothingOutside,
                 "a pop-up the player asked for left the view, or one opened by a timer opened something",
                 fmt("{\"userInitiatedStayedInView\":%s,\"timerOpenedNothing\":%s,\"nothingToTheBrowser\":%s}", b(stayed),
                     b(timerNothing), b(nothingOutside)));
}

checkResult selfTest::processCheck() {
  const runtimeProbe before = probe();
  if (FAILED(before.processList) || before.renderers.empty())
    return {kNames[5], checkResult::outcome::skipped,
            fmt("the runtime gives no process list (GetProcessInfos answered 0x%08lX with %u renderers)",
                static_cast<unsigned long>(before.processList), unsigned(before.renderers.size()))};
  // The page is back when the view asks for it again; the bridge answers once the new page's
  // first call has settled.
  bool back[2] = {}, answers[2] = {}, ended[2] = {true, false};
  DWORD browser = 0;
  for (int step = 0; step < 2; ++step) {
    // Both counts are taken before a process is ended, so a page that comes back at once is still
    // seen as new.
    const size_t since = mark(), served = count(served_);
    if (step == 0) {
      // endProcess stands first so that every renderer is ended even after one failed; ended[0]
      // starts as true because the results are combined with it.
      for (DWORD pid : before.renderers) ended[0] = endProcess(pid) && ended[0];
    } else {
      // Asked for again here and not taken from before, so it is the browser process in use after
      // the first recovery.
      browser = probe().browserPid;
      ended[1] = browser && endProcess(browser);
    }
    back[step] = waitFor([&] { return count(served_) > served; }, kPageWaitMs);
    answers[step] = scripts_ && waitNote("answered", since, kPageWaitMs);
  }
  const DWORD newBrowser = probe().browserPid;
  const bool sameWindow = IsWindow(hwnd_) && view_->viewWindow() == hwnd_;
  const std::string detail =
      fmt("{\"renderers\":%u,\"rendererEnded\":%s,\"pageBackAfterRenderer\":%s,\"bridgeAfterRenderer\":%s,"
          "\"browserProcessId\":%lu,\"browserEnded\":%s,\"pageBackAfterBrowser\":%s,\"newBrowserProcessId\":%lu,"
          "\"sameWindow\":%s,\"bridgeAfterBrowser\":%s}",
          unsigned(before.renderers.size()), b(ended[0]), b(back[0]), b(answers[0]), browser, b(ended[1]), b(back[1]),
          newBrowser, b(sameWindow), b(answers[1]));
  // The new process id must differ from the ended one, or the view would still be naming the old
  // browser.
  if (!(ended[0] && back[0] && ended[1] && back[1] && sameWindow && newBrowser && newBrowser != browser))
    return verdict(kNames[5], false, "a process did not end, or the view did not come back in the same window", detail);
  // The recovery itself has been seen by now, but without page scripts the bridge has not, so this
  // is a skip and not a pass.
  if (!scripts_) return {kNames[5], checkResult::outcome::skipped, "the processes ended and the view came back; " + noScripts_, detail};
  return verdict(kNames[5], answers[0] && answers[1], "the bridge did not answer after the recovery", detail);
}

// The program's own removal (a reset, a cache folder) unlinks a junction, at the root of what it
// removes as inside it, and keeps what the junction stands for.
checkResult selfTest::linkCheck() {
  const std::wstring base = toWide(joinPath(data_, "links"));
  // kept.txt lies in elsewhere, with one junction to it planned inside tree and one named root
  // beside it. A removal that went through either would delete the file.
  const std::wstring target = base + L"\\elsewhere", tree = base + L"\\tree", kept = target + L"\\kept.txt";
  createFolders(target);
  createFolders(tree);
  const bool made = writeFileAtomically(toUtf8(kept.c_str()), "kept");
  const DWORD inside = makeJunction(tree + L"\\link", target), atRoot = made ? makeJunction(base + L"\\root", target) : 0;
  // A file system that refuses junctions says nothing about the removal code, so this is a skip
  // and not a failure.
  if (!made || inside || atRoot)
    return {kNames[9], checkResult::outcome::skipped,
            fmt("the file system would not make a junction here (error %lu)", inside ? inside : atRoot ? atRoot : GetLastError())};
  const removal inTree = removeTree(tree), root = removeTree(base + L"\\root");
  // Reads the content and not just the presence, so an emptied file fails as well; 16 bytes are
  // ample for the four written.
  const bool keptThere = readFileBounded(toUtf8(kept.c_str()), 16) == std::optional<std::string>("kept");
  return verdict(kNames[9], inTree == removal::removed && root == removal::removed && keptThere,
                 "a removal followed a junction, or left it in place",
                 fmt("{\"treeWithJunctionRemoved\":%s,\"junctionAtRootRemoved\":%s,\"targetKept\":%s}",
                     b(inTree == removal::removed), b(root == removal::removed), b(keptThere)));
}

checkResult selfTest::featuresCheck() {
  onUi([this] { SetForegroundWindow(hwnd_); });
  const std::vector<HWND> before = visibleWindows(hwnd_);
  pressKeys({VK_CONTROL, 'P'});
  pressKeys({VK_CONTROL, 'F'});
  pressKeys({VK_CONTROL, VK_OEM_PLUS});
  // Print and find windows may take a moment to open, and their absence cannot be polled for, so
  // the wait is fixed.
  Sleep(1500);
  unsigned appeared = 0;
  // Compared by handle and not by number: a window that closed meanwhile would otherwise hide a
  // new one.
  for (HWND w : visibleWindows(hwnd_)) appeared += std::find(before.begin(), before.end(), w) == before.end();
  // Compared with 1.0 exactly below, so even a small zoom step counts as a change.
  const double zoom = probe().zoom;
  note page;
  bool pageOk = true;
  if (scripts_) {
    const size_t since = mark();
    script("selfTest.features()");
    pageOk = waitNote("features", since, 5000, &page) && page.outcome == "pass";
  }
  // Sent after everything was measured, to dismiss what the keys may have opened before the next
  // check runs.
  pressKeys({VK_ESCAPE});
  return verdict(kNames[6], !appeared && zoom == 1.0 && pageOk, "a print or find window appeared, or the zoom changed",
                 fmt("{\"newWindows\":%u,\"zoomFactor\":%g,\"page\":%s}", appeared, zoom, page.detail.c_str()));
}

checkResult selfTest::pageFullscreenCheck() {
  // An optional, so a file that is missing both before and after counts as unchanged.
  const auto prefsBefore = readFileBounded(shell_->prefsPath, 65536);
  const RECT before = stateOf(hwnd_).rect;
  const size_t since = mark();
  script("selfTest.arm()");
  onUi([this] { SetForegroundWindow(hwnd_); });
  // A real click is needed because browsers grant fullscreen only in answer to a user's action; a
  // script's request alone would be refused.
  clickAt(clientCentre(hwnd_));  // the page's button asks for fullscreen on this click
  note n;
  const bool entered = waitNote("pageFullscreen", since, 5000, &n) && n.outcome == "pass";
  const bool filled = waitFor([this] { return stateOf(hwnd_).filling; }, 3000);
  script("selfTest.leave()");
  const bool restored = waitFor([&] {
    const windowState s = stateOf(hwnd_);
    // Losing the fullscreen look is not enough: the window must be back at its exact former place
    // and size.
    return !s.filling && EqualRect(&s.rect, &before);
  }, 3000);
  const bool untouched = readFileBounded(shell_->prefsPath, 65536) == prefsBefore;
  return verdict(kNames[7], entered && filled && restored && untouched,
                 "the page's fullscreen did not fill the monitor, leaving it did not restore the window, or window.json changed",
                 fmt("{\"page\":%s,\"filledMonitor\":%s,\"restored\":%s,\"windowJsonUntouched\":%s}", n.detail.c_str(),
                     b(filled), b(restored), b(untouched)));
}

// Times are in milliseconds, with a negative one for a step not reached. Shown at 120 and view
// created at 480 is in order; a first script that is missing then means a skip without page
// scripts and a failure with them.
checkResult selfTest::startupCheck() {
  std::string detail = fmt("{\"windowShownMs\":%lld,\"viewCreatedMs\":%lld,\"firstScriptMs\":%s}", shownMs_, createdMs_,
                           firstScriptMs_ >= 0 ? std::to_string(firstScriptMs_).c_str() : "null");
  const bool ok = shownMs_ >= 0 && createdMs_ >= shownMs_;
  if (ok && !scripts_) return {kNames[8], checkResult::outcome::skipped, noScripts_, std::move(detail)};
  return verdict(kNames[8], ok && firstScriptMs_ >= 0, "a start-up step was not reached", std::move(detail));
}

void selfTest::write(const std::vector<checkResult>& checks) {
  status_ = selfTestStatus(checks);
  const std::string text = selfTestReport(checks);
  DWORD n = 0;
  HANDLE f = CreateFileW(u16(report_), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A report that cannot be opened or written turns the status to 1 even when every check passed,
  // since the caller would find no result to read.
  if (f == INVALID_HANDLE_VALUE || !WriteFile(f, text.data(), DWORD(text.size()), &n, nullptr)) status_ = 1;
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  // A GUI program has no console of its own; the summary goes to the one it was started from.
  const std::string line = selfTestSummary(checks) + ": " + report_ + "\r\n";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // An output that was redirected is used as it is; the parent's console is attached only when
  // there is none, and the handle must then be asked for again.
  if ((!out || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE) WriteFile(out, line.data(), DWORD(line.size()), &n, nullptr);
}

// May be called more than once: the handle is swapped for null on the first call, and later ones
// just return the status. Joining first matters because the worker sets status_ when it writes the
// report.
int selfTest::finish() {
  if (worker_) {
    // No limit here, as the worker's own waits have theirs and onUi gives up at once when the
    // window is gone.
    WaitForSingleObject(worker_, INFINITE);
    CloseHandle(std::exchange(worker_, nullptr));
  }
  return status_;
}

}  // namespace qm
