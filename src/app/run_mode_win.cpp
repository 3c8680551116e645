/*
 * Picks how a run goes from its arguments and carries out the steps that differ between the game
 * and the self-test. refuseStart and requireRuntime return a status to end with, or nullopt to go
 * on. The game mode asks and informs the player through message boxes, while the self-test mode
 * passes its outcomes to one selfTest object, which also supplies its data folder and final
 * status.
 */
#include "app/run_mode_win.h"

#include "app/page_calls.h"
#include "app/selftest_win.h"
#include "app/settings.h"
#include "app/start_failure.h"
#include "ground/diag.h"
#include "ground/fs.h"
#include "ground/identity.h"
#include "ground/msgbox.h"
#include "ground/open_external.h"
#include "i18n/messages.h"
#include "launch/instance.h"
#include "launch/provision.h"
#include "page/page.h"
#include "text/utf.h"
#include "webview/host.h"
#include "webview/loader.h"

namespace qm {
namespace {

class gameMode final : public runMode {
public:
  explicit gameMode(std::vector<std::string> args) : args_(std::move(args)) {}

  std::optional<int> refuseStart() override {
    // A second start is no failure, so it ends with status 0.
    if (alreadyRunning()) return 0;
    return std::nullopt;
  }

  std::optional<int> requireRuntime() override {
    if (!ensureWebView2()) return 0;
    return std::nullopt;
  }

  std::string dataFolder(const std::optional<std::string>& localAppData) const override { return dataDir(localAppData); }

  bool ask(HWND owner, const char* key) override {
    const bool yes = messageBox(tr(key), productName, MB_YESNO | MB_ICONWARNING, owner) == IDYES;
    logEvent("question", {{"key", key}, {"answer", yes ? "yes" : "no"}});
    return yes;
  }

  int withoutView(const viewFailure& failure, const std::string& data) override {
    // A missing runtime gets a plain offer of the download page and ends with 0, whatever the
    // answer; the other failures below end with 1.
    if (failure.at == viewFailure::stage::missing) {
      if (messageBox(tr("wv2Broken"), productName, MB_YESNO | MB_ICONWARNING) == IDYES) {
        openExternal(webview2DownloadPage);
      }
      logEvent("startFailure", {{"text", tr("wv2Broken")}});
      return 0;
    }
    // The runtime refused to start after all: tell the player why, in words they can act on.
    startFailureBox box = startFailure(static_cast<std::uint32_t>(failure.code), fullPath(data),
                                       failure.at == viewFailure::stage::environment);
    logEvent("startFailure", {{"code", hexCode(static_cast<std::uint32_t>(failure.code))}, {"text", box.text}});
    // Only the Yes/No form can return IDYES, so with a lone OK button the download page never
    // opens.
    unsigned flags = box.offersDownload ? MB_YESNO | MB_ICONWARNING : MB_OK | MB_ICONERROR;
    if (messageBox(box.text, productName, flags) == IDYES && box.offersDownload) openExternal(webview2DownloadPage);
    return 1;
  }

  std::function<void(std::string_view)> opener() override { return openFromPage; }
  bool checksForUpdates() const override { return true; }

  void begin(view& v, appShell&, HWND, const std::string& url) override {
    // With --no-boot the view goes straight to the address; otherwise the boot page is loaded
    // first and is given the address.
    if (hasArg(args_, "--no-boot")) {
      v.navigateTo(url);
    } else {
      v.loadHtml(bootHTML(url, bootImage()));
    }
  }

  int end(view&) override { return 0; }

private:
  std::vector<std::string> args_;
};

// The same path in a fresh data folder, with an instance name of its own, driven by its checks;
// no question, no runtime dialog, no update, no network.
class selfTestMode final : public runMode {
public:
  selfTestMode(std::string report, bool breakKeys) : check_(std::move(report), breakKeys) {}

  std::optional<int> refuseStart() override {
    // The instance check comes first, so a second self-test ends with that reason before the data
    // folder is considered.
    if (!check_.ownInstance()) return check_.endWithout("another self-test is running");
    if (check_.dataFolder().empty()) return check_.endWithout("no new folder could be made in the temporary folder");
    return std::nullopt;
  }

  std::optional<int> requireRuntime() override {
    if (installedRuntimeVersion().empty()) return check_.endWithout("no WebView2 runtime is installed");
    return std::nullopt;
  }

  std::string dataFolder(const std::optional<std::string>&) const override { return check_.dataFolder(); }
  // Yes to every question, so no dialog can hold up an unattended run.
  bool ask(HWND, const char*) override { return true; }
  void windowShown() override { check_.windowShown(); }

  int withoutView(const viewFailure& failure, const std::string&) override {
    return check_.endWithout("the view could not be made: " + hexCode(std::uint32_t(failure.code)));
  }

  void viewCreated() override { check_.viewCreated(); }
  std::function<void(std::string_view)> opener() override {
    // The returned function holds this, so the mode must outlive whatever keeps the opener.
    return [this](std::string_view address) { check_.opened(address); };
  }
  bool checksForUpdates() const override { return false; }
  void begin(view& v, appShell& shell, HWND hwnd, const std::string&) override { check_.start(v, shell, hwnd); }

  int end(view& v) override {
    // The view is destroyed before finish is called, so the status is settled with the view
    // already gone.
    v.destroyView();
    return check_.finish();
  }

private:
  selfTest check_;
};

}  // namespace

std::unique_ptr<runMode> chooseMode(const std::vector<std::string>& args, bool breakKeys) {
  // Starts at 1 to skip the program's name and stops one short of the end, as the flag needs a
  // report path after it. With two arguments, the program and --self-test, the loop never runs and
  // the game starts. The flag matches in any letter case, and its first match wins.
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (equalFold(args[i], "--self-test")) return std::make_unique<selfTestMode>(fullPath(args[i + 1]), breakKeys);
  }
  return std::make_unique<gameMode>(args);
}

}  // namespace qm
