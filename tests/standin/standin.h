#pragma once
// Shared pieces of the stand-in WebView2 runtime: its behaviour switch, its call log, and the
// queue that delivers completions and events later on the calling thread, as the real runtime does.
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "webview/com.h"

// The interfaces the stand-in implements, besides the host's handlers (webview/com.h).
namespace qm {
QM_IID(ICoreWebView2Environment);
QM_IID(ICoreWebView2Controller);
QM_IID(ICoreWebView2);
QM_IID(ICoreWebView2Settings);
QM_IID(ICoreWebView2WebMessageReceivedEventArgs);
QM_IID(ICoreWebView2ProcessFailedEventArgs);
QM_IID(ICoreWebView2AcceleratorKeyPressedEventArgs);
QM_IID(ICoreWebView2NewWindowRequestedEventArgs);
QM_IID(ICoreWebView2ContentLoadingEventArgs);
QM_IID(ICoreWebView2Settings9);
QM_IID(ICoreWebView2BrowserProcessExitedEventArgs);
QM_IID(ICoreWebView2NavigationCompletedEventArgs);
QM_IID(ICoreWebView2WebResourceRequest);
QM_IID(ICoreWebView2WebResourceResponse);
QM_IID(ICoreWebView2WebResourceRequestedEventArgs);
QM_IID(ICoreWebView2ProcessInfo);
QM_IID(ICoreWebView2ProcessInfoCollection);
QM_IID(ICoreWebView2_29);
QM_IID(ICoreWebView2Controller4);
QM_IID(ICoreWebView2CrashReport);
QM_IID(ICoreWebView2Deferral);
QM_IID(ICoreWebView2Notification);
QM_IID(ICoreWebView2NotificationReceivedEventArgs);
QM_IID(ICoreWebView2NavigationStartingEventArgs);
QM_IID(ICoreWebView2NavigationCompletedEventArgs2);
}  // namespace qm

namespace standin {

using qm::adopt;
using qm::ComPtr;
using qm::hold;

// QM_STANDIN_MODE, read at every call so that one process can try several behaviours.
enum class mode { present, absent, loaderBroken, environmentRefuses, environmentFails, controllerFails, controllerFailsOnce };
mode currentMode();
// What a failing start reports, returned at once or in its completion: QM_STANDIN_FAILURE as
// hex (E_FAIL when unset).
// The reference lists, among others, E_ACCESSDENIED for a data folder that cannot be written and
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE) for a folder in use with other options:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#createcorewebview2environmentwithoptions
HRESULT failureCode();
// An environment variable; nothing when it is not set.
std::optional<std::wstring> envVar(const wchar_t* name);

// Appends one JSON object as a line to the file named by QM_STANDIN_LOG (nothing when unset).
// Each line is written and the file closed at once, so a killed process leaves every line whole.
void logLine(const nlohmann::ordered_json& line);

std::string utf8(std::wstring_view text);
std::string utf8(const wchar_t* text);           // "" for a null pointer
nlohmann::ordered_json textOrNull(const wchar_t* text);
LPWSTR coTaskCopy(std::wstring_view text);       // the caller frees it with CoTaskMemFree
std::wstring versionString();

