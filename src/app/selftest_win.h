#pragma once
// --self-test <report.json>: the program's own path in a fresh data folder, driven from a worker
// thread against whatever runtime is installed, with the test page served as the game site.
#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/selftest.h"

namespace qm {

class view;
struct appShell;
struct runtimeProbe;

class selfTest {
public:
  selfTest(std::string reportPath, bool breakKeys);
  ~selfTest();
  // A folder made new under the temporary folder, removed again when this goes (after the log);
  // empty when none could be made, and the run then ends without a view.
  const std::string& dataFolder() const { return data_; }
  // False when another self-test runs (its instance name is not the game's).
  bool ownInstance();
  // Ends a run that got no view: the report says why; the status is 1.
  int endWithout(const std::string& reason);
  void windowShown() { shownMs_ = sinceStart(); }
  void viewCreated() { createdMs_ = sinceStart(); }
  // Binds the report function, serves the test pages, loads the test page and starts the checks.
  void start(view& v, appShell& shell, HWND hwnd);
  // Where the page's outside addresses go instead of the user's browser.
  void opened(std::string_view address);
  // After the loop, once the report is written: the status.
  int finish();

private:
  struct note {
    std::string name, outcome, detail = "null";
  };
  static long long sinceStart();
  void run();
  checkResult systemCheck();
  checkResult initCheck();
  checkResult bridgeCheck();
  bool bridgeCall(const char* name, bool filling, bool topmost, std::string& detail);
  checkResult keysCheck();
  checkResult popupCheck();
  checkResult processCheck();
  checkResult featuresCheck();
  checkResult pageFullscreenCheck();
  checkResult startupCheck();
  checkResult linkCheck();
  void write(const std::vector<checkResult>& checks);

  // The worker's ways to the UI thread and the page; each waits a bounded time.
  bool onUi(std::function<void()> f);
  runtimeProbe probe();
  std::string script(const std::string& js);
  size_t mark();
  bool waitNote(const char* name, size_t since, DWORD ms, note* out = nullptr);
  bool waitOpened(const char* address);
  size_t count(const size_t& counter);

  std::string report_, data_;
  bool breakKeys_;
  HANDLE instance_ = nullptr, worker_ = nullptr;
  long long shownMs_ = -1, createdMs_ = -1, firstScriptMs_ = -1;
  view* view_ = nullptr;
  appShell* shell_ = nullptr;
  HWND hwnd_ = nullptr;
  bool scripts_ = false;  // the runtime runs page scripts
  std::string noScripts_;
  std::mutex lock_;  // guards what the UI thread adds below
  std::vector<note> notes_;
  std::vector<std::string> opened_;
  size_t served_ = 0;  // test pages the view asked for
  int status_ = 1;
};

}  // namespace qm
