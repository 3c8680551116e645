#pragma once
// How a run goes, chosen once at the start of main: the game for the player, or --self-test's
// checks in a data folder of their own. main asks the mode at each step where the two differ,
// and nowhere else. (--diagnostics writes its zip and ends before any of this.)
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class view;
struct appShell;
struct viewFailure;

class runMode {
public:
  virtual ~runMode() = default;
  // Before anything else: a status to end with now, or nothing to go on. The game's single-
  // instance guard (a second start shows the first); one self-test at a time, in a new folder.
  virtual std::optional<int> refuseStart() = 0;
  // The WebView2 runtime: the game offers to install it; the self-test reports its absence.
  virtual std::optional<int> requireRuntime() = 0;
  virtual std::string dataFolder(const std::optional<std::string>& localAppData) const = 0;
  // A question for the player, Yes to go on; the self-test goes on without asking.
  virtual bool ask(HWND owner, const char* key) = 0;
  virtual void windowShown() {}
  // The view could not be made: the player is told why (the self-test's report says it); the status.
  virtual int withoutView(const viewFailure& failure, const std::string& dataFolder) = 0;
  virtual void viewCreated() {}
  // Where the page's outside addresses go: the player's browser, or the self-test's record.
  virtual std::function<void(std::string_view)> opener() = 0;
  // Whether the run looks for updates: the self-test goes to no network.
  virtual bool checksForUpdates() const = 0;
  // The first document: the boot page, or the start address with --no-boot; the self-test's
  // page and its checks.
  virtual void begin(view& v, appShell& shell, HWND hwnd, const std::string& url) = 0;
  // After the loop: the status the program ends with.
  virtual int end(view& v) = 0;
};

// The self-test for --self-test <report.json>, else the game. breakKeys breaks the self-test's
// key check on purpose (the developer copy's switch, which proves that a failing check fails).
std::unique_ptr<runMode> chooseMode(const std::vector<std::string>& args, bool breakKeys);

}  // namespace qm