// A property getter's answer: E_POINTER without a place to put it.
template <class T> HRESULT giveOut(T* out, const T& value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

// Logs the birth and the end of one of the stand-in's objects ("created" and "destroyed" with
// its kind), so a test can see that the host lets go of every environment, controller and view.
class lifeLog {
public:
  explicit lifeLog(const char* kind) : kind_(kind) { logLine({{"call", "created"}, {"object", kind_}}); }
  lifeLog(const lifeLog&) = delete;
  lifeLog& operator=(const lifeLog&) = delete;
  ~lifeLog() { logLine({{"call", "destroyed"}, {"object", kind_}}); }

private:
  const char* kind_;
};

// Runs step on this thread's message loop, never inside the current call: on its next turn, or
// under QM_STANDIN_SEED after a delay drawn from the seed, in order with the other steps of its
// channel; steps of different channels may overtake each other (schedule.cpp).
// Each gives the tick (GetTickCount64) at which the step is due.
ULONGLONG later(std::function<void()> step);  // the general channel
ULONGLONG later(const std::string& channel, std::function<void()> step);
// The same, at ms milliseconds from now at the earliest.
ULONGLONG laterAfter(unsigned ms, const std::string& channel, std::function<void()> step);
// QM_STANDIN_START_MS: a runtime slow to start, whose environment and controller complete no
// sooner than this many milliseconds after their call (0 when unset). The reference gives both
// completions no time bound:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment#createcorewebview2controller
unsigned startDelayMs();
// QM_STANDIN_SEED, 0 when unset; and the seed's draw below bound for the count-th time a choice
// is made: the same seed gives the same choices.
unsigned long long seed();
unsigned seeded(std::string_view choice, unsigned count, unsigned bound);
// The same from any thread, at once, for the thread whose queue window this is (queueWindow on it).
HWND queueWindow();
void laterOn(HWND queue, std::function<void()> step);

// A private window class of this module, registered on first use; returns its name.
const wchar_t* windowClass(const wchar_t* name, WNDPROC proc);
HINSTANCE module();

// The environment's controller start, completed later on this thread.
// How a controller's view tells its environment about the browser's processes: a view opened or
// closed (the last one to close ends the browser normally), or the browser process failed.
// The view also learns the browser's process id, and hands the environment the way to tell it
// that one of the browser's real processes ended (processes.cpp).
struct browserLink {
  std::function<void()> opened, closed, failed;
  std::wstring userDataFolder;  // the environment's, for the view's profile
  std::function<DWORD()> browserId;
  std::function<void(std::function<void(COREWEBVIEW2_PROCESS_FAILED_KIND)>)> watch;
  std::function<void(const std::wstring& site)> frameSite;  // a frame of another site has loaded
};
HRESULT createController(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler,
                         browserLink link = {});

// True while a key event's handlers run: the browser waits for them, so a handler's call that
// would go out to the browser process fails (keys.cpp).
bool inInputSyncCall();

// The handlers registered for one event, raised in the order they were added. Adding and
// removing are logged as add_<name> and remove_<name>.
template <class Handler> class eventHandlers {
public:
  HRESULT add(const char* name, Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    logLine({{"call", std::string("add_") + name}});
    token->value = ++last_;
    list_.emplace_back(token->value, handler);
    return S_OK;
  }
  HRESULT remove(const char* name, EventRegistrationToken token) {
    logLine({{"call", std::string("remove_") + name}});
    std::erase_if(list_, [&](auto& h) { return h.first == token.value; });
    return S_OK;
  }
  // A handler may add or remove handlers while it runs: the list is copied first.
  template <class... Args> void raise(Args... args) {
    auto handlers = list_;
    for (auto& [token, h] : handlers) h->Invoke(args...);
  }
  void clear() { list_.clear(); }
  bool empty() const { return list_.empty(); }

private:
  INT64 last_ = 0;
  std::vector<std::pair<INT64, ComPtr<Handler>>> list_;
};

// add_Name and remove_Name over an eventHandlers member.
#define QM_STANDIN_EVENT(Name, Handler, member)                                                      \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override {    \
    return member.add(#Name, handler, token);                                                        \
  }                                                                                                   \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                   \
    return member.remove(#Name, token);                                                              \
  }

// The browser's profile folder on disk (profile.cpp). What the real runtime keeps in
// <user data folder>\EBWebView: the stand-in makes a few of its files when a browser starts, so
// that a test sees which of them the host removed, and holds one open while that browser runs.
// The names of the profile's parts found when a browser starts (before any is made again).
nlohmann::ordered_json profileParts(const std::wstring& userDataFolder);
// Makes the parts that are missing.
void seedProfile(const std::wstring& userDataFolder);
// The browser's processes keep the user data folder's files in use until they have exited
// (browser.cpp). Assumed: one open file without delete sharing stands for that hold: the
// profile's lockfile, which also names the browser arguments of its holder.
std::wstring lockfileOf(const std::wstring& userDataFolder);
HANDLE holdProfile(const std::wstring& userDataFolder, const std::wstring& args);
// The arguments of a browser of another process that still holds the profile; nothing when none.
std::optional<std::wstring> heldElsewhere(const std::wstring& userDataFolder);
// Another program holding a file of the profile for a while, as a virus scanner or the crash
// reporter does: QM_STANDIN_HOLD="<path in EBWebView>;<ms>", taken when a browser has ended.
void holdLikeAScanner(const std::wstring& userDataFolder);
// The web view's profile (ICoreWebView2_13::get_Profile), with ClearBrowsingData; viewOpen is
// false once the view has closed.
ComPtr<ICoreWebView2Profile> newProfile(const std::wstring& userDataFolder, std::shared_ptr<bool> viewOpen);
// The host's WebResourceRequested filters and handlers for one view (resources.cpp).
class webResources {
public:
  eventHandlers<ICoreWebView2WebResourceRequestedEventHandler> handlers;
  // A filter of ICoreWebView2 (top document and frames of its origin), or of ICoreWebView2_22
  // with its request source kinds.
  bool add(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
           std::optional<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> kinds = std::nullopt);
  // A request for uri (the top document's, or a frame's of another origin) asks the host when a
  // filter matches it; what the host answered, or nothing when it was not asked or gave no
  // response.
  struct served {
    int status;
    size_t bytes;
  };
  std::optional<served> request(ICoreWebView2* sender, const std::wstring& uri, bool frameOfOtherOrigin);

private:
  struct filter {
    std::wstring uri;
    std::optional<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> kinds;
  };
  std::vector<filter> filters_;
};
// The environment's CreateWebResourceResponse.
HRESULT newWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                               ICoreWebView2WebResourceResponse** out);

