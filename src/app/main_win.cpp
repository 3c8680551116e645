// The launch sequence: one fixed order of start-up steps, the only message loop, shutdown.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>
#include <optional>
#include <string>
#include <vector>

#include "app/diag_zip_win.h"
#include "app/diagnostics_win.h"
#include "app/edition.h"
#include "app/notifications_win.h"
#include "app/page_calls.h"
#include "app/run_mode_win.h"
#include "app/screenshot_win.h"
#include "app/settings.h"
#include "app/troubleshoot_win.h"
#include "ground/com_win.h"
#include "ground/diag.h"
#include "ground/fs.h"
#include "ground/handle_win.h"
#include "ground/identity.h"
#include "ground/logfile_win.h"
#include "ground/msgbox.h"
#include "ground/open_external.h"
#include "ground/scope.h"
#include "ground/system_win.h"
#include "ground/ui_task.h"
#include "i18n/messages.h"
#include "launch/updater.h"
#include "page/page.h"
#include "shell/shell.h"
#include "text/utf.h"
#include "webview/diag_win.h"
#include "webview/host.h"

// A GUI program has no console for the default terminate handler's message, and that handler
// pulls the whole C++ name demangler into the executable; aborting plainly is the same outcome.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
  qm::logEvent("terminate", {{"dump", qm::writeCrashDump(nullptr)}});
  std::abort();
}
}  // namespace __gnu_cxx

// The standard library reports a bad argument (a substring past the end, a string too long, a lock
// the system refused) through these. Its own versions build std::logic_error and friends, whose
// reference-counted strings and the rest they pull in cost about 40 KB of the program; these throw
// one small type instead, and every boundary of ours still catches it as a std::exception.
namespace {
struct libraryError final : std::exception {
  explicit libraryError(const char* what) : what_(what) {}
  const char* what() const noexcept override { return what_; }
  const char* what_;
};
}  // namespace
namespace std {
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { throw bad_cast(); }
void __throw_bad_typeid() { throw bad_typeid(); }
void __throw_bad_exception() { throw bad_exception(); }
void __throw_logic_error(const char* what) { throw libraryError(what); }
void __throw_domain_error(const char* what) { throw libraryError(what); }
void __throw_invalid_argument(const char* what) { throw libraryError(what); }
void __throw_length_error(const char* what) { throw libraryError(what); }
void __throw_out_of_range(const char* what) { throw libraryError(what); }
void __throw_out_of_range_fmt(const char* format, ...) { throw libraryError(format); }
void __throw_runtime_error(const char* what) { throw libraryError(what); }
void __throw_range_error(const char* what) { throw libraryError(what); }
void __throw_overflow_error(const char* what) { throw libraryError(what); }
void __throw_underflow_error(const char* what) { throw libraryError(what); }
void __throw_system_error(int) { throw libraryError("system error"); }
}  // namespace std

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

void setEnv(const wchar_t* name, std::string_view value) { SetEnvironmentVariableW(name, qm::u16(value)); }

