// The launch sequence: one fixed order of start-up steps, the only message loop, shutdown.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/diag_zip_win.h"
#include "app/diagnostics_win.h"
#include "app/edition.h"
#include "app/page_calls.h"
#include "app/selftest_win.h"
#include "app/settings.h"
#include "app/start_failure.h"
#include "app/troubleshoot_win.h"
#include "ground/com_win.h"
#include "ground/diag.h"
#include "ground/fs.h"
#include "ground/handle_win.h"
#include "ground/msgbox.h"
#include "ground/open_external.h"
#include "ground/scope.h"
#include "ground/ui_task.h"
#include "i18n/messages.h"
#include "launch/instance.h"
#include "launch/provision.h"
#include "launch/updater.h"
#include "page/page.h"
#include "shell/shell.h"
#include "text/utf.h"
#include "webview/diag_win.h"
#include "webview/host.h"
#include "webview/loader.h"

// A GUI program has no console for the default terminate handler's message, and that handler
// pulls the whole C++ name demangler into the executable; aborting plainly is the same outcome.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
  qm::logEvent("terminate", {{"dump", qm::writeCrashDump(nullptr)}});
  std::abort();
}
}  // namespace __gnu_cxx

namespace {

// Before main: the UI language is fixed, as every later text depends on it.
const bool langPicked = (qm::pickUiLang(), true);

std::vector<std::string> commandLineArgs() {
  std::vector<std::string> args;
  int n = 0;
  const qm::uniqueLocal argv(CommandLineToArgvW(GetCommandLineW(), &n));
  for (int i = 0; argv && i < n; ++i) args.push_back(qm::toUtf8(static_cast<LPWSTR*>(argv.get())[i]));
  return args;
}

std::optional<std::string> getEnv(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring v(n, L'\0');
  v.resize(GetEnvironmentVariableW(name, v.data(), n));
  return qm::toUtf8(v.c_str(), v.size());
}

void setEnv(const wchar_t* name, std::string_view value) { SetEnvironmentVariableW(name, qm::u16(value)); }

// The runtime reads these from the environment ahead of what the program passes it: inherited
// from a shell or a launcher, they would move the player's profile, or pick another runtime,
// behind the program's back. Developer mode keeps them for whoever set them on purpose.
constexpr const wchar_t* runtimeOverrides[] = {L"WEBVIEW2_USER_DATA_FOLDER", L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                               L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"};

// Where the system keeps local application data for this user, whatever the environment says.
std::optional<std::string> knownLocalAppData() {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
  std::optional<std::string> folder;
  if (SUCCEEDED(hr) && path) folder = qm::toUtf8(path);
  CoTaskMemFree(path);
  return folder;
}

// LOCALAPPDATA as the program uses it: a relative one would mean one folder to the runtime and
// another to window.json.
std::optional<std::string> localAppDataFolder() {
  std::optional<std::string> folder = getEnv(L"LOCALAPPDATA");
  return qm::usableLocalAppData(folder) ? folder : knownLocalAppData();
}

// What the diagnostics zip takes, and the profile folders that are never written out. The
// browser arguments are those in effect (the program sets them before its first browser, and
// again for each change of graphics mode).
qm::diagnosticsSources diagnosticsFrom(const std::string& data, const std::optional<std::string>& localAppData) {
  std::string reports = qm::runtimeFailureReports();
  // Without a view (--diagnostics): where the runtime keeps them for this data folder.
  if (reports.empty()) reports = qm::joinPath(data, "EBWebView\\Crashpad\\reports");
  return {data, reports, {localAppData.value_or(""), getEnv(L"USERPROFILE").value_or("")},
          getEnv(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS").value_or("")};
}

// --diagnostics <path>: the zip of "Save diagnostics…" without a window, for support scripts.
// It runs beside a running copy of the game without waiting for it or showing it, and changes
// nothing of the game's (no log line, no dump removed).
int saveDiagnosticsTo(const std::vector<std::string>& args) {
  const std::optional<std::string> path = qm::argAfter(args, "--diagnostics");
  if (!path || path->empty()) return 1;
  const std::optional<std::string> localAppData = localAppDataFolder();
  const std::string data = qm::dataDir(localAppData);
  qm::diagnosticsSources from = diagnosticsFrom(data, localAppData);
  from.browserArgs = qm::browserArgs(qm::readPrefsFile(qm::prefsPathIn(data)).SafeGraphics);  // what a start would give
  return qm::writeDiagnosticsZip(qm::toWide(qm::fullPath(*path)), from) ? 0 : 1;
}

// The runtime refused to start after all: tell the player why, in words they can act on.
void showStartFailure(const qm::viewFailure& failure, const std::string& dataFolder) {
  using namespace qm;
  startFailureBox box = startFailure(static_cast<std::uint32_t>(failure.code), fullPath(dataFolder),
                                     failure.at == viewFailure::stage::environment);
  logEvent("startFailure", {{"code", hexCode(static_cast<std::uint32_t>(failure.code))}, {"text", box.text}});
  unsigned flags = box.offersDownload ? MB_YESNO | MB_ICONWARNING : MB_OK | MB_ICONERROR;
  if (messageBox(box.text, productName, flags) == IDYES && box.offersDownload) openExternal(webview2DownloadPage);
}

bool askYes(HWND owner, const char* key) {
  const bool yes = qm::messageBox(qm::tr(key), qm::productName, MB_YESNO | MB_ICONWARNING, owner) == IDYES;
  qm::logEvent("question", {{"key", key}, {"answer", yes ? "yes" : "no"}});
  return yes;
}

}  // namespace

int main() {
  using namespace qm;
  // Before any window: the taskbar groups windows by the ID their process had when they opened.
  SetCurrentProcessExplicitAppUserModelID(u16(appUserModelId));
  const auto args = commandLineArgs();
  if (hasArg(args, "--diagnostics")) return saveDiagnosticsTo(args);
  // --self-test <report.json>: the same path in a fresh data folder, with an instance name of
  // its own, driven by its checks; no question, no runtime dialog, no update, no network.
  std::unique_ptr<selfTest> check;
  for (std::size_t i = 1; i + 1 < args.size() && !check; ++i)
    if (equalFold(args[i], "--self-test")) {
      bool breakKeys = false;
#ifdef QM_DEV_BUILD
      breakKeys = hasArg(args, "--self-test-break-keys");  // proves that a failing check fails the run
#endif
      check = std::make_unique<selfTest>(fullPath(args[i + 1]), breakKeys);
    }
  if (check && !check->ownInstance()) return check->endWithout("another self-test is running");

  if (!check && alreadyRunning()) return 0;
  // Load-bearing: the runtime installer's download, the browser control and the shell's dialogs
  // all need this thread in a single-threaded apartment, from here to the end.
  const comApartment apartment;
  const std::string url = appURL(getEnv(L"QUILLMARSH_APP_URL"));
  const bool developer = devMode(getEnv(L"QUILLMARSH_DEVTOOLS"));
  if (!developer)
    for (const wchar_t* name : runtimeOverrides) SetEnvironmentVariableW(name, nullptr);
  if (check && installedRuntimeVersion().empty()) return check->endWithout("no WebView2 runtime is installed");
  if (!check && !ensureWebView2()) return 0;

  // From here every way out runs the edition's shutdown hook once, last.
  const scopeExit hook([] { steamShutdown(); });

  const std::optional<std::string> localAppData = localAppDataFolder();
  const std::string data = check ? check->dataFolder() : dataDir(localAppData);
  // Graphics safe mode as the player left it, or for this run alone by the switch.
  const bool safeGraphics = readPrefsFile(prefsPathIn(data)).SafeGraphics || hasArg(args, "--safe-graphics");
  setEnv(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", browserBackground);
  setEnv(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", browserArgs(safeGraphics));
  const diagnostics diag(data, args, browserArgs(safeGraphics), diagnosticsFrom(data, localAppData).profile);
  finishPendingRemovals(data);
#ifdef QM_DEV_BUILD
  // The developer copy only: proves the crash dump end to end.
  if (hasArg(args, "--crash-for-test")) {
    int* volatile nowhere = nullptr;  // volatile: a plain null write may compile to a trap instead
    *nowhere = 1;
  }
#endif

  viewOptions options;
  options.devMode = developer;
  options.dataDir = data;
  options.title = productName;
  options.width = initialWidth;
  options.height = initialHeight;
  options.iconId = 1;
  options.background = browserBackgroundRGB;
  options.gameHost = gameHost;
  options.startAddress = url;
  options.reloadHungPage = [&check](HWND owner) { return check || askYes(owner, "pageHung"); };
  options.retryAfterFailures = [&check](HWND owner) { return check || askYes(owner, "viewFails"); };
  if (check) options.shown = [&check] { check->windowShown(); };
  viewFailure failure;
  std::unique_ptr<view> v = createView(options, &failure);
  if (check && !v) return diag.exit(check->endWithout("the view could not be made: " + hexCode(std::uint32_t(failure.code))));
  if (!v && failure.at == viewFailure::stage::missing) {
    if (messageBox(tr("wv2Broken"), productName, MB_YESNO | MB_ICONWARNING) == IDYES) {
      openExternal(webview2DownloadPage);
    }
    logEvent("startFailure", {{"text", tr("wv2Broken")}});
    return diag.exit(0);
  }
  if (!v) {
    showStartFailure(failure, data);
    return diag.exit(1);
  }
  logEvent("viewCreated", {{"ms", std::to_string(diag.elapsedMs())}});
  if (check) check->viewCreated();
  // From here every way out releases the view, before the shutdown hook; code below the host
  // posts to the UI thread through its queue until then.
  uiTask::registerPoster([target = v.get()](std::function<void()> step) { target->dispatchToUi(std::move(step)); });
  const scopeExit release([&v] {
    uiTask::registerPoster(nullptr);
    v->destroyView();
  });

  HWND hwnd = v->viewWindow();
  v->setViewSize(minWidth, minHeight, sizeHintMin);
  if (check) bindOpenExternal(*v, [&check](std::string_view address) { check->opened(address); });
  else bindOpenExternal(*v);
  auto shell = newShell(hwnd, data, [&v](int w, int h) { v->setViewSize(w, h, sizeHintMin); });
  // Ends before the view goes: a zip still being written is finished first.
  diagnosticsSaver saver;
  // The Troubleshooting submenu's commands leave the shell here, the program's one outlet.
  troubleshooting commands(*v, *shell, data, safeGraphics,
                           [&saver, hwnd, &data, &localAppData] { saver.save(hwnd, diagnosticsFrom(data, localAppData)); });
  shell->commands = &commands;
  bindWindowFunctions(*v, *shell, hwnd);
  v->addDocumentScript(initJS());
  ShowWindow(hwnd, SW_SHOWMAXIMIZED);
  // From the window's showing, the updater's worker waits for its first check; an offer adds
  // the tray item just above Quit and its balloon, once per version.
  bool relaunch = false;
  const std::unique_ptr<updater> updates = check ? nullptr : startUpdater(data, getEnv(L"QUILLMARSH_UPDATE_URL"), [&shell, &relaunch, hwnd](const updateOffer& offer) {
    shell->updateItem = updateText(offer.portable ? "updateDownload" : "updateRestart", offer.version);
    if (offer.portable) {
      shell->onUpdateItem = [address = offer.folderAddress] { openExternal(address); };
    } else {
      shell->onUpdateItem = [&relaunch, hwnd] {
        relaunch = true;
        DestroyWindow(hwnd);
      };
    }
    (void)shell->showBalloon({std::string(productName), updateText(offer.portable ? "updateAvailable" : "updateReady", offer.version)});
  });
  // A start in fullscreen is never written: a switch lasts for this run only.
  if (hasArg(args, "--fullscreen") || hasArg(args, "-fullscreen") || shell->prefs.Full) toggleFullscreen(hwnd);
  if (check) {
    check->start(*v, *shell, hwnd);
  } else if (hasArg(args, "--no-boot")) {
    v->navigateTo(url);
  } else {
    v->loadHtml(bootHTML(url, bootImage()));
  }
  v->runLoop();
  // However the window was closed, a ready update's installer starts now; it waits for this
  // program to end, so nothing more is done here.
  if (updates && updates->installerReady()) {
    logEvent("update", {{"step", "installerStarted"}, {"relaunch", relaunch ? "yes" : "no"}});
    updates->startInstaller(relaunch);
  }
  if (check) {
    v->destroyView();
    return diag.exit(check->finish());
  }
  return diag.exit(0);
}