// A real process standing in for one of the browser's (processes.cpp): started when first asked
// for, ended with its owner; ended runs on the owner's UI thread when someone else ends it (or it
// ends by itself). tail is added to its command line (StandInProcess reads it).
class childProcess {
public:
  explicit childProcess(std::function<void()> ended, std::wstring tail = {});
  ~childProcess() { stop(); }
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;
  DWORD id();             // starts it when it is not running; 0 when it cannot start
  DWORD running() const;  // 0 when it is not running
  void stop();            // ends it without calling ended
  void detach();          // lets it run on by itself, without calling ended

private:
  struct state;
  std::shared_ptr<state> state_;
};
// The environment's process list (processes.cpp): (id, kind) pairs.
using processList = std::vector<std::pair<DWORD, COREWEBVIEW2_PROCESS_KIND>>;
ComPtr<ICoreWebView2ProcessInfoCollection> newProcessList(processList list);

// One browser process per user data folder and browser arguments, shared by every environment
// made for them while it runs (browser.cpp).
class browser : public std::enable_shared_from_this<browser> {
public:
  // The running browser of the folder when its arguments are these; a new one when none runs;
  // nothing, with HRESULT_FROM_WIN32(ERROR_INVALID_STATE), when one runs with other arguments.
  static std::shared_ptr<browser> bind(const std::wstring& userDataFolder, const std::wstring& args, HRESULT* refused);
  browser(std::wstring userDataFolder, std::wstring args);
  ~browser();
  browser(const browser&) = delete;
  browser& operator=(const browser&) = delete;