// The runtime reads these from the environment ahead of what the program passes it: inherited
// from a shell or a launcher, they would move the player's profile, or pick another runtime,
// behind the program's back. Developer mode keeps them for whoever set them on purpose.
constexpr const wchar_t* runtimeOverrides[] = {L"WEBVIEW2_USER_DATA_FOLDER", L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                               L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"};

// LOCALAPPDATA as the program uses it: a relative one would mean one folder to the runtime and
// another to window.json.
std::optional<std::string> localAppDataFolder() {
  std::optional<std::string> folder = qm::environmentText(L"LOCALAPPDATA");
  return qm::usableLocalAppData(folder) ? folder : qm::knownFolder(FOLDERID_LocalAppData);
}

// What the diagnostics zip takes, and the profile folders that are never written out. The
// browser arguments are those in effect (the program sets them before its first browser, and
// again for each change of graphics mode).
qm::diagnosticsSources diagnosticsFrom(const std::string& data, const std::optional<std::string>& localAppData) {
  std::string reports = qm::runtimeFailureReports();
  // Without a view (--diagnostics): where the runtime keeps them for this data folder.
  if (reports.empty()) reports = qm::joinPath(data, "EBWebView\\Crashpad\\reports");
  return {data, reports, qm::userProfileFolders(localAppData.value_or("")),
          qm::environmentText(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS").value_or("")};
}

// --diagnostics <path>: the zip of "Save diagnostics…" without a window, for support scripts.
// It runs beside a running copy of the game without waiting for it or showing it, and changes
// nothing of the game's (no log line, no dump removed). It holds a name of its own meanwhile,
// for which an installer waits as it waits for the game.
int saveDiagnosticsTo(const std::vector<std::string>& args) {
  const std::optional<std::string> path = qm::argAfter(args, "--diagnostics");
  if (!path || path->empty()) return 1;
  const qm::uniqueHandle running(CreateMutexW(nullptr, FALSE, qm::u16(qm::diagnosticsMutexName)));
  const std::optional<std::string> localAppData = localAppDataFolder();
  const std::string data = qm::dataDir(localAppData);
  qm::diagnosticsSources from = diagnosticsFrom(data, localAppData);
  from.browserArgs = qm::browserArgs(qm::readPrefsFile(qm::prefsPathIn(data)).SafeGraphics);  // what a start would give
  return qm::writeDiagnosticsZip(qm::toWide(qm::fullPath(*path)), from) ? 0 : 1;
}

// "Restart to update": the installer is made ready to run the moment the program has ended, and
// the window closes; otherwise the game goes on and the player hears why.
void restartToUpdate(qm::updater& updates, qm::appShell& shell, HWND hwnd, const std::string& version) {
  using namespace qm;
  const std::optional<noInstall> blocked = updates.prepareRestart();
  if (!blocked) {
    DestroyWindow(hwnd);
    return;
  }
  // Kept for the next quit while another setup runs; given up for this run otherwise.
  if (*blocked != noInstall::setupRunning) shell.updateItem.clear();
  if (*blocked == noInstall::setupRunning || *blocked == noInstall::couldNotStart) {
    const char* key = *blocked == noInstall::setupRunning ? "updateBusy" : "updateFailed";
    messageBox(updateText(key, version), productName, MB_OK | MB_ICONWARNING, hwnd);
  }
}

}  // namespace

int main() {
  using namespace qm;
  // Before any window: the taskbar groups windows by the ID their process had when they opened.
  SetCurrentProcessExplicitAppUserModelID(u16(appUserModelId));
  const auto args = commandLineArgs();
  // The run's mode, chosen once: the zip for support, the self-test's checks, or the game.
  if (hasArg(args, "--diagnostics")) return saveDiagnosticsTo(args);
  bool breakKeys = false;
#ifdef QM_DEV_BUILD
  breakKeys = hasArg(args, "--self-test-break-keys");  // proves that a failing check fails the run
#endif
  const std::unique_ptr<runMode> mode = chooseMode(args, breakKeys);
  if (const auto refused = mode->refuseStart()) return *refused;
  // Load-bearing: the runtime installer's download, the browser control and the shell's dialogs
  // all need this thread in a single-threaded apartment, from here to the end.
  const comApartment apartment;
  const std::string url = appURL(environmentText(L"QUILLMARSH_APP_URL"));
  const bool developer = devMode(environmentText(L"QUILLMARSH_DEVTOOLS"));
  if (!developer)
    for (const wchar_t* name : runtimeOverrides) SetEnvironmentVariableW(name, nullptr);
  if (const auto missing = mode->requireRuntime()) return *missing;

  // From here every way out runs the edition's shutdown hook once, last.
  const scopeExit hook([] { steamShutdown(); });

  const std::optional<std::string> localAppData = localAppDataFolder();
  const std::string data = mode->dataFolder(localAppData);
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
  options.reloadHungPage = [&mode](HWND owner) { return mode->ask(owner, "pageHung"); };
  options.retryAfterFailures = [&mode](HWND owner) { return mode->ask(owner, "viewFails"); };
  options.shown = [&mode] { mode->windowShown(); };
#ifdef QM_DEV_BUILD
  // The developer copy only: the tests need not wait five minutes in the tray.
  if (const std::optional<std::string> ms = argAfter(args, "--low-memory-after-ms"))
    options.lowMemoryAfterMs = unsigned(std::strtoul(ms->c_str(), nullptr, 10));
#endif
  viewFailure failure;
  std::unique_ptr<view> v = createView(options, &failure);
  if (!v) return diag.exit(mode->withoutView(failure, data));
  logEvent("viewCreated", {{"ms", std::to_string(diag.elapsedMs())}});
  mode->viewCreated();
  // From here every way out releases the view, before the shutdown hook; code below the host
  // posts to the UI thread through its queue until then.
  uiTask::registerPoster([target = v.get()](std::function<void()> step) { target->dispatchToUi(std::move(step)); });
  const scopeExit release([&v] {
    uiTask::registerPoster(nullptr);
    v->destroyView();
  });

  HWND hwnd = v->viewWindow();
  v->setViewSize(minWidth, minHeight, sizeHintMin);
  bindOpenExternal(*v, mode->opener());
  auto shell = newShell(hwnd, data, [&v](int w, int h) { v->setViewSize(w, h, sizeHintMin); });
  // Ends before the view goes: a zip still being written is finished first.
  diagnosticsSaver saver;
  // The Troubleshooting submenu's commands leave the shell here, the program's one outlet.
  troubleshooting commands(*v, *shell, data, safeGraphics,
                           [&saver, hwnd, &data, &localAppData] { saver.save(hwnd, diagnosticsFrom(data, localAppData)); });
  // The game's notifications and questions; its tray item, then the Troubleshooting commands.
  gameNotifications notifications(*v, *shell, commands);
  shell->commands = &notifications;
  screenshots shots(*v, *shell);
  bindWindowFunctions(*v, *shell, hwnd, [&shots] { shots.take(); });
  tellPageAboutWindow(*v, [&commands] { commands.resumed(); });
  v->addDocumentScript(initJS());
  ShowWindow(hwnd, SW_SHOWMAXIMIZED);
  // From the window's showing, the updater waits for its first check; an offer adds
  // the tray item just above Quit and its balloon, once per version.
  std::unique_ptr<updater> updates;
  if (mode->checksForUpdates()) {
    updates = startUpdater(data, environmentText(L"QUILLMARSH_UPDATE_URL"), [&shell, &updates, hwnd](const updateOffer& offer) {
      shell->updateItem = updateText(offer.portable ? "updateDownload" : "updateRestart", offer.version);
      if (offer.portable) {
        shell->onUpdateItem = [address = offer.folderAddress] { openExternal(address); };
      } else {
        shell->onUpdateItem = [&shell, &updates, hwnd, version = offer.version] {
          restartToUpdate(*updates, *shell, hwnd, version);
        };
      }
      (void)shell->showBalloon({std::string(productName), updateText(offer.portable ? "updateAvailable" : "updateReady", offer.version)});
    });
  }
  // A start in fullscreen is never written: a switch lasts for this run only.
  if (hasArg(args, "--fullscreen") || hasArg(args, "-fullscreen") || shell->prefs.Full) toggleFullscreen(hwnd);
  mode->begin(*v, *shell, hwnd, url);
  const loopEnd ended = v->runLoop();
  // The one decision after the loop, however the window was closed: a ready update's installer
  // starts now (it waits for this program to end) or not, and the log says why.
  if (updates) updates->onQuit(ended == loopEnd::sessionEnding);
  return diag.exit(mode->end(*v));
}
