// The launch sequence: one fixed order of start-up steps, the only message loop, shutdown.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/edition.h"
#include "app/page_calls.h"
#include "app/settings.h"
#include "app/start_failure.h"
#include "ground/com_win.h"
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
#include "webview/host.h"

// A GUI program has no console for the default terminate handler's message, and that handler
// pulls the whole C++ name demangler into the executable; aborting plainly is the same outcome.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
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

// The runtime refused to start after all: tell the player why, in words they can act on.
void showStartFailure(HRESULT code, const std::string& dataFolder) {
  using namespace qm;
  startFailureBox box = startFailure(static_cast<std::uint32_t>(code), fullPath(dataFolder));
  unsigned flags = box.offersDownload ? MB_YESNO | MB_ICONWARNING : MB_OK | MB_ICONERROR;
  if (messageBox(box.text, productName, flags) == IDYES && box.offersDownload) openExternal(webview2DownloadPage);
}

bool askYes(HWND owner, const char* key) {
  return qm::messageBox(qm::tr(key), qm::productName, MB_YESNO | MB_ICONWARNING, owner) == IDYES;
}

}  // namespace

int main() {
  using namespace qm;
  const auto args = commandLineArgs();

  if (alreadyRunning()) return 0;
  // Load-bearing: the runtime installer's download, the browser control and the shell's dialogs
  // all need this thread in a single-threaded apartment, from here to the end.
  const comApartment apartment;
  const std::string url = appURL(getEnv(L"QUILLMARSH_APP_URL"));
  if (!ensureWebView2()) return 0;

  // From here every way out runs the edition's shutdown hook once, last.
  const scopeExit hook([] { steamShutdown(); });

  setEnv(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", browserBackground);
  setEnv(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", browserArgs());
  const std::string data = dataDir(getEnv(L"LOCALAPPDATA"));

  viewOptions options;
  options.devMode = devMode(getEnv(L"QUILLMARSH_DEVTOOLS"));
  options.dataDir = data;
  options.title = productName;
  options.width = initialWidth;
  options.height = initialHeight;
  options.iconId = 1;
  options.background = browserBackgroundRGB;
  options.gameHost = gameHost;
  options.startAddress = url;
  options.reloadHungPage = [](HWND owner) { return askYes(owner, "pageHung"); };
  options.retryAfterFailures = [](HWND owner) { return askYes(owner, "viewFails"); };
  viewFailure failure;
  std::unique_ptr<view> v = createView(options, &failure);
  if (!v && failure.reported) {
    showStartFailure(failure.code, data);
    return 1;
  }
  if (!v) {
    if (messageBox(tr("wv2Broken"), productName, MB_YESNO | MB_ICONWARNING) == IDYES) {
      openExternal(webview2DownloadPage);
    }
    return 0;
  }
  // From here every way out releases the view, before the shutdown hook; code below the host
  // posts to the UI thread through its queue until then.
  uiTask::registerPoster([target = v.get()](std::function<void()> step) { target->dispatchToUi(std::move(step)); });
  const scopeExit release([&v] {
    uiTask::registerPoster(nullptr);
    v->destroyView();
  });

  HWND hwnd = v->viewWindow();
  v->setViewSize(minWidth, minHeight, sizeHintMin);
  bindOpenExternal(*v);
  auto shell = newShell(hwnd, data, [&v](int w, int h) { v->setViewSize(w, h, sizeHintMin); });
  bindWindowFunctions(*v, *shell, hwnd);
  v->addDocumentScript(initJS());
  ShowWindow(hwnd, SW_SHOWMAXIMIZED);
  // From the window's showing, the updater's worker waits for its first check; an offer adds
  // the tray item just above Quit and its balloon, once per version.
  bool relaunch = false;
  const std::unique_ptr<updater> updates = startUpdater(data, getEnv(L"QUILLMARSH_UPDATE_URL"), [&shell, &relaunch, hwnd](const updateOffer& offer) {
    shell->updateItem = updateText(offer.portable ? "updateDownload" : "updateRestart", offer.version);
    if (offer.portable) {
      shell->onUpdateItem = [address = offer.folderAddress] { openExternal(address); };
    } else {
      shell->onUpdateItem = [&relaunch, hwnd] {
        relaunch = true;
        DestroyWindow(hwnd);
      };
    }
    shell->tray(NIM_MODIFY, productName, updateText(offer.portable ? "updateAvailable" : "updateReady", offer.version));
  });
  // A start in fullscreen is never written: a switch lasts for this run only.
  if (hasArg(args, "--fullscreen") || hasArg(args, "-fullscreen") || shell->prefs.Full) toggleFullscreen(hwnd);
  if (hasArg(args, "--no-boot")) {
    v->navigateTo(url);
  } else {
    v->loadHtml(bootHTML(url));
  }
  v->runLoop();
  // However the window was closed, a ready update's installer starts now; it waits for this
  // program to end, so nothing more is done here.
  if (updates && updates->installerReady()) updates->startInstaller(relaunch);
  return 0;
}
