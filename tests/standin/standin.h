#pragma once
// Shared pieces of the stand-in WebView2 runtime: its behaviour switch, its call log, and the
// queue that delivers completions and events later on the calling thread, as the real runtime does.
#include <windows.h>
#include <wrl/client.h>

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

// Runs step on this thread's next message-loop turn, never inside the current call.
void later(std::function<void()> step);
// The same from any thread, for the thread whose queue window this is (queueWindow on it).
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
// An open file in the profile folder, without delete sharing: the folder cannot be removed
// while this is held. Released by its owner (the environment) when its browser has ended.
HANDLE holdProfile(const std::wstring& userDataFolder);
// The running browsers per profile: the reference has a new environment fail with
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE) while a browser with other options still runs on the
// same user data folder:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#createcorewebview2environmentwithoptions
// The stand-in compares the browser arguments (WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS).
bool browserArgsConflict(const std::wstring& userDataFolder, const std::wstring& args);
void noteBrowserStarted(const std::wstring& userDataFolder, const std::wstring& args);
void noteBrowserEnded(const std::wstring& userDataFolder, const std::wstring& args);
// The web view's profile (ICoreWebView2_13::get_Profile), with ClearBrowsingData.
ComPtr<ICoreWebView2Profile> newProfile(const std::wstring& userDataFolder);
// The host's WebResourceRequested filters and handlers for one view (resources.cpp).
class webResources {
public:
  eventHandlers<ICoreWebView2WebResourceRequestedEventHandler> handlers;
  bool add(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
  // A navigation to uri asks the host when a filter matches it; what the host answered
  // ("200, 1234 bytes"), or nothing when it was not asked or gave no response.
  std::optional<std::string> request(ICoreWebView2* sender, const std::wstring& uri);

private:
  std::vector<std::wstring> filters_;
};
// The environment's CreateWebResourceResponse.
HRESULT newWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                               ICoreWebView2WebResourceResponse** out);

// A real process standing in for one of the browser's (processes.cpp): started when first asked
// for, ended with its owner; ended runs on the owner's UI thread when someone else ends it.
class childProcess {
public:
  explicit childProcess(std::function<void()> ended);
  ~childProcess() { stop(); }
  childProcess(const childProcess&) = delete;
  childProcess& operator=(const childProcess&) = delete;
  DWORD id();             // starts it when it is not running; 0 when it cannot start
  DWORD running() const;  // 0 when it is not running
  void stop();            // ends it without calling ended

private:
  struct state;
  std::shared_ptr<state> state_;
};
// The environment's process list (processes.cpp): (id, kind) pairs.
ComPtr<ICoreWebView2ProcessInfoCollection> newProcessList(std::vector<std::pair<DWORD, COREWEBVIEW2_PROCESS_KIND>> list);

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
