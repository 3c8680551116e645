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

nlohmann::ordered_json envOrNull(const wchar_t* name) {
  auto v = envVar(name);
  return v ? textOrNull(v->c_str()) : nlohmann::ordered_json(nullptr);
}

// Answers ICoreWebView2Environment, ICoreWebView2Environment5 for BrowserProcessExited,
// ICoreWebView2Environment7 for the user data folder, ICoreWebView2Environment8 for the process
// list and, for the folder of the runtime's crash reports, ICoreWebView2Environment11; what lies
// between is not offered.
class environment : public qm::comObject<ICoreWebView2Environment11> {
  lifeLog life_{"environment"};

public:
  // Bound to its browser at once; or, where the folder is in use with other arguments and the
  // refusal is the controller's (QM_STANDIN_IN_USE=controller), when its first view is made.
  environment(std::wstring userDataFolder, std::wstring args, std::shared_ptr<browser> bound)
      : userDataFolder_(std::move(userDataFolder)), args_(std::move(args)) {
    if (bound) attach(std::move(bound));
  }
  ~environment() override {
    if (browser_) browser_->removeEnvironment(token_);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_ICoreWebView2Environment)) *out = static_cast<ICoreWebView2Environment*>(this);
    else if (IsEqualIID(riid, IID_ICoreWebView2Environment5)) *out = static_cast<ICoreWebView2Environment5*>(this);
    else if (IsEqualIID(riid, IID_ICoreWebView2Environment7)) *out = static_cast<ICoreWebView2Environment7*>(this);
    else if (IsEqualIID(riid, IID_ICoreWebView2Environment8)) *out = static_cast<ICoreWebView2Environment8*>(this);
    else return comObject::QueryInterface(riid, out);
    AddRef();
    return S_OK;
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
  // Raised once the browser process and its children have ended, later on the UI thread, on every
  // environment that shares the browser: when its last view has closed (normal), or when the
  // browser process failed:
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment5#add_browserprocessexited
  QM_STANDIN_EVENT(BrowserProcessExited, ICoreWebView2BrowserProcessExitedEventHandler, exited_)
  HRESULT STDMETHODCALLTYPE CreatePrintSettings(ICoreWebView2PrintSettings **) override { return E_NOTIMPL; }
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment7#get_userdatafolder
  // "the value passed in by the developer when creating the environment object or the calculated
  // one for default handling. It will always be an absolute path."
  HRESULT STDMETHODCALLTYPE get_UserDataFolder(LPWSTR* value) override {
    if (!value) return E_POINTER;
    wchar_t full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameW(userDataFolder_.c_str(), MAX_PATH * 2, full, nullptr);
    *value = coTaskCopy(n > 0 && n < MAX_PATH * 2 ? std::wstring(full, n) : userDataFolder_);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessInfosChanged(ICoreWebView2ProcessInfosChangedEventHandler *, EventRegistrationToken *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ProcessInfosChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  // A snapshot of the browser's processes (browser.cpp).
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment8#getprocessinfos
  HRESULT STDMETHODCALLTYPE GetProcessInfos(ICoreWebView2ProcessInfoCollection** out) override {
    if (!out) return E_POINTER;
    processList list = browser_ ? browser_->processes() : processList{};
    logLine({{"call", "GetProcessInfos"}, {"count", list.size()}});
    *out = newProcessList(std::move(list)).Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateContextMenuItem(LPCWSTR, IStream *, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND, ICoreWebView2ContextMenuItem **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(HWND, ICoreWebView2ControllerOptions *, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionControllerWithOptions(HWND, ICoreWebView2ControllerOptions *, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler *) override { return E_NOTIMPL; }
  // "WebView creation fails with HRESULT_FROM_WIN32(ERROR_INVALID_STATE) if a running instance
  // using the same user data folder exists, and the Environment objects have different
  // EnvironmentOptions":
  // https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment#createcorewebview2controller
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!browser_) {
      HRESULT refused = S_OK;
      if (std::shared_ptr<browser> bound = browser::bind(userDataFolder_, args_, &refused)) attach(std::move(bound));
      if (FAILED(refused)) return refuseController(parent, handler, refused);
    }
    return createController(parent, handler, browser_->linkFor([self = ComPtr<environment>(this)] {}));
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

  void attach(std::shared_ptr<browser> bound) {
    browser_ = std::move(bound);
    token_ = browser_->addEnvironment([this](COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind, UINT32 id) {
      ComPtr<environment> self(this);  // a handler may release the host's last reference
      ComPtr<ICoreWebView2BrowserProcessExitedEventArgs> args = adopt<ICoreWebView2BrowserProcessExitedEventArgs>(new exitedArgs(kind, id));
      exited_.raise(static_cast<ICoreWebView2Environment*>(this), args.Get());
    });
  }

  static HRESULT refuseController(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler, HRESULT code) {
    logLine({{"call", "CreateCoreWebView2Controller"},
             {"parent", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(parent))},
             {"refused", "profile in use with other arguments"}});
    if (!handler) return E_POINTER;
    later("controller", [h = hold(handler), code] { h->Invoke(code, nullptr); });
    return S_OK;
  }

  std::wstring userDataFolder_, args_;
  std::shared_ptr<browser> browser_;
  int token_ = 0;
  eventHandlers<ICoreWebView2BrowserProcessExitedEventHandler> exited_;
};

const HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

HRESULT createEnvironment(const char* call, PCWSTR browserFolder, PCWSTR userDataFolder,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The real runtime reads these when its browser process starts: log what it would see, and
  // which parts of the profile it finds (what the host removed before it shows as missing).
  // The tick shows how far apart a host's tries are.
  // "If you find an override environment variable, use the browserExecutableFolder and
  // userDataFolder values as replacements" (the page below).
  const std::wstring folder = envVar(L"WEBVIEW2_USER_DATA_FOLDER").value_or(userDataFolder ? userDataFolder : L"");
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
      laterAfter(startDelayMs(), "environment", [h = hold(handler)] { h->Invoke(failureCode(), nullptr); });
      return S_OK;
    default:
      laterAfter(startDelayMs(), "environment", [h = hold(handler), folder, args] {
        HRESULT refused = S_OK;
        std::shared_ptr<browser> bound = browser::bind(folder, args, &refused);
        if (FAILED(refused)) {
          logLine({{"call", "environmentRefused"}, {"reason", "profile in use with other arguments"}});
          // In the controller's own mode the environment is made, and its first view refused.
          if (envVar(L"QM_STANDIN_IN_USE").value_or(L"") != L"controller") {
            h->Invoke(refused, nullptr);
            return;
          }
        }
        ComPtr<ICoreWebView2Environment> env = adopt<ICoreWebView2Environment>(new environment(folder, args, std::move(bound)));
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
