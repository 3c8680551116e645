// The loader's exported functions, the environment object, and the stand-in's shared pieces.
#include <cwchar>
#include <memory>
#include <optional>

#include "standin.h"
#include "text/utf.h"
#include "webview/diag_win.h"  // the IID of the newer environment

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace standin {
namespace {

std::optional<std::wstring> envVar(const wchar_t* name) {
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

nlohmann::ordered_json envOrNull(const wchar_t* name) {
  auto v = envVar(name);
  return v ? textOrNull(v->c_str()) : nlohmann::ordered_json(nullptr);
}

constexpr UINT kRunStep = WM_APP + 1;

LRESULT CALLBACK queueProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != kRunStep) return DefWindowProcW(w, msg, wp, lp);
  std::unique_ptr<std::function<void()>> step(reinterpret_cast<std::function<void()>*>(lp));
  try {
    (*step)();
  } catch (...) {
    // A step only calls back into the host; nothing of ours is left half done.
  }
  return 0;
}

// Answers ICoreWebView2Environment, ICoreWebView2Environment5 for BrowserProcessExited,
// ICoreWebView2Environment8 for the process list and, for the folder of the runtime's crash
// reports, ICoreWebView2Environment11; what lies between is not offered.
class environment : public qm::comObject<ICoreWebView2Environment11> {
  lifeLog life_{"environment"};

public:
  // A browser starts with the environment: on the profile, with the arguments it was given.
  environment(std::wstring userDataFolder, std::wstring args)
      : userDataFolder_(std::move(userDataFolder)), args_(std::move(args)) {
    seedProfile(userDataFolder_);
    profileHeld_ = holdProfile(userDataFolder_);
    noteBrowserStarted(userDataFolder_, args_);
  }
  ~environment() override { letGo(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out && (IsEqualIID(riid, IID_ICoreWebView2Environment) || IsEqualIID(riid, IID_ICoreWebView2Environment5) ||
                IsEqualIID(riid, IID_ICoreWebView2Environment8))) {
      *out = IsEqualIID(riid, IID_ICoreWebView2Environment)    ? static_cast<ICoreWebView2Environment*>(this)
             : IsEqualIID(riid, IID_ICoreWebView2Environment5) ? static_cast<void*>(static_cast<ICoreWebView2Environment5*>(this))
                                                               : static_cast<ICoreWebView2Environment8*>(this);
      AddRef();
      return S_OK;
    }
    return comObject::QueryInterface(riid, out);
  }
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment11
  // The crash reports lie in the user data folder, under EBWebView\Crashpad\reports.
  HRESULT STDMETHODCALLTYPE get_FailureReportFolderPath(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = coTaskCopy(userDataFolder_ + L"\\EBWebView\\Crashpad\\reports");
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream *, LPCWSTR, ICoreWebView2WebResourceRequest **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(HWND, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND, IUnknown **) override { return E_NOTIMPL; }
  // Raised once the browser process and its children have ended, later on the UI thread: when the
  // environment's last view has closed (normal), or when the browser process failed:
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment5#add_browserprocessexited
  QM_STANDIN_EVENT(BrowserProcessExited, ICoreWebView2BrowserProcessExitedEventHandler, exited_)
  HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ProcessInfosChanged(ICoreWebView2ProcessInfosChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ProcessInfosChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  // A snapshot of the browser's processes: the browser and, while a view is open, its renderer.
  // Both are real processes a test may end; the stand-in starts them when first asked for them
  // (here or through BrowserProcessId), so that tests which never ask start none.
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment8#getprocessinfos
  HRESULT STDMETHODCALLTYPE GetProcessInfos(ICoreWebView2ProcessInfoCollection** out) override {
    if (!out) return E_POINTER;
    std::vector<std::pair<DWORD, COREWEBVIEW2_PROCESS_KIND>> list;
    if (!ended_) {
      if (DWORD id = browser_.id()) list.emplace_back(id, COREWEBVIEW2_PROCESS_KIND_BROWSER);
      if (open_ > 0)
        if (DWORD id = renderer_.id()) list.emplace_back(id, COREWEBVIEW2_PROCESS_KIND_RENDERER);
    }
    logLine({{"call", "GetProcessInfos"}, {"count", list.size()}});
    *out = newProcessList(std::move(list)).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateContextMenuItem(LPCWSTR, IStream *, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND, ICoreWebView2ContextMenuItem **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(HWND, ICoreWebView2ControllerOptions *, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionControllerWithOptions(HWND, ICoreWebView2ControllerOptions *, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    ComPtr<environment> self(this);
    environment* raw = this;  // the link holds the environment; watchers hold only the view
    return createController(parent, handler,
                            {[self] { ++self->open_; },
                             [self] {
                               if (--self->open_ == 0) self->browserEnded(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
                             },
                             [self] { self->browserEnded(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED); },
                             userDataFolder_,
                             [self] { return self->ended_ ? DWORD(0) : self->browser_.id(); },
                             [raw](std::function<void(COREWEBVIEW2_PROCESS_FAILED_KIND)> tell) {
                               raw->watchers_.push_back(std::move(tell));
                             }});
  }
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment#createwebresourceresponse
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    return newWebResourceResponse(content, status, reason, headers, out);
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    if (!version) return E_POINTER;
    *version = coTaskCopy(versionString());
    return *version ? S_OK : E_OUTOFMEMORY;
  }
  QM_STANDIN_NO_EVENT(NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler)

private:
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2browserprocessexitedeventargs
  // The process id is that of the stand-in's browser process, 0 when none was started.
  class exitedArgs : public qm::comObject<ICoreWebView2BrowserProcessExitedEventArgs> {
  public:
    exitedArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind, UINT32 id) : kind_(kind), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* out) override {
      return giveOut(out, kind_);
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* out) override { return giveOut(out, id_); }

  private:
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind_;
    UINT32 id_;
  };

  // One of the real processes ended by another's hand. The reference: a browser process exit
  // raises BROWSER_PROCESS_EXITED on every view, and its renderers go with it; a renderer exit
  // raises RENDER_PROCESS_EXITED, and the next document gets a new renderer.
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_process_failed_kind
  void processEnded(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    logLine({{"call", "processEnded"}, {"kind", int(kind)}});
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) renderer_.stop();
    auto watchers = watchers_;
    for (auto& tell : watchers) tell(kind);
  }

  // A browser ends once: after a failure, its views closing is no second end.
  void browserEnded(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
    if (ended_) return;
    ended_ = true;
    const UINT32 id = browser_.running();
    browser_.stop();
    renderer_.stop();
    later([self = ComPtr<environment>(this), kind, id] {
      // The browser's processes are gone: so is its hold on the profile.
      self->letGo();
      logLine({{"call", "BrowserProcessExited"},
               {"kind", kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL ? "normal" : "failed"}});
      ComPtr<ICoreWebView2BrowserProcessExitedEventArgs> args = adopt<ICoreWebView2BrowserProcessExitedEventArgs>(new exitedArgs(kind, id));
      self->exited_.raise(static_cast<ICoreWebView2Environment*>(self.Get()), args.Get());
    });
  }

  void letGo() {
    if (profileHeld_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(std::exchange(profileHeld_, INVALID_HANDLE_VALUE));
    noteBrowserEnded(userDataFolder_, args_);
  }

  std::wstring userDataFolder_, args_;
  HANDLE profileHeld_ = INVALID_HANDLE_VALUE;
  eventHandlers<ICoreWebView2BrowserProcessExitedEventHandler> exited_;
  int open_ = 0;  // views of this environment not yet closed
  bool ended_ = false;
  std::vector<std::function<void(COREWEBVIEW2_PROCESS_FAILED_KIND)>> watchers_;
  childProcess browser_{[this] { processEnded(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED); }};
  childProcess renderer_{[this] { processEnded(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); }};
};

const HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

HRESULT createEnvironment(const char* call, PCWSTR browserFolder, PCWSTR userDataFolder,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The real runtime reads these when its browser process starts: log what it would see, and
  // which parts of the profile it finds (what the host removed before it shows as missing).
  // The tick shows how far apart a host's tries are.
  const std::wstring folder = userDataFolder ? userDataFolder : L"";
  const std::wstring args = envVar(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS").value_or(L"");
  logLine({{"call", call},
           {"tick", GetTickCount64()},
           {"userDataFolder", textOrNull(userDataFolder)},
           {"browserExecutableFolder", textOrNull(browserFolder)},
           {"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", envOrNull(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR")},
           {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", envOrNull(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS")},
           {"WEBVIEW2_USER_DATA_FOLDER", envOrNull(L"WEBVIEW2_USER_DATA_FOLDER")},
           {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", envOrNull(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER")},
           {"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", envOrNull(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE")},
           {"profileFound", folder.empty() ? nlohmann::ordered_json(nullptr) : profileParts(folder)}});
  if (!handler) return E_POINTER;
  // The reference lists the call's own return values (no runtime, a data folder that cannot be
  // used, runtime versions waiting to update); the handler is then never invoked:
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#createcorewebview2environmentwithoptions
  switch (currentMode()) {
    case mode::absent: return kNoRuntime;
    case mode::loaderBroken: return E_FAIL;
    case mode::environmentRefuses: return failureCode();
    // The reference is silent on which failures come through the completion rather than the
    // return value; a host must take either, so this mode reports the code there.
    case mode::environmentFails:
      later([h = hold(handler)] { h->Invoke(failureCode(), nullptr); });
      return S_OK;
    default:
      later([h = hold(handler), folder, args] {
        // ERROR_INVALID_STATE for a user data folder in use with other options (standin.h cites
        // the page). Assumed, where the page does not say which call reports it: the environment's
        // completion.
        if (!folder.empty() && browserArgsConflict(folder, args)) {
          logLine({{"call", "environmentRefused"}, {"reason", "profile in use with other arguments"}});
          h->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
          return;
        }
        ComPtr<ICoreWebView2Environment> env = adopt<ICoreWebView2Environment>(new environment(folder, args));
        h->Invoke(S_OK, env.Get());
      });
      return S_OK;
  }
}

}  // namespace

mode currentMode() {
  auto v = envVar(L"QM_STANDIN_MODE");
  if (!v) return mode::present;
  static constexpr std::pair<const wchar_t*, mode> names[] = {
      {L"absent", mode::absent},
      {L"loader-broken", mode::loaderBroken},
      {L"environment-refuses", mode::environmentRefuses},
      {L"environment-fails", mode::environmentFails},
      {L"controller-fails", mode::controllerFails},
      {L"controller-fails-once", mode::controllerFailsOnce},
  };
  for (auto& [name, m] : names)
    if (*v == name) return m;
  return mode::present;  // "present", empty or unknown: the working runtime
}

HRESULT failureCode() {
  auto v = envVar(L"QM_STANDIN_FAILURE");
  if (!v || v->empty()) return E_FAIL;
  return static_cast<HRESULT>(std::wcstoul(v->c_str(), nullptr, 16));
}

void logLine(const nlohmann::ordered_json& line) {
  try {
    auto path = envVar(L"QM_STANDIN_LOG");
    if (!path || path->empty()) return;
    std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    HANDLE f = CreateFileW(path->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
  } catch (...) {
    // A log that cannot be written must not change what the host sees.
  }
}

std::string utf8(std::wstring_view text) {
  return qm::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string utf8(const wchar_t* text) { return text ? utf8(std::wstring_view(text)) : std::string(); }

nlohmann::ordered_json textOrNull(const wchar_t* text) {
  return text ? nlohmann::ordered_json(utf8(text)) : nlohmann::ordered_json(nullptr);
}

LPWSTR coTaskCopy(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) {
    wmemcpy(out, text.data(), text.size());
    out[text.size()] = L'\0';
  }
  return out;
}

std::wstring versionString() { return L"131.0.2903.70"; }

HINSTANCE module() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

const wchar_t* windowClass(const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = proc;
  wc.hInstance = module();
  wc.lpszClassName = name;
  RegisterClassExW(&wc);  // fails harmlessly once the class exists
  return name;
}

// One message-only window per thread: its posted messages run in the thread's own loop.
HWND queueWindow() {
  thread_local HWND queue = nullptr;
  if (!queue || !IsWindow(queue))
    queue = CreateWindowExW(0, windowClass(L"QuillmarshStandInQueue", queueProc), nullptr, 0, 0, 0, 0,
                            0, HWND_MESSAGE, nullptr, module(), nullptr);
  return queue;
}

void laterOn(HWND queue, std::function<void()> step) {
  auto* boxed = new std::function<void()>(std::move(step));
  if (!queue || !PostMessageW(queue, kRunStep, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

void later(std::function<void()> step) { laterOn(queueWindow(), std::move(step)); }

}  // namespace standin

using namespace standin;

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* versionInfo) {
  logLine({{"call", "GetAvailableCoreWebView2BrowserVersionString"}});
  if (!versionInfo) return E_POINTER;
  *versionInfo = nullptr;
  if (currentMode() == mode::absent) return kNoRuntime;
  *versionInfo = coTaskCopy(versionString());
  return *versionInfo ? S_OK : E_OUTOFMEMORY;
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
                                                ICoreWebView2EnvironmentOptions*,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return createEnvironment("CreateCoreWebView2EnvironmentWithOptions", browserExecutableFolder, userDataFolder,
                           handler);
}

STDAPI CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return createEnvironment("CreateCoreWebView2Environment", nullptr, nullptr, handler);
}