  // An environment's BrowserProcessExited, raised for each environment sharing the browser.
  using exitedHandler = std::function<void(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND, UINT32 processId)>;
  int addEnvironment(exitedHandler exited);
  void removeEnvironment(int token);
  // The link a view of one of its environments keeps (standin.h's browserLink).
  browserLink linkFor(std::function<void()> keepAlive);
  DWORD processId();  // 0 once ended, or when no process could start
  processList processes();
  const std::wstring& userDataFolder() const { return folder_; }

private:
  void viewClosed();
  void processEnded(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void end(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind);
  void finish(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind);
  void releaseHold();

  std::wstring folder_, args_;
  // The hold on the profile: let go by the browser's process as it ends, whatever the program's
  // own thread is doing, so it is shared with a pool thread's timer.
  std::shared_ptr<std::atomic<HANDLE>> held_;
  HANDLE viewsClosed_ = nullptr;  // set when its last view has closed: a lingering process starts its delay
  std::vector<std::pair<int, exitedHandler>> environments_;
  int lastToken_ = 0;
  int open_ = 0;
  bool ending_ = false, lingering_ = false, ended_ = false;
  UINT32 exitedId_ = 0;
  std::vector<std::function<void(COREWEBVIEW2_PROCESS_FAILED_KIND)>> watchers_;
  std::unique_ptr<childProcess> process_, renderer_, gpu_;
  std::vector<std::pair<std::wstring, std::unique_ptr<childProcess>>> frames_;  // renderers per site
};

// The web view's settings object (settings.cpp).
ComPtr<ICoreWebView2Settings> newSettings();

// Key messages for the window view are taken out of this thread's queue before its loop sees
// them and handed to raise, which answers whether the host handled the key (keys.cpp).
void watchKeys(HWND view, std::function<bool(ICoreWebView2AcceleratorKeyPressedEventArgs*)> raise);
void unwatchKeys(HWND view);

// Raises NewWindowRequested for uri and logs what the handlers decided (page_events.cpp).
void raiseNewWindowRequested(ICoreWebView2* sender, eventHandlers<ICoreWebView2NewWindowRequestedEventHandler>& handlers,
                             const std::wstring& uri, bool userInitiated);

// What a page asks of the host beyond messages (site_events.cpp). A permission request from the
// test's "origin<TAB>kind"; the decision is logged once the host has made it, after a deferral too.
void raisePermissionRequested(ICoreWebView2* sender,
                              eventHandlers<ICoreWebView2PermissionRequestedEventHandler>& handlers,
                              const std::wstring& request);
// A notification from "origin<TAB>title<TAB>body[<TAB>tag[<TAB>1 for silent]]"; its object, for
// the page to close it later.
ComPtr<ICoreWebView2Notification> raiseNotificationReceived(
    ICoreWebView2* sender, eventHandlers<ICoreWebView2NotificationReceivedEventHandler>& handlers,
    const std::wstring& request);
// The page closes its newest open notification with this tag (CloseRequested); false for none.
bool closeFromPage(std::vector<ComPtr<ICoreWebView2Notification>>& live, const std::wstring& tag);
// Raises NavigationStarting and logs it; false when a handler cancelled the navigation.
bool raiseNavigationStarting(ICoreWebView2* sender, eventHandlers<ICoreWebView2NavigationStartingEventHandler>& handlers,
                             const std::wstring& uri, bool userInitiated, UINT64 navigation);
// A file's address as the browser writes it (file:///C:/...).
std::wstring fileAddress(const std::wstring& path);
// The view's placeholder: its colour and one line naming the document (picture.cpp), painted
// into the view and, for CapturePreview, into memory and out as a PNG of the given size.
void paintPlaceholder(HDC dc, RECT area, const std::wstring& document);
HRESULT writePlaceholderPng(SIZE size, const std::wstring& document, IStream* out);

// An event this stand-in does not raise: registering for it is not implemented.
#define QM_STANDIN_NO_EVENT(Name, Handler)                                                          \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler*, EventRegistrationToken*) override { return E_NOTIMPL; } \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken) override { return E_NOTIMPL; }

}  // namespace standin
