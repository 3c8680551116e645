// The stand-in WebView2 runtime itself, loaded into this process and driven as a host drives it:
// completions arrive later on this thread, calls land in its log, web messages come back as events.
#include <gtest/gtest.h>

#include <windows.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "standin.h"
#include "webview/com.h"
#include "winproc.h"

namespace qm {
// Loads WebView2Loader.dll from the dev folder, calls its two exports and then works through the
// COM interfaces they lead to. Completions and events arrive through this thread's message queue,
// so a test starts a call, checks that nothing has happened yet, pumps until the handler has run,
// and then looks at the result. Most results are checked twice: by what the interfaces return and
// by the JSON lines in the log file. Environment variables switch the behaviour; SetUp clears the
// common ones and tests that set others clear them again.
QM_IID(ICoreWebView2Controller4);
}  // namespace qm

namespace {

using Microsoft::WRL::ComPtr;
using nlohmann::json;

// Both pointers stay null when the library or an export is missing, which SetUp turns into a
// failure before a test can call through them.
struct loaderApi {
  decltype(&GetAvailableCoreWebView2BrowserVersionString) version = nullptr;
  decltype(&CreateCoreWebView2EnvironmentWithOptions) create = nullptr;
};

const loaderApi& api() {
  // A static local, so the library is loaded on the first call and later calls get the same
  // pointers.
  static const loaderApi loaded = [] {
    loaderApi a;
    // Loaded once and never freed: its windows and queued completions live as long as the process.
    if (HMODULE dll = LoadLibraryW((qmtest::devDir() + L"\\WebView2Loader.dll").c_str())) {
      // The step through void* keeps compilers from warning about a cast between unrelated
      // function types.
      a.version = reinterpret_cast<decltype(a.version)>(
          reinterpret_cast<void*>(GetProcAddress(dll, "GetAvailableCoreWebView2BrowserVersionString")));
      a.create = reinterpret_cast<decltype(a.create)>(
          reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
    }
    return a;
  }();
  return loaded;
}

// Runs this thread's messages, as a host does while it waits, until done() holds.
template <class F> bool pumpUntil(F done) {
  // With nothing arriving, 500 turns of 20 ms make a limit of about ten seconds; messages cut the
  // waits short and so shorten the limit.
  for (int turn = 0; turn < 500; ++turn) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    // Asked only after the queue has been emptied, so even a condition that already holds lets the
    // queued messages run first. drain depends on this.
    if (done()) return true;
    // Sleeps until a message comes, but at most 20 ms, so that a condition changed by another
    // thread or a file is noticed without a message.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return false;
}
// Runs every message already queued, so that a completion that was due has arrived.
void drain() {
  // One turn: the queue is emptied, the condition holds at once, and there is no wait for messages
  // that come later.
  pumpUntil([] { return true; });
}

std::wstring wide(const char* utf8) {
  // The length -1 makes the count include the terminator: "ab" gives 3, and the resize below cuts
  // the string back to 2.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring s(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, s.data(), n);
  s.resize(n - 1);
  return s;
}

// Takes ownership: the string is copied and then freed with the COM allocator. Null gives an empty
// string, and CoTaskMemFree accepts null.
std::wstring takeCoString(LPWSTR s) {
  std::wstring out = s ? s : L"";
  CoTaskMemFree(s);
  return out;
}

// What a completion handler received, and whether it has run.
template <class T> struct completion {
  bool done = false;
  // A value that no finished step reports, so an untouched completion cannot pass for a success.
  HRESULT hr = E_PENDING;
  ComPtr<T> value;
};

// Returns a raw pointer holding one reference, which the caller must release after passing it on.
// The lambda refers to c, so c must stay alive until the handler has run; the assignment to
// c.value takes a reference of its own.
template <class Handler, class T> Handler* handlerFor(completion<T>& c) {
  return qm::makeHandler<Handler>([&c](HRESULT hr, T* value) {
    c.done = true;
    c.hr = hr;
    c.value = value;
    return S_OK;
  }).Detach();
}

const HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// How often each environment heard of its browser's end.
struct exitCounter {
  // One entry per end heard, so the size tells how often and the values tell how.
  std::vector<COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND> kinds;
  // The assertions return from this method only, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  // The handler stores into this object and is not unregistered, so the counter must outlive the
  // events it listens for.
  void listen(ICoreWebView2Environment* env) {
    ComPtr<ICoreWebView2Environment5> env5;
    ASSERT_EQ(env->QueryInterface(IID_ICoreWebView2Environment5, reinterpret_cast<void**>(env5.GetAddressOf())), S_OK);
    auto h = qm::makeHandler<ICoreWebView2BrowserProcessExitedEventHandler>(
        [this](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs* args) {
          COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind{};
          args->get_BrowserProcessExitKind(&kind);
          kinds.push_back(kind);
          return S_OK;
        });
    EventRegistrationToken token{};
    ASSERT_EQ(env5->add_BrowserProcessExited(h.Get(), &token), S_OK);
  }
};

class Standin : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(api().version && api().create) << "WebView2Loader.dll with both exports in the dev folder";
    // The log lies in this test's own temporary folder, so its lines come from this test alone.
    SetEnvironmentVariableW(L"QM_STANDIN_LOG", log.path.c_str());
    // The library stays loaded between tests and these variables belong to the process, so
    // whatever an earlier test set is removed here.
    SetEnvironmentVariableW(L"QM_STANDIN_MODE", nullptr);
    SetEnvironmentVariableW(L"QM_STANDIN_FAILURE", nullptr);
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr);
    SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr);
    // The view's window becomes a child of this one. It is created visible, so that the view can
    // be shown and take the focus.
    parent = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
  }
  void TearDown() override {
    // Null when the test has destroyed the parent itself.
    if (parent) DestroyWindow(parent);
    // Runs what the destruction queued, so that it does not arrive during the next test.
    drain();
  }

  // Takes effect without loading the library again, so one test can go through several modes.
  void setMode(const char* mode) { SetEnvironmentVariableW(L"QM_STANDIN_MODE", wide(mode).c_str()); }

  // Starts an environment; the returned completion fills in while this thread pumps.
  HRESULT startEnvironment(completion<ICoreWebView2Environment>& env, const wchar_t* dataDir = L"C:\\data") {
    auto* handler = handlerFor<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(env);
    // No browser folder and no options are passed, so the extra browser arguments can come only
    // from the environment variable.
    HRESULT hr = api().create(nullptr, dataDir, nullptr, handler);
    // Gives up this method's reference whether the call succeeded or not; a pending completion
    // lives on the reference the runtime took.
    handler->Release();
    return hr;
  }
  // The result is only that of the call itself. Whether a controller was made is known when the
  // completion has run, so the completion must stay alive until then.
  HRESULT startController(ICoreWebView2Environment* env, completion<ICoreWebView2Controller>& controller) {
    auto* handler = handlerFor<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(controller);
    HRESULT hr = env->CreateCoreWebView2Controller(parent, handler);
    handler->Release();
    return hr;
  }

  // An environment on folder whose browser's ends are counted, and a view of it.
  void openCounted(const std::wstring& folder, completion<ICoreWebView2Environment>& env, exitCounter& exits,
                   completion<ICoreWebView2Controller>& view) {
    ASSERT_EQ(startEnvironment(env, folder.c_str()), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return env.done; }));
    // Listens before there is a view, so that no end can come unheard.
    ASSERT_NO_FATAL_FAILURE(exits.listen(env.value.Get()));
    ASSERT_EQ(startController(env.value.Get(), view), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return view.done; }));
    ASSERT_EQ(view.hr, S_OK);
  }

  // Environment, controller and web view, each awaited as a host awaits them.
  void openView() {
    completion<ICoreWebView2Environment> env;
    ASSERT_EQ(startEnvironment(env), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return env.done; }));
    ASSERT_EQ(env.hr, S_OK);
    completion<ICoreWebView2Controller> made;
    ASSERT_EQ(startController(env.value.Get(), made), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return made.done; }));
    ASSERT_EQ(made.hr, S_OK);
    // The members keep the view alive from here on, while the environment's completion goes out of
    // scope when this method returns.
    controller = made.value;
    ASSERT_EQ(controller->get_CoreWebView2(&core), S_OK);
    ASSERT_NE(core, nullptr);
    // The interfaces do not hand out the view's window, so it is found by its class name among the
    // parent's children.
    viewWindow = FindWindowExW(parent, nullptr, L"QuillmarshStandInView", nullptr);
    ASSERT_NE(viewWindow, nullptr);
  }

  qmtest::TempDir dir;
  // Declared after dir because its initialiser uses it: members are built in the order of
  // declaration and destroyed in reverse.
  qmtest::StandinLog log{dir.file(L"standin.log")};
  HWND parent = nullptr;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> core;
  HWND viewWindow = nullptr;
};

TEST_F(Standin, ReportsItsVersionAndStartsTheEnvironmentLaterWithWhatTheBrowserWouldSee) {
  LPWSTR version = nullptr;
  ASSERT_EQ(api().version(nullptr, &version), S_OK);
  EXPECT_FALSE(takeCoString(version).empty());

  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"FF1D2A3A");
  completion<ICoreWebView2Environment> env;
  // The non-ASCII letter checks the way from UTF-16 in the call to UTF-8 in the log.
  std::wstring dataDir = wide("C:\\Users\\Zoë\\AppData\\Local\\PelmarGames\\Quillmarsh");
  ASSERT_EQ(startEnvironment(env, dataDir.c_str()), S_OK);
  // S_OK from the call means only that the start was accepted.
  EXPECT_FALSE(env.done) << "completion must wait for the caller's message loop";
  ASSERT_TRUE(pumpUntil([&] { return env.done; }));
  EXPECT_EQ(env.hr, S_OK);
  EXPECT_NE(env.value, nullptr);

  auto lines = log.lines();
  // The version query, the creation call and the line written when the environment was made, in
  // that order.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], json({{"call", "GetAvailableCoreWebView2BrowserVersionString"}}));
  EXPECT_EQ(lines[2], json({{"call", "created"}, {"object", "environment"}}));
  // The time differs on each run, so only its type is checked before it is removed from the exact
  // comparison below.
  ASSERT_TRUE(lines[1]["tick"].is_number_unsigned());
  lines[1].erase("tick");
  // What the browser found of its profile depends on earlier runs; the troubleshooting tests read it.
  ASSERT_TRUE(lines[1]["profileFound"].is_array());
  lines[1].erase("profileFound");
  // Variables that are not set must appear as null instead of being left out.
  EXPECT_EQ(lines[1], json({{"call", "CreateCoreWebView2EnvironmentWithOptions"},
                            {"userDataFolder", "C:\\Users\\Zoë\\AppData\\Local\\PelmarGames\\Quillmarsh"},
                            {"browserExecutableFolder", nullptr},
                            {"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "FF1D2A3A"},
                            {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr},
                            {"WEBVIEW2_USER_DATA_FOLDER", nullptr},
                            {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr},
                            {"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", nullptr}}));
}

// What each mode makes of the version query, the environment start, and the two completions.
// E_PENDING: that step is never reached.
struct modeCase {
  const char* mode;
  // In the order a host meets them: result of the version query, result of the creation call,
  // result in the environment's completion, result in the controller's.
  HRESULT version, create, environment, controller;
};

// Joins the fixture with the table of modes, so SetUp and TearDown run once for each row.
class StandinModes : public Standin, public ::testing::WithParamInterface<modeCase> {};

TEST_P(StandinModes, FailWhereTheRealRuntimeWould) {
  const modeCase& c = GetParam();
  setMode(c.mode);
  LPWSTR version = nullptr;
  EXPECT_EQ(api().version(nullptr, &version), c.version);
  // The string is handed out exactly when the query succeeds; the free below accepts null for the
  // other case.
  EXPECT_EQ(version == nullptr, FAILED(c.version));
  CoTaskMemFree(version);

  completion<ICoreWebView2Environment> env;
  ASSERT_EQ(startEnvironment(env), c.create);
  if (FAILED(c.create)) {
    // Gives a wrongly queued completion the chance to run before its absence is checked.
    drain();
    EXPECT_FALSE(env.done) << "a failure at once has no completion";
    return;
  }
  ASSERT_TRUE(pumpUntil([&] { return env.done; }));
  ASSERT_EQ(env.hr, c.environment);
  // A failed completion must carry no object, and a successful one must carry it.
  ASSERT_EQ(env.value == nullptr, FAILED(c.environment));
  if (FAILED(c.environment)) return;

  completion<ICoreWebView2Controller> made;
  ASSERT_EQ(startController(env.value.Get(), made), S_OK);
  EXPECT_FALSE(made.done);
  ASSERT_TRUE(pumpUntil([&] { return made.done; }));
  EXPECT_EQ(made.hr, c.controller);
  EXPECT_EQ(made.value == nullptr, FAILED(c.controller));
  // A controller that failed must not leave its window behind in the parent.
  EXPECT_EQ(FindWindowExW(parent, nullptr, L"QuillmarshStandInView", nullptr) == nullptr, FAILED(c.controller));
}

// Read a row from left to right up to its first failure: with environment-fails the query and the
// call succeed, the environment's completion brings E_FAIL, and the controller is not reached.
INSTANTIATE_TEST_SUITE_P(All, StandinModes,
                         ::testing::Values(modeCase{"present", S_OK, S_OK, S_OK, S_OK},
                                           modeCase{"absent", kNoRuntime, kNoRuntime, E_PENDING, E_PENDING},
                                           modeCase{"loader-broken", S_OK, E_FAIL, E_PENDING, E_PENDING},
                                           modeCase{"environment-refuses", S_OK, E_FAIL, E_PENDING, E_PENDING},
                                           modeCase{"environment-fails", S_OK, S_OK, E_FAIL, E_PENDING},
                                           modeCase{"controller-fails", S_OK, S_OK, S_OK, E_FAIL}),
                         [](const auto& info) {
                           std::string name = info.param.mode;
                           // Test names may not contain hyphens, so loader-broken becomes
                           // loaderbroken.
                           std::erase(name, '-');
                           return name;
                         });

TEST_F(Standin, RefusalsCarryTheirCodeAndOneFailureCanComeOnce) {
  setMode("environment-refuses");
  // The code is given as hexadecimal text. 0x70 is 112, the Win32 number of ERROR_DISK_FULL, so
  // the result equals the HRESULT made from it.
  SetEnvironmentVariableW(L"QM_STANDIN_FAILURE", L"80070070");
  completion<ICoreWebView2Environment> refused;
  EXPECT_EQ(startEnvironment(refused), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  drain();
  EXPECT_FALSE(refused.done);

  setMode("controller-fails-once");
  SetEnvironmentVariableW(L"QM_STANDIN_FAILURE", L"800700AA");
  // The first controller is refused with the code just set and the following two are made.
  for (HRESULT want : {HRESULT(0x800700AA), S_OK, S_OK}) {
    // Each turn uses an environment of its own, so the single failure must be remembered across
    // environments, not per object.
    completion<ICoreWebView2Environment> env;
    ASSERT_EQ(startEnvironment(env), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return env.done; }));
    completion<ICoreWebView2Controller> made;
    ASSERT_EQ(startController(env.value.Get(), made), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return made.done; }));
    EXPECT_EQ(made.hr, want);
    EXPECT_EQ(made.value == nullptr, FAILED(want));
  }
}

// The controller's window is in the parent as soon as the call returns, long before its
// completion; a parent that goes first takes it along and aborts the controller.
TEST_F(Standin, AParentWindowThatGoesFirstAbortsTheController) {
  completion<ICoreWebView2Environment> env;
  ASSERT_EQ(startEnvironment(env), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return env.done; }));
  completion<ICoreWebView2Controller> made;
  ASSERT_EQ(startController(env.value.Get(), made), S_OK);
  // Found before any message has been pumped, so the window was made inside the call.
  EXPECT_NE(FindWindowExW(parent, nullptr, L"QuillmarshStandInView", nullptr), nullptr);
  EXPECT_FALSE(made.done);
  DestroyWindow(parent);
  // Keeps TearDown from destroying the same window a second time.
  parent = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return made.done; }));
  EXPECT_EQ(made.hr, E_ABORT);
  EXPECT_EQ(made.value, nullptr);
}

TEST_F(Standin, ControllerPlacesFocusesAndConfiguresTheView) {
  ASSERT_NO_FATAL_FAILURE(openView());
  auto created = log.calls("CreateCoreWebView2Controller");
  ASSERT_EQ(created.size(), 1u);
  // The handle is logged as a plain number, so it is converted the same way for the comparison.
  EXPECT_EQ(created[0]["parent"], static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(parent)));

  ASSERT_EQ(controller->put_Bounds(RECT{10, 20, 310, 220}), S_OK);
  RECT placed;
  GetWindowRect(viewWindow, &placed);
  // GetWindowRect answers in screen coordinates and the bounds are relative to the parent's client
  // area. The rectangle is converted as two points.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(placed.left, 10);
  EXPECT_EQ(placed.top, 20);
  EXPECT_EQ(placed.right, 310);
  EXPECT_EQ(placed.bottom, 220);

  ASSERT_EQ(controller->put_IsVisible(FALSE), S_OK);
  // Looks at the view's own style bit, because IsWindowVisible would also depend on the parents.
  EXPECT_FALSE(GetWindowLongPtrW(viewWindow, GWL_STYLE) & WS_VISIBLE);
  BOOL visible = TRUE;
  ASSERT_EQ(controller->get_IsVisible(&visible), S_OK);
  EXPECT_FALSE(visible);
  ASSERT_EQ(controller->put_IsVisible(TRUE), S_OK);
  EXPECT_TRUE(GetWindowLongPtrW(viewWindow, GWL_STYLE) & WS_VISIBLE);

  ASSERT_EQ(controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC), S_OK);
  // Moving the focus to the view must give its window the real keyboard focus of this thread.
  EXPECT_EQ(GetFocus(), viewWindow);
  // Changes nothing that can be seen here; the line it leaves in the log is checked below.
  ASSERT_EQ(controller->NotifyParentWindowPositionChanged(), S_OK);

  ComPtr<ICoreWebView2Settings> settings;
  ASSERT_EQ(core->get_Settings(&settings), S_OK);
  using getter = HRESULT (STDMETHODCALLTYPE ICoreWebView2Settings::*)(BOOL*);
  using putter = HRESULT (STDMETHODCALLTYPE ICoreWebView2Settings::*)(BOOL);
  // One row per setting with pointers to its getter and setter, so the loop below can treat all of
  // them alike.
  struct flag { const char* name; getter get; putter put; };
  const flag flags[] = {
      {"AreDevToolsEnabled", &ICoreWebView2Settings::get_AreDevToolsEnabled,
       &ICoreWebView2Settings::put_AreDevToolsEnabled},
      {"AreDefaultContextMenusEnabled", &ICoreWebView2Settings::get_AreDefaultContextMenusEnabled,
       &ICoreWebView2Settings::put_AreDefaultContextMenusEnabled},
      {"IsScriptEnabled", &ICoreWebView2Settings::get_IsScriptEnabled, &ICoreWebView2Settings::put_IsScriptEnabled},
      {"IsWebMessageEnabled", &ICoreWebView2Settings::get_IsWebMessageEnabled,
       &ICoreWebView2Settings::put_IsWebMessageEnabled},
      {"AreDefaultScriptDialogsEnabled", &ICoreWebView2Settings::get_AreDefaultScriptDialogsEnabled,
       &ICoreWebView2Settings::put_AreDefaultScriptDialogsEnabled},
      {"IsStatusBarEnabled", &ICoreWebView2Settings::get_IsStatusBarEnabled,
       &ICoreWebView2Settings::put_IsStatusBarEnabled},
      {"IsZoomControlEnabled", &ICoreWebView2Settings::get_IsZoomControlEnabled,
       &ICoreWebView2Settings::put_IsZoomControlEnabled},
      {"IsBuiltInErrorPageEnabled", &ICoreWebView2Settings::get_IsBuiltInErrorPageEnabled,
       &ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled},
  };
  for (const flag& f : flags) {
    // Starts with the opposite of what is expected, so a getter that returned S_OK without writing
    // would be caught. The second reading likewise starts from TRUE.
    BOOL value = FALSE;
    ASSERT_EQ((settings.Get()->*f.get)(&value), S_OK) << f.name;
    EXPECT_TRUE(value) << f.name << " starts on, as in the browser";
    ASSERT_EQ((settings.Get()->*f.put)(FALSE), S_OK) << f.name;
    ASSERT_EQ((settings.Get()->*f.get)(&value), S_OK) << f.name;
    EXPECT_FALSE(value) << f.name;
  }

  std::vector<json> expected{
      {{"call", "put_Bounds"}, {"left", 10}, {"top", 20}, {"right", 310}, {"bottom", 220}},
      {{"call", "put_IsVisible"}, {"value", false}},
      {{"call", "put_IsVisible"}, {"value", true}},
      {{"call", "MoveFocus"}, {"reason", 0}},
      {{"call", "NotifyParentWindowPositionChanged"}},
  };
  // The loop above switched each setting off once and in this order, so the expected lines can be
  // built from the same table.
  for (const flag& f : flags) expected.push_back({{"call", std::string("put_") + f.name}, {"value", false}});
  auto lines = log.lines();
  ASSERT_GE(lines.size(), expected.size());
  // Compares just the end of the log, since opening the view has already written lines. Reading a
  // setting must leave no line, or the tail would not match.
  EXPECT_EQ(std::vector<json>(lines.end() - expected.size(), lines.end()), expected);
}

TEST_F(Standin, WebViewLogsDocumentsScriptsAndPostedMessages) {
  ASSERT_NO_FATAL_FAILURE(openView());
  // Known answers for the hash helper itself, checked before its result is used for the logged
  // document below.
  EXPECT_EQ(qmtest::fnv1a64Hex(""), "cbf29ce484222325");
  EXPECT_EQ(qmtest::fnv1a64Hex("foobar"), "85944171f73967e8");

  std::vector<std::wstring> scriptIds;
  // One handler serves the first two calls, so it is released only after both have been made. The
  // third call passes null, which shows that the completion is optional.
  auto* added = qm::makeHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [&](HRESULT hr, LPCWSTR id) {
        EXPECT_EQ(hr, S_OK);
        scriptIds.push_back(id ? id : L"(null)");
        return S_OK;
      }).Detach();
  ASSERT_EQ(core->AddScriptToExecuteOnDocumentCreated(L"window.a = 1;", added), S_OK);
  ASSERT_EQ(core->AddScriptToExecuteOnDocumentCreated(L"window.b = 2;", added), S_OK);
  ASSERT_EQ(core->AddScriptToExecuteOnDocumentCreated(L"window.c = 3;", nullptr), S_OK);
  added->Release();
  EXPECT_TRUE(scriptIds.empty()) << "completion must wait for the caller's message loop";
  ASSERT_TRUE(pumpUntil([&] { return scriptIds.size() == 2; }));
  // The ids count up in the order of the calls.
  EXPECT_EQ(scriptIds, (std::vector<std::wstring>{L"1", L"2"}));

  std::string html = "<!doctype html><title>Zoë ✓</title>";
  ASSERT_EQ(core->NavigateToString(wide(html.c_str()).c_str()), S_OK);
  // A document given as a string has no address of its own.
  EXPECT_EQ(takeCoString([&] { LPWSTR s = nullptr; core->get_Source(&s); return s; }()), L"about:blank");
  std::wstring address = wide("https://quillmarsh.com/play/?name=Zoë");
  ASSERT_EQ(core->Navigate(address.c_str()), S_OK);
  // The source is the new address as soon as Navigate has returned, before anything was pumped.
  EXPECT_EQ(takeCoString([&] { LPWSTR s = nullptr; core->get_Source(&s); return s; }()), address);

  std::wstring result;
  auto* ran = qm::makeHandler<ICoreWebView2ExecuteScriptCompletedHandler>([&](HRESULT hr, LPCWSTR json) {
    // Also not empty on failure, so the wait below ends either way and the comparison shows what
    // went wrong.
    result = SUCCEEDED(hr) && json ? json : L"(failed)";
    return S_OK;
  }).Detach();
  ASSERT_EQ(core->ExecuteScript(L"qmSettle(1, \"ok\")", ran), S_OK);
  ran->Release();
  EXPECT_TRUE(result.empty());
  ASSERT_TRUE(pumpUntil([&] { return !result.empty(); }));
  EXPECT_EQ(result, L"null");
  ASSERT_EQ(core->PostWebMessageAsString(wide("say \"hi\" ✓").c_str()), S_OK);
  ASSERT_EQ(core->PostWebMessageAsJson(L"{\"n\":1}"), S_OK);

  // The document is logged by its length in UTF-8 bytes and its hash, not by its text. All three
  // scripts count as ready, including the one added without a handler.
  const std::vector<json> expected{
      {{"call", "AddScriptToExecuteOnDocumentCreated"}, {"script", "window.a = 1;"}},
      {{"call", "AddScriptToExecuteOnDocumentCreated"}, {"script", "window.b = 2;"}},
      {{"call", "AddScriptToExecuteOnDocumentCreated"}, {"script", "window.c = 3;"}},
      {{"call", "NavigateToString"},
       {"length", html.size()},
       {"fnv1a64", qmtest::fnv1a64Hex(html)},
       {"scriptsAdded", 3},
       {"scriptsReady", 3}},
      {{"call", "Navigate"}, {"uri", "https://quillmarsh.com/play/?name=Zoë"}, {"scriptsAdded", 3}, {"scriptsReady", 3}},
      {{"call", "ExecuteScript"}, {"script", "qmSettle(1, \"ok\")"}},
      {{"call", "PostWebMessageAsString"}, {"message", "say \"hi\" ✓"}},
      {{"call", "PostWebMessageAsJson"}, {"json", "{\"n\":1}"}},
  };
  // Each new document starts loading on a later turn, after the call that asked for it; a
  // navigation to an address starts (NavigationStarting) before that.
  std::vector<json> lines, loading;
  // These lines arrive on later turns and mix with those of the calls, so they are sorted out
  // first. Completed navigations are only counted, because this test does not fix how many have
  // arrived by now.
  size_t completed = 0;
  for (auto& line : log.lines()) {
    if (line["call"] == "NavigationCompleted") ++completed;
    else (line["call"] == "ContentLoading" || line["call"] == "NavigationStarting" ? loading : lines).push_back(line);
  }
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<json>(lines.end() - expected.size(), lines.end()), expected);
  EXPECT_LE(completed, loading.size()) << "a navigation completes after its document started loading";
  // The string document has no starting line here, while the address has one followed by its
  // loading line.
  EXPECT_EQ(loading, (std::vector<json>{{{"call", "ContentLoading"}, {"uri", "about:blank"}, {"errorPage", false}},
                                        {{"call", "NavigationStarting"}, {"uri", "https://quillmarsh.com/play/?name=Zoë"},
                                         {"cancelled", false}},
                                        {{"call", "ContentLoading"}, {"uri", "https://quillmarsh.com/play/?name=Zoë"},
                                         {"errorPage", false}}}));
}

// One registered WebMessageReceived handler: what it was given, message by message.
struct messageCatcher {
  // The sender is kept as a bare pointer for comparison only and takes no reference.
  struct received { ICoreWebView2* sender; std::wstring text, json, source; };
  std::vector<received> got;
  // Needed to remove this handler again without touching others.
  EventRegistrationToken token{};
  HRESULT add(ICoreWebView2* core) {
    auto* h = qm::makeHandler<ICoreWebView2WebMessageReceivedEventHandler>(
        [this](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
          // Each text stays empty when its getter fails, so a failed getter shows up in the test
          // as a missing value.
          received r{sender, {}, {}, {}};
          LPWSTR s = nullptr;
          if (SUCCEEDED(args->TryGetWebMessageAsString(&s))) r.text = takeCoString(s);
          if (SUCCEEDED(args->get_WebMessageAsJson(&s))) r.json = takeCoString(s);
          if (SUCCEEDED(args->get_Source(&s))) r.source = takeCoString(s);
          got.push_back(std::move(r));
          return S_OK;
        }).Detach();
    // The registration keeps its own reference, so the one from Detach can be released at once.
    // The handler writes into this object, which therefore must stay alive and in place while
    // messages can come.
    HRESULT hr = core->add_WebMessageReceived(h, &token);
    h->Release();
    return hr;
  }
};

TEST_F(Standin, WebMessagesFromATestReachEveryRegisteredHandlerLater) {
  ASSERT_NO_FATAL_FAILURE(openView());
  ASSERT_EQ(core->Navigate(L"https://quillmarsh.com/play/"), S_OK);
  messageCatcher first, second;
  ASSERT_EQ(first.add(core.Get()), S_OK);
  ASSERT_EQ(second.add(core.Get()), S_OK);
  // Two registrations must be told apart, or removing one could remove the other.
  EXPECT_NE(first.token.value, second.token.value);

  // From another thread, as from another process: the sender returns before the event is raised.
  const char* text = "{\"id\":1,\"method\":\"qmMini\",\"params\":[\"Zoë ✓\"]}";
  // Atomic because the other thread writes them while this one reads them between its turns.
  std::atomic<bool> sent = false, sending = true;
  std::thread sender([&] {
    sent = qmtest::sendWebMessage(GetCurrentProcessId(), text);
    sending = false;
  });
  // Waits for both: the sender has returned, and the message has reached the handler that was
  // added last.
  bool arrived = pumpUntil([&] { return !sending && second.got.size() == 1; });
  // Joined before any assertion can return from the test, because destroying a running std::thread
  // ends the process.
  sender.join();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(arrived);
  ASSERT_EQ(first.got.size(), 1u);
  EXPECT_EQ(first.got[0].sender, core.Get());
  EXPECT_EQ(first.got[0].text, wide(text));
  // The JSON form of a text message is the text as a JSON string, in quotes and with inner quotes
  // escaped: hi would become "hi".
  EXPECT_EQ(first.got[0].json, wide(json(text).dump().c_str()));
  EXPECT_EQ(first.got[0].source, L"https://quillmarsh.com/play/");
  // Logged once for the message, however many handlers heard it.
  EXPECT_EQ(log.calls("WebMessageReceived"), std::vector<json>{json({{"call", "WebMessageReceived"}, {"message", text}})});

  // A removed handler hears nothing more; other data kinds are refused.
  ASSERT_EQ(core->remove_WebMessageReceived(first.token), S_OK);
  HWND target = qmtest::findStandinMessageWindow(GetCurrentProcessId(), 0);
  ASSERT_NE(target, nullptr);
  std::wstring again = L"again";
  // The first field tells what kind of data this is, and 99 is not one the window accepts. The
  // size is in bytes without a terminator: 5 characters of 2 bytes make 10.
  COPYDATASTRUCT other{99, static_cast<DWORD>(again.size() * sizeof(wchar_t)), again.data()};
  EXPECT_FALSE(SendMessageW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&other)));
  COPYDATASTRUCT message{1, static_cast<DWORD>(again.size() * sizeof(wchar_t)), again.data()};
  EXPECT_TRUE(SendMessageW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message)));
  // On the same thread SendMessage calls the window procedure directly, so a handler run from
  // inside it would already have raised the count to 2.
  EXPECT_EQ(second.got.size(), 1u) << "raised inside SendMessage";
  ASSERT_TRUE(pumpUntil([&] { return second.got.size() == 2; }));
  drain();
  EXPECT_EQ(second.got[1].text, L"again");
  // The removed handler still has only the message from before its removal.
  EXPECT_EQ(first.got.size(), 1u);
  EXPECT_EQ(log.calls("WebMessageReceived").size(), 2u);
}

TEST_F(Standin, CloseRemovesTheWindowsAndEndsTheView) {
  ASSERT_NO_FATAL_FAILURE(openView());
  // Makes sure the window exists first, so that not finding it after Close means something.
  ASSERT_NE(qmtest::findStandinMessageWindow(GetCurrentProcessId(), 0), nullptr);
  ASSERT_EQ(controller->Close(), S_OK);
  EXPECT_FALSE(IsWindow(viewWindow));
  EXPECT_EQ(qmtest::findStandinMessageWindow(GetCurrentProcessId(), 0), nullptr);
  auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  // The call is logged before the window goes, which is what marks the destruction as one that
  // Close came first in.
  EXPECT_EQ(lines[lines.size() - 2], json({{"call", "Close"}}));
  EXPECT_EQ(lines.back(), json({{"call", "viewWindowDestroyed"}, {"closedFirst", true}}));
  // The references are still valid after Close, but calls on the controller and on the view are
  // refused.
  EXPECT_EQ(controller->put_Bounds(RECT{0, 0, 10, 10}), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  EXPECT_EQ(core->Navigate(L"https://quillmarsh.com/"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
}

}  // namespace

namespace {

TEST_F(Standin, NewerSettingsInterfacesAsFarAsTheRuntimeGoes) {
  ASSERT_NO_FATAL_FAILURE(openView());
  ComPtr<ICoreWebView2Settings> settings;
  ASSERT_EQ(core->get_Settings(&settings), S_OK);
  ComPtr<ICoreWebView2Settings3> s3;
  ComPtr<ICoreWebView2Settings5> s5;
  ComPtr<ICoreWebView2Settings6> s6;
  // The same object is asked for each newer interface; the settings below are then changed through
  // these.
  ASSERT_EQ(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(s3.GetAddressOf())), S_OK);
  ASSERT_EQ(settings->QueryInterface(IID_ICoreWebView2Settings5, reinterpret_cast<void**>(s5.GetAddressOf())), S_OK);
  ASSERT_EQ(settings->QueryInterface(IID_ICoreWebView2Settings6, reinterpret_cast<void**>(s6.GetAddressOf())), S_OK);
  // Starts as FALSE, so the TRUE expected next must really have been written by the getter.
  BOOL on = FALSE;
  ASSERT_EQ(s3->get_AreBrowserAcceleratorKeysEnabled(&on), S_OK);
  EXPECT_TRUE(on);
  ASSERT_EQ(s3->put_AreBrowserAcceleratorKeysEnabled(FALSE), S_OK);
  ASSERT_EQ(s5->put_IsPinchZoomEnabled(FALSE), S_OK);
  ASSERT_EQ(s6->put_IsSwipeNavigationEnabled(FALSE), S_OK);
  ASSERT_EQ(s3->get_AreBrowserAcceleratorKeysEnabled(&on), S_OK);
  EXPECT_FALSE(on);
  const std::vector<json> expected{{{"call", "put_AreBrowserAcceleratorKeysEnabled"}, {"value", false}},
                                   {{"call", "put_IsPinchZoomEnabled"}, {"value", false}},
                                   {{"call", "put_IsSwipeNavigationEnabled"}, {"value", false}}};
  auto lines = log.lines();
  // Only the three setters have written lines since, the getters none.
  EXPECT_EQ(std::vector<json>(lines.end() - 3, lines.end()), expected);

  // An older runtime answers only the interfaces it has.
  SetEnvironmentVariableW(L"QM_STANDIN_SETTINGS", L"4");
  // The variable is looked at on each query: the settings object that gave out its fifth interface
  // a moment ago still gives the fourth but now refuses the fifth.
  ComPtr<ICoreWebView2Settings4> s4;
  EXPECT_EQ(settings->QueryInterface(IID_ICoreWebView2Settings4, reinterpret_cast<void**>(s4.GetAddressOf())), S_OK);
  ComPtr<ICoreWebView2Settings5> none;
  EXPECT_EQ(settings->QueryInterface(IID_ICoreWebView2Settings5, reinterpret_cast<void**>(none.GetAddressOf())),
            E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // SetUp does not clear this variable, so left set it would limit later tests.
  SetEnvironmentVariableW(L"QM_STANDIN_SETTINGS", nullptr);
}

TEST_F(Standin, KeysForTheViewReachAcceleratorKeyPressedBeforeTheLoop) {
  ASSERT_NO_FATAL_FAILURE(openView());
  // The values are copied out inside the handler, because the arguments belong to the event.
  struct seen { COREWEBVIEW2_KEY_EVENT_KIND kind; UINT vk; COREWEBVIEW2_PHYSICAL_KEY_STATUS status; };
  std::vector<seen> events;
  auto* h = qm::makeHandler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
      [&](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
        seen s{};
        args->get_KeyEventKind(&s.kind);
        args->get_VirtualKey(&s.vk);
        args->get_PhysicalKeyStatus(&s.status);
        events.push_back(s);
        // Only F11 is claimed, so the log can show the difference between a handled and an
        // unhandled key.
        if (s.vk == VK_F11) args->put_Handled(TRUE);
        return S_OK;
      }).Detach();
  EventRegistrationToken token{};
  ASSERT_EQ(controller->add_AcceleratorKeyPressed(h, &token), S_OK);
  h->Release();

  // The value packs what Windows sends with a key: the repeat count 1 in the low word and the scan
  // code 0x57 above it. The next line adds bit 30, the key was already down; the Enter line has
  // bit 29, Alt is held.
  PostMessageW(viewWindow, WM_KEYDOWN, VK_F11, 0x00570001);
  PostMessageW(viewWindow, WM_KEYDOWN, VK_F11, 0x40570001);  // auto-repeat
  PostMessageW(viewWindow, WM_KEYDOWN, 'A', 0x001E0001);     // types a letter: no accelerator
  PostMessageW(viewWindow, WM_SYSKEYDOWN, VK_RETURN, 0x201C0001);
  std::vector<UINT> loopSaw;
  MSG m;
  // A loop written out, since the test must see which messages PeekMessageW hands to the host.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.hwnd == viewWindow) loopSaw.push_back(m.message);
    DispatchMessageW(&m);
  }
  EXPECT_TRUE(std::none_of(loopSaw.begin(), loopSaw.end(), [](UINT msg) { return msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN; }))
      << "the browser's keys never pass through the host's loop";

  // Four keys were posted, and the plain letter raises no event.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN);
  EXPECT_EQ(events[0].vk, UINT(VK_F11));
  EXPECT_EQ(events[0].status.ScanCode, 0x57u);
  EXPECT_FALSE(events[0].status.WasKeyDown);
  EXPECT_TRUE(events[1].status.WasKeyDown);
  EXPECT_EQ(events[2].kind, COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN);
  EXPECT_TRUE(events[2].status.IsMenuKeyDown);
  // A handled key stops at the handler, so F11 has no PageKey line. The unhandled Alt+Enter has
  // both lines, and the letter goes to the page directly.
  const std::vector<json> expected{
      {{"call", "AcceleratorKeyPressed"}, {"kind", "keyDown"}, {"vk", VK_F11}, {"handled", true}},
      {{"call", "AcceleratorKeyPressed"}, {"kind", "keyDown"}, {"vk", VK_F11}, {"handled", true}},
      {{"call", "PageKey"}, {"kind", "keyDown"}, {"vk", 'A'}},
      {{"call", "AcceleratorKeyPressed"}, {"kind", "systemKeyDown"}, {"vk", VK_RETURN}, {"handled", false}},
      {{"call", "PageKey"}, {"kind", "systemKeyDown"}, {"vk", VK_RETURN}},
  };
  auto lines = log.lines();
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<json>(lines.end() - expected.size(), lines.end()), expected);

  ASSERT_EQ(controller->remove_AcceleratorKeyPressed(token), S_OK);
  // With the handler gone nobody claims F11, so it now reaches the page, as the last log line
  // shows.
  PostMessageW(viewWindow, WM_KEYDOWN, VK_F11, 0x00570001);
  drain();
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(log.lines().back(), json({{"call", "PageKey"}, {"kind", "keyDown"}, {"vk", VK_F11}}));
}

// The browser ends once per environment: after its last view has closed (normal), or when its
// process failed (and its views closing then is no second end); the handler runs later.
TEST_F(Standin, TheBrowserEndsOnceAfterItsLastViewOrItsFailure) {
  // First the normal end through Close, then the end by a failure. Each pass has its own
  // environment and its own list.
  for (bool fails : {false, true}) {
    completion<ICoreWebView2Environment> env;
    ASSERT_EQ(startEnvironment(env), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return env.done; }));
    ComPtr<ICoreWebView2Environment5> env5;
    // The event belongs to a newer interface of the environment, not to the one the completion
    // delivers.
    ASSERT_EQ(env.value->QueryInterface(IID_ICoreWebView2Environment5, reinterpret_cast<void**>(env5.GetAddressOf())),
              S_OK);
    std::vector<COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND> ended;
    auto* h = qm::makeHandler<ICoreWebView2BrowserProcessExitedEventHandler>(
                  [&](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs* args) {
                    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind{};
                    EXPECT_EQ(args->get_BrowserProcessExitKind(&kind), S_OK);
                    ended.push_back(kind);
                    return S_OK;
                  }).Detach();
    EventRegistrationToken token{};
    // Registered before the controller is made, so the handler is in place for the whole life of
    // the view.
    ASSERT_EQ(env5->add_BrowserProcessExited(h, &token), S_OK);
    h->Release();
    completion<ICoreWebView2Controller> made;
    ASSERT_EQ(startController(env.value.Get(), made), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return made.done; }));
    ASSERT_EQ(made.hr, S_OK);
    // The failure ends the browser while its view is still open; in the other branch the last
    // view's closing ends it.
    if (fails) {
      ASSERT_TRUE(qmtest::sendProcessFailure(GetCurrentProcessId(), COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED));
    } else {
      ASSERT_EQ(made.value->Close(), S_OK);
      EXPECT_TRUE(ended.empty()) << "raised later, never inside Close";
    }
    ASSERT_TRUE(pumpUntil([&] { return !ended.empty(); }));
    // After the failure this closes the last view, and after a normal end it closes once more.
    // Neither may raise a second event, which the exact one-element comparison below checks.
    made.value->Close();
    drain();
    EXPECT_EQ(ended, std::vector{fails ? COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED
                                       : COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL});
  }
}

// A browser holds its profile until its processes have ended: a file there cannot go, and a new
// environment with other arguments on the same folder is refused until then; the same arguments
// share it.
TEST_F(Standin, ARunningBrowserHoldsItsProfileAndRefusesOtherArguments) {
  qmtest::TempDir data;
  // A file the running browser keeps open, so whether it can be deleted tells whether the browser
  // still holds the profile.
  const std::wstring lockfile = data.path + L"\\EBWebView\\lockfile";
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--a");
  completion<ICoreWebView2Environment> first, same, other, later;
  ASSERT_EQ(startEnvironment(first, data.path.c_str()), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return first.done; }));
  ASSERT_EQ(first.hr, S_OK);
  EXPECT_TRUE(qmtest::fileExists(data.path + L"\\EBWebView\\Default\\Cache"));
  EXPECT_FALSE(DeleteFileW(lockfile.c_str()));
  // The variable is unchanged here, so this environment asks for the same arguments as the running
  // browser.
  ASSERT_EQ(startEnvironment(same, data.path.c_str()), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return same.done; }));
  EXPECT_EQ(same.hr, S_OK);
  // Gives this environment up again; the browser started by the first one goes on holding the
  // folder.
  same.value.Reset();
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--a --disable-gpu");
  ASSERT_EQ(startEnvironment(other, data.path.c_str()), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return other.done; }));
  // The call itself was accepted; the refusal comes through the completion.
  EXPECT_EQ(other.hr, HRESULT_FROM_WIN32(ERROR_INVALID_STATE));

  completion<ICoreWebView2Controller> made;  // the browser ends after its last view closes
  ASSERT_EQ(startController(first.value.Get(), made), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return made.done; }));
  ASSERT_EQ(made.value->Close(), S_OK);
  // Waits for the logged end, since Close returns before the browser has gone.
  ASSERT_TRUE(pumpUntil([&] { return !log.calls("BrowserProcessExited").empty(); }));
  EXPECT_TRUE(DeleteFileW(lockfile.c_str()));
  // The variable still holds the arguments refused a moment ago. They are accepted now because no
  // browser with others holds the folder.
  ASSERT_EQ(startEnvironment(later, data.path.c_str()), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return later.done; }));
  EXPECT_EQ(later.hr, S_OK);
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr);
}

// The browser waits while a key event's handlers run: a call out to it from there fails, and
// works again once the event is over.
TEST_F(Standin, AKeyHandlersCallsOutToTheBrowserFail) {
  ASSERT_NO_FATAL_FAILURE(openView());
  // Starts as a success, so the test also fails if the handler does not run at all.
  HRESULT inside = S_OK;
  auto* h = qm::makeHandler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
                [&](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs*) {
                  inside = core->ExecuteScript(L"1", nullptr);
                  return S_OK;
                }).Detach();
  EventRegistrationToken token{};
  ASSERT_EQ(controller->add_AcceleratorKeyPressed(h, &token), S_OK);
  h->Release();
  PostMessageW(viewWindow, WM_KEYDOWN, VK_F11, 0x00570001);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(inside, RPC_E_CANTCALLOUT_ININPUTSYNCCALL);
  // The same call from outside the handler, which shows that the refusal belonged to the event and
  // not to the view.
  EXPECT_EQ(core->ExecuteScript(L"1", nullptr), S_OK);
}

TEST_F(Standin, PageEventsAndTheDocumentsSourceOnATestsRequest) {
  ASSERT_NO_FATAL_FAILURE(openView());
  const DWORD self = GetCurrentProcessId();
  std::vector<std::wstring> asked;
  auto* popup = qm::makeHandler<ICoreWebView2NewWindowRequestedEventHandler>(
      [&](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        BOOL user = FALSE;
        EXPECT_EQ(args->get_IsUserInitiated(&user), S_OK);
        // Marks the requests no user started, so one list checks both address and origin of the
        // request.
        asked.push_back(takeCoString(uri) + (user ? L"" : L" (by itself)"));
        // Only the first window is claimed. The other two are left to the runtime, which must then
        // open windows of its own.
        if (asked.size() == 1) args->put_Handled(TRUE);
        return S_OK;
      }).Detach();
  std::vector<BOOL> fullscreen;
  auto* changed = qm::makeHandler<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
      [&](ICoreWebView2* sender, IUnknown*) {
        BOOL on = FALSE;
        // The event carries no value, so the new state is read from the sender.
        EXPECT_EQ(sender->get_ContainsFullScreenElement(&on), S_OK);
        fullscreen.push_back(on);
        return S_OK;
      }).Detach();
  EventRegistrationToken t1{}, t2{};
  ASSERT_EQ(core->add_NewWindowRequested(popup, &t1), S_OK);
  ASSERT_EQ(core->add_ContainsFullScreenElementChanged(changed, &t2), S_OK);
  popup->Release();
  changed->Release();
  messageCatcher messages;
  ASSERT_EQ(messages.add(core.Get()), S_OK);

  ASSERT_TRUE(qmtest::requestNewWindow(self, "https://a.example/"));
  ASSERT_TRUE(qmtest::requestNewWindow(self, "https://b.example/"));
  // The last argument says that no user action was behind the request.
  ASSERT_TRUE(qmtest::requestNewWindow(self, "https://c.example/", false));
  ASSERT_TRUE(qmtest::setPageFullscreen(self, true));
  ASSERT_TRUE(qmtest::setPageFullscreen(self, true));  // no change, no event
  ASSERT_TRUE(qmtest::setPageFullscreen(self, false));
  // Changes the document's address without a navigation; the message sent next must carry it.
  ASSERT_TRUE(qmtest::setPageSource(self, "https://evil.example/x"));
  // Sent last, so once it has arrived the events queued before it have been raised too and can be
  // checked without waiting.
  ASSERT_TRUE(qmtest::sendWebMessage(self, "hello"));
  EXPECT_TRUE(asked.empty()) << "raised later, as in the browser";
  ASSERT_TRUE(pumpUntil([&] { return messages.got.size() == 1; }));

  EXPECT_EQ(asked, (std::vector<std::wstring>{L"https://a.example/", L"https://b.example/", L"https://c.example/ (by itself)"}));
  // Three requests but two entries: the repeated one changed nothing.
  EXPECT_EQ(fullscreen, (std::vector<BOOL>{TRUE, FALSE}));
  EXPECT_EQ(messages.got[0].source, L"https://evil.example/x");
  EXPECT_EQ(takeCoString([&] { LPWSTR s = nullptr; core->get_Source(&s); return s; }()), L"https://evil.example/x");
  EXPECT_EQ(log.calls("NewWindowRequested"),
            (std::vector<json>{{{"call", "NewWindowRequested"}, {"uri", "https://a.example/"}, {"userInitiated", true}, {"handled", true}, {"newWindow", false}},
                               {{"call", "NewWindowRequested"}, {"uri", "https://b.example/"}, {"userInitiated", true}, {"handled", false}, {"newWindow", false}},
                               {{"call", "NewWindowRequested"}, {"uri", "https://c.example/"}, {"userInitiated", false}, {"handled", false}, {"newWindow", false}}}));
  EXPECT_EQ(log.calls("RuntimePopupWindow"), (std::vector<json>{{{"call", "RuntimePopupWindow"}, {"uri", "https://b.example/"}},
                                                                {{"call", "RuntimePopupWindow"}, {"uri", "https://c.example/"}}}));
  EXPECT_EQ(log.calls("ContainsFullScreenElementChanged").size(), 2u);

  // A page loaded from a string reports the origin the reference gives it.
  ASSERT_EQ(core->NavigateToString(L"<p>boot</p>"), S_OK);
  ASSERT_TRUE(qmtest::sendWebMessage(self, "again"));
  ASSERT_TRUE(pumpUntil([&] { return messages.got.size() == 2; }));
  EXPECT_EQ(messages.got[1].source, L"about:blank");
  ASSERT_EQ(core->Reload(), S_OK);
  // The reload writes its line during the call, with the address that the string document reports.
  EXPECT_EQ(log.lines().back(), json({{"call", "Reload"}, {"uri", "about:blank"}}));
}


// The environment's processes, by kind, as GetProcessInfos lists them.
std::multimap<COREWEBVIEW2_PROCESS_KIND, DWORD> processesOf(ICoreWebView2Environment* env) {
  // A multimap, because several renderers can share one kind. Entries with the same kind keep the
  // order in which the list gave them.
  std::multimap<COREWEBVIEW2_PROCESS_KIND, DWORD> found;
  ComPtr<ICoreWebView2Environment8> env8;
  ComPtr<ICoreWebView2ProcessInfoCollection> list;
  UINT count = 0;
  // If the environment lacks the interface or a call fails, the map is empty, so the callers'
  // counts fail instead of the helper.
  if (FAILED(env->QueryInterface(IID_ICoreWebView2Environment8, reinterpret_cast<void**>(env8.GetAddressOf()))) ||
      FAILED(env8->GetProcessInfos(&list)) || FAILED(list->get_Count(&count)))
    return found;
  for (UINT i = 0; i < count; ++i) {
    ComPtr<ICoreWebView2ProcessInfo> info;
    INT32 id = 0;
    COREWEBVIEW2_PROCESS_KIND kind{};
    // A process whose id or kind cannot be read is left out.
    if (SUCCEEDED(list->GetValueAtIndex(i, &info)) && SUCCEEDED(info->get_ProcessId(&id)) && SUCCEEDED(info->get_Kind(&kind)))
      found.emplace(kind, DWORD(id));
  }
  return found;
}

// A variable of this process for one test.
struct scopedEnv {
  // Keeps only the pointer to the name, so the name must outlive the object; the tests pass
  // literals.
  scopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) { SetEnvironmentVariableW(name, value); }
  // Removes the variable instead of restoring an earlier value. A test may change it in between
  // and still leave it unset at the end.
  ~scopedEnv() { SetEnvironmentVariableW(name_, nullptr); }
  const wchar_t* name_;
};

// One browser per folder and options: a second environment with the same arguments binds to the
// running browser (the same process, its profile not made again, one hold); other arguments are
// refused, through the environment's completion or, in a mode of its own, the controller's.
TEST_F(Standin, EnvironmentsOfOneFolderAndOptionsShareOneBrowser) {
  qmtest::TempDir data;
  scopedEnv args(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--a");
  completion<ICoreWebView2Environment> first, same, other, inUse;
  ASSERT_EQ(startEnvironment(first, data.path.c_str()), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return first.done; }));
  const std::wstring cookies = data.path + L"\\EBWebView\\Default\\Cookies";
  // Removes a file that making a profile would put there, so that its staying away shows the
  // second environment made none.
  ASSERT_TRUE(DeleteFileW(cookies.c_str()));
  ASSERT_EQ(startEnvironment(same, data.path.c_str()), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return same.done; }));
  ASSERT_EQ(same.hr, S_OK);
  EXPECT_FALSE(qmtest::fileExists(cookies)) << "the running browser's profile is not made again";
  const auto browsers = processesOf(first.value.Get());
  ASSERT_EQ(browsers.count(COREWEBVIEW2_PROCESS_KIND_BROWSER), 1u);
  // Compares process ids: both environments must name the very same browser process.
  EXPECT_EQ(processesOf(same.value.Get()).find(COREWEBVIEW2_PROCESS_KIND_BROWSER)->second,
            browsers.find(COREWEBVIEW2_PROCESS_KIND_BROWSER)->second);

  // Replaces the value set above; the scoped object still removes the variable at the end.
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--b");
  ASSERT_EQ(startEnvironment(other, data.path.c_str()), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return other.done; }));
  EXPECT_EQ(other.hr, HRESULT_FROM_WIN32(ERROR_INVALID_STATE));

  // Moves the refusal one step later: the environment with the wrong arguments is now delivered,
  // and its controller fails with the code the environment's completion had before.
  scopedEnv controllerRefuses(L"QM_STANDIN_IN_USE", L"controller");
  ASSERT_EQ(startEnvironment(inUse, data.path.c_str()), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return inUse.done; }));
  ASSERT_EQ(inUse.hr, S_OK);
  completion<ICoreWebView2Controller> refused;
  ASSERT_EQ(startController(inUse.value.Get(), refused), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return refused.done; }));
  EXPECT_EQ(refused.hr, HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  // None is open in this test, so any window found here would be left from the refused controller.
  EXPECT_EQ(FindWindowExW(parent, nullptr, L"QuillmarshStandInView", nullptr), nullptr);
}

// A browser shared by two environments ends only after the last view of both has closed, and then
// only after the delay the test set: until then its profile stays held and other arguments are
// refused; both environments hear of the end once. With never it does not end while this
// process lives.
TEST_F(Standin, ASharedBrowserEndsLateAfterTheLastViewOfEveryEnvironment) {
  qmtest::TempDir data;
  // The browser must live on for this many milliseconds after its last view has closed.
  scopedEnv late(L"QM_STANDIN_BROWSER_EXIT_MS", L"800");
  completion<ICoreWebView2Environment> envs[2];
  completion<ICoreWebView2Controller> views[2];
  exitCounter exits[2];
  // Both environments name the same folder and arguments, so they share one browser, with one view
  // and one counter each.
  for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(openCounted(data.path, envs[i], exits[i], views[i]));
  views[0].value->Close();
  Sleep(400);
  drain();
  EXPECT_TRUE(exits[0].kinds.empty() && exits[1].kinds.empty()) << "the other environment's view still runs";
  // Taken before the last close, so the measured time covers the whole delay.
  const ULONGLONG closed = GetTickCount64();
  views[1].value->Close();
  drain();
  // The last view is closed but the delay still runs, so the profile is not free yet.
  EXPECT_FALSE(qmtest::profileFree(data.path));
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--other");
  completion<ICoreWebView2Environment> meanwhile;
  ASSERT_EQ(startEnvironment(meanwhile, data.path.c_str()), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return meanwhile.done; }));
  EXPECT_EQ(meanwhile.hr, HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) << "its arguments stay until it has ended";
  // Each environment must hear of the one end exactly once, so both counters are awaited.
  ASSERT_TRUE(pumpUntil([&] { return exits[0].kinds.size() == 1 && exits[1].kinds.size() == 1; }));
  // Compared with 700, not 800, to leave room for the coarse steps of GetTickCount64.
  EXPECT_GE(GetTickCount64() - closed, 700u);
  EXPECT_EQ(exits[0].kinds[0], COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
  EXPECT_TRUE(qmtest::profileFree(data.path));
  // Set by hand in the middle of the test, so it is removed by hand before the second part starts
  // a browser.
  SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", nullptr);

  // A fresh folder, so nothing of the browser above can influence the second part.
  qmtest::TempDir shared;
  SetEnvironmentVariableW(L"QM_STANDIN_BROWSER_EXIT_MS", L"never");
  completion<ICoreWebView2Environment> env;
  completion<ICoreWebView2Controller> view;
  exitCounter exit;
  ASSERT_NO_FATAL_FAILURE(openCounted(shared.path, env, exit, view));
  view.value->Close();
  // Nearly twice the delay used above, so an end that merely came late would be seen.
  Sleep(1500);
  drain();
  EXPECT_TRUE(exit.kinds.empty());
  EXPECT_FALSE(qmtest::profileFree(shared.path));
}

// Another program holds a file of the profile for a while once the browser has ended, as a virus
// scanner or the crash reporter does.
TEST_F(Standin, AFileOfTheProfileHeldByAnotherProgramForAWhile) {
  qmtest::TempDir data;
  // Names the file relative to the EBWebView folder, followed by a semicolon and how long it is
  // held.
  scopedEnv held(L"QM_STANDIN_HOLD", L"Default\\Cookies;1000");
  completion<ICoreWebView2Environment> env;
  completion<ICoreWebView2Controller> view;
  exitCounter exit;
  ASSERT_NO_FATAL_FAILURE(openCounted(data.path, env, exit, view));
  view.value->Close();
  // The hold begins with the browser's end, so trying earlier would prove nothing about it.
  ASSERT_TRUE(pumpUntil([&] { return !exit.kinds.empty(); }));
  const std::wstring cookies = data.path + L"\\EBWebView\\Default\\Cookies";
  EXPECT_FALSE(DeleteFileW(cookies.c_str()));
  // This code tells an open handle elsewhere apart from a missing file or missing rights.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  // Tries the deletion again and again until the other holder has let go, for at most five
  // seconds.
  EXPECT_TRUE(qmtest::waitFor([&] { return DeleteFileW(cookies.c_str()) != 0; }, 5000));
}

// ClearBrowsingData: a view closed before the completion releases the handler without calling
// it; a runtime older than the service workers' kind refuses a mask holding it.
TEST_F(Standin, ClearBrowsingDataOnAClosedViewAndOnAnOlderRuntime) {
  ASSERT_NO_FATAL_FAILURE(openView());
  // The profile is reached in steps: a newer view interface gives the profile, and a newer profile
  // interface has the clearing call.
  ComPtr<ICoreWebView2_13> view13;
  ASSERT_EQ(core->QueryInterface(IID_ICoreWebView2_13, reinterpret_cast<void**>(view13.GetAddressOf())), S_OK);
  ComPtr<ICoreWebView2Profile> profile;
  ASSERT_EQ(view13->get_Profile(&profile), S_OK);
  ComPtr<ICoreWebView2Profile2> profile2;
  ASSERT_EQ(profile->QueryInterface(IID_ICoreWebView2Profile2, reinterpret_cast<void**>(profile2.GetAddressOf())), S_OK);
  // The handler below keeps a copy, so the use count tells whether that handler still exists, even
  // when it is not called.
  auto kept = std::make_shared<int>(0);
  int called = 0;
  const auto kinds = COREWEBVIEW2_BROWSING_DATA_KINDS(COREWEBVIEW2_BROWSING_DATA_KINDS_DISK_CACHE |
                                                      COREWEBVIEW2_BROWSING_DATA_KINDS_SERVICE_WORKERS);
  {
    scopedEnv older(L"QM_STANDIN_CLEAR_DATA", L"no-service-workers");
    auto h = qm::makeHandler<ICoreWebView2ClearBrowsingDataCompletedHandler>([&called](HRESULT) { return ++called, S_OK; });
    // One unknown kind refuses the whole mask; the disk cache in it is not cleared on its own.
    EXPECT_EQ(profile2->ClearBrowsingData(kinds, h.Get()), E_INVALIDARG);
    EXPECT_EQ(profile2->ClearBrowsingData(COREWEBVIEW2_BROWSING_DATA_KINDS_DISK_CACHE, h.Get()), S_OK);
    // Exactly one call: the refused request must not use its handler.
    ASSERT_TRUE(pumpUntil([&] { return called == 1; }));
  }
  auto h = qm::makeHandler<ICoreWebView2ClearBrowsingDataCompletedHandler>([&called, kept](HRESULT) { return ++called, S_OK; });
  ASSERT_EQ(profile2->ClearBrowsingData(kinds, h.Get()), S_OK);
  // Gives up the test's reference, so any use count above 1 now comes from the handler the runtime
  // holds.
  h.Reset();
  EXPECT_GT(kept.use_count(), 1) << "held until it completes";
  // Closed before any message was pumped, so the completion cannot have run yet.
  ASSERT_EQ(controller->Close(), S_OK);
  drain();
  // The 1 is left from the first part of the test; a call for the closed view would have made it
  // 2.
  EXPECT_EQ(called, 1) << "never called for a closed view";
  EXPECT_EQ(kept.use_count(), 1) << "released";
}

// ICoreWebView2_22's filter with source kinds covers frames of another origin; the older filter
// serves the top document and frames of its own origin only; a runtime without _22 does not offer it.
TEST_F(Standin, RequestFiltersAndTheFramesTheyReach) {
  ASSERT_NO_FATAL_FAILURE(openView());
  ComPtr<ICoreWebView2_22> view22;
  ASSERT_EQ(core->QueryInterface(IID_ICoreWebView2_22, reinterpret_cast<void**>(view22.GetAddressOf())), S_OK);
  // A filter that covers no source at all is an invalid argument, not one that silently matches
  // nothing.
  EXPECT_EQ(view22->AddWebResourceRequestedFilterWithRequestSourceKinds(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                                                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE),
            E_INVALIDARG);
  std::vector<std::wstring> asked;
  auto h = qm::makeHandler<ICoreWebView2WebResourceRequestedEventHandler>(
      [&asked](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        LPWSTR uri = nullptr;
        if (SUCCEEDED(args->get_Request(&request)) && SUCCEEDED(request->get_Uri(&uri))) asked.push_back(takeCoString(uri));
        return S_OK;
      });
  EventRegistrationToken token{};
  // Registering the handler is not enough: it hears only of requests that a filter covers, so the
  // next line adds one.
  ASSERT_EQ(core->add_WebResourceRequested(h.Get(), &token), S_OK);
  ASSERT_EQ(core->AddWebResourceRequestedFilter(L"https://*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL), S_OK);
  ASSERT_EQ(core->Navigate(L"https://site.example/"), S_OK);
  const DWORD self = GetCurrentProcessId();
  ASSERT_TRUE(qmtest::loadFrame(self, "https://site.example/frame"));
  ASSERT_TRUE(qmtest::loadFrame(self, "https://other.example/frame"));
  ASSERT_TRUE(pumpUntil([&] { return !log.calls("FrameLoaded").empty(); }));
  // The address of the other origin's frame fits the pattern too. It is missing because the older
  // filter does not reach such frames.
  EXPECT_EQ(asked, (std::vector<std::wstring>{L"https://site.example/", L"https://site.example/frame"}));
  ASSERT_EQ(view22->AddWebResourceRequestedFilterWithRequestSourceKinds(L"https://other.example/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                                                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT),
            S_OK);
  ASSERT_TRUE(qmtest::loadFrame(self, "https://other.example/frame"));
  // The same frame as before is now seen, as the third entry, because the new filter names
  // documents as a source.
  ASSERT_TRUE(pumpUntil([&] { return asked.size() == 3; }));
  EXPECT_EQ(asked.back(), L"https://other.example/frame");

  // Makes the runtime look older than the interface asked for, although this view has already
  // handed it out.
  scopedEnv older(L"QM_STANDIN_WEBVIEW", L"21");
  ComPtr<ICoreWebView2_22> none;
  EXPECT_EQ(core->QueryInterface(IID_ICoreWebView2_22, reinterpret_cast<void**>(none.GetAddressOf())), E_NOINTERFACE);
}

// A document whose server answers 4xx or 5xx, or whose address does not answer, completes its
// navigation without success, with the reference's status.
TEST_F(Standin, NavigationsFailWhereTheNetworkSays) {
  ASSERT_NO_FATAL_FAILURE(openView());
  scopedEnv network(L"QM_STANDIN_NETWORK", L"https://gone.example/=404,https://broken.example/=503,https://down.example/=0");
  struct outcome { BOOL success; COREWEBVIEW2_WEB_ERROR_STATUS status; int http; };
  std::vector<outcome> got;
  auto h = qm::makeHandler<ICoreWebView2NavigationCompletedEventHandler>(
      [&got](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        outcome o{};
        args->get_IsSuccess(&o.success);
        args->get_WebErrorStatus(&o.status);
        // The HTTP status is in a newer interface of the arguments; without it the value would
        // stay 0.
        ComPtr<ICoreWebView2NavigationCompletedEventArgs2> more;
        if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2, reinterpret_cast<void**>(more.GetAddressOf()))))
          more->get_HttpStatusCode(&o.http);
        got.push_back(o);
        return S_OK;
      });
  EventRegistrationToken token{};
  ASSERT_EQ(core->add_NavigationCompleted(h.Get(), &token), S_OK);
  for (const wchar_t* uri : {L"https://fine.example/", L"https://gone.example/x", L"https://broken.example/", L"https://down.example/"}) {
    // One navigation at a time: the next starts only after the count has grown, so the results
    // stand in the order of the addresses.
    const size_t before = got.size();
    ASSERT_EQ(core->Navigate(uri), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return got.size() > before; }));
  }
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[0].success);
  EXPECT_EQ(got[0].http, 200);
  for (int i : {1, 2}) {
    EXPECT_FALSE(got[i].success);
    // The server did answer, so there is no network error to name; the HTTP status tells the rest.
    EXPECT_EQ(got[i].status, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
  }
  EXPECT_EQ(got[1].http, 404);
  EXPECT_EQ(got[2].http, 503);
  EXPECT_FALSE(got[3].success);
  // With no answer at all the status names the connection, and there is no HTTP code.
  EXPECT_EQ(got[3].status, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
  EXPECT_EQ(got[3].http, 0);
}

// The process list holds the browser, its GPU process, the views' renderer and one renderer per
// site of another origin a frame loaded; each is real, and its end raises the kind the reference
// names for it. The environment names its user data folder as a full path, the override first.
TEST_F(Standin, ProcessesPerKindAndSiteAndTheUserDataFolder) {
  ASSERT_NO_FATAL_FAILURE(openView());
  // Fixes the origin of the top document, against which the frames below count as foreign.
  ASSERT_EQ(core->Navigate(L"https://site.example/"), S_OK);
  const DWORD self = GetCurrentProcessId();
  ASSERT_TRUE(qmtest::loadFrame(self, "https://other.example/frame"));
  ASSERT_TRUE(qmtest::loadFrame(self, "https://third.example/frame"));
  ASSERT_TRUE(pumpUntil([&] { return log.calls("FrameLoaded").size() == 2; }));
  std::vector<COREWEBVIEW2_PROCESS_FAILED_KIND> failed;
  auto h = qm::makeHandler<ICoreWebView2ProcessFailedEventHandler>([&failed](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    failed.push_back(kind);
    return S_OK;
  });
  EventRegistrationToken token{};
  ASSERT_EQ(core->add_ProcessFailed(h.Get(), &token), S_OK);
  ComPtr<ICoreWebView2Environment> env;
  {
    // openView does not keep its environment, so the process list is read through a second one
    // that shares the browser.
    completion<ICoreWebView2Environment> made;
    ASSERT_EQ(startEnvironment(made), S_OK);
    ASSERT_TRUE(pumpUntil([&] { return made.done; }));
    env = made.value;  // the same folder and options: the same browser
  }
  auto list = processesOf(env.Get());
  EXPECT_EQ(list.count(COREWEBVIEW2_PROCESS_KIND_BROWSER), 1u);
  EXPECT_EQ(list.count(COREWEBVIEW2_PROCESS_KIND_GPU), 1u);
  // One for the views, one for other.example and one for third.example.
  EXPECT_EQ(list.count(COREWEBVIEW2_PROCESS_KIND_RENDERER), 3u) << "the views' and one per other site";
  auto end = [](DWORD pid) {
    // Asks only for the rights to end the process and to wait for it. The tests act on real
    // processes here, so the exit is a real one.
    HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(p, nullptr);
    TerminateProcess(p, 1);
    // Termination is asynchronous, so this waits until the process has ended, for at most five
    // seconds.
    WaitForSingleObject(p, 5000);
    CloseHandle(p);
  };
  end(list.find(COREWEBVIEW2_PROCESS_KIND_GPU)->second);
  ASSERT_TRUE(pumpUntil([&] { return failed.size() == 1; }));
  EXPECT_EQ(failed[0], COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
  // The list is read afresh: the ended GPU process must have been replaced, not kept as a dead
  // entry.
  EXPECT_EQ(processesOf(env.Get()).count(COREWEBVIEW2_PROCESS_KIND_GPU), 1u) << "the runtime starts another";
  // Equal keys keep their order in a multimap, so the entry before the upper bound is the renderer
  // listed last. Ending it must count as a frame's renderer, not the page's own.
  end(std::prev(list.upper_bound(COREWEBVIEW2_PROCESS_KIND_RENDERER))->second);  // the last site's
  ASSERT_TRUE(pumpUntil([&] { return failed.size() == 2; }));
  EXPECT_EQ(failed[1], COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED);

  ComPtr<ICoreWebView2Environment7> env7;
  ASSERT_EQ(env->QueryInterface(IID_ICoreWebView2Environment7, reinterpret_cast<void**>(env7.GetAddressOf())), S_OK);
  LPWSTR folder = nullptr;
  ASSERT_EQ(env7->get_UserDataFolder(&folder), S_OK);
  EXPECT_EQ(takeCoString(folder), L"C:\\data");
  qmtest::TempDir moved;
  // The variable must win over the folder passed in the call, so the relative name below is not
  // what the environment reports.
  scopedEnv overridden(L"WEBVIEW2_USER_DATA_FOLDER", moved.path.c_str());
  completion<ICoreWebView2Environment> other;
  ASSERT_EQ(startEnvironment(other, L"relative"), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return other.done; }));
  // Releases the first environment's interface before the pointer is filled again; GetAddressOf
  // alone would leak it.
  ASSERT_EQ(other.value->QueryInterface(IID_ICoreWebView2Environment7, reinterpret_cast<void**>(env7.ReleaseAndGetAddressOf())), S_OK);
  ASSERT_EQ(env7->get_UserDataFolder(&folder), S_OK);
  EXPECT_EQ(takeCoString(folder), moved.path);
  // The profile is really made in the overriding folder, not just reported there.
  EXPECT_TRUE(qmtest::fileExists(moved.path + L"\\EBWebView\\Default\\Cookies"));
}

// The order in which a view's independent completions and events arrive, written to the file
// QM_STANDIN_SCENARIO names; run by the test below in a process of its own under a given seed.
TEST_F(Standin, SeededScenario) {
  wchar_t out[MAX_PATH] = {};
  // In an ordinary run the variable is not set and the test skips itself.
  if (!GetEnvironmentVariableW(L"QM_STANDIN_SCENARIO", out, MAX_PATH)) GTEST_SKIP() << "a helper of the test below";
  ASSERT_NO_FATAL_FAILURE(openView());
  std::string order;
  messageCatcher messages;
  ASSERT_EQ(messages.add(core.Get()), S_OK);
  // Each letter uses three channels: a script to add, a script to run and a message from the page.
  // Nothing is pumped in between, so all nine are outstanding together.
  for (char c : std::string("abc")) {
    auto script = qm::makeHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [&order, c](HRESULT, LPCWSTR) { return order += char(std::toupper(c)), S_OK; });
    ASSERT_EQ(core->AddScriptToExecuteOnDocumentCreated(L"1", script.Get()), S_OK);
    auto result = qm::makeHandler<ICoreWebView2ExecuteScriptCompletedHandler>([&order, c](HRESULT, LPCWSTR) {
      return order += c, S_OK;
    });
    ASSERT_EQ(core->ExecuteScript(L"1", result.Get()), S_OK);
    ASSERT_TRUE(qmtest::sendWebMessage(GetCurrentProcessId(), std::string(1, c)));
  }
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 6 && messages.got.size() == 3; }));
  // Messages are appended afterwards as digits, a as 0, b as 1 and c as 2. Their place among the
  // other completions is not recorded, only their own order.
  for (auto& m : messages.got) order += char('0' + (m.text[0] - L'a'));
  HANDLE f = CreateFileW(out, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  WriteFile(f, order.data(), DWORD(order.size()), &n, nullptr);
  CloseHandle(f);
}

// Under a seed, completions and events whose timing the reference leaves open come late and
// overtake each other across channels, each channel keeping its order; the same seed makes the
// same choices, and without one everything comes as it was asked for.
TEST_F(Standin, ASeedReordersWhatTheReferenceLeavesOpenTheSameWayEachTime) {
  auto orderUnder = [&](const wchar_t* seed) {
    const std::wstring out = dir.file(std::wstring(L"order-") + seed + L".txt");
    // A process of its own, because the seed is set through its environment. The filter runs the
    // one test above, and the log variable is removed so that the child does not inherit this
    // test's log.
    qmtest::Child c = qmtest::start(qmtest::selfExe(), {L"--gtest_filter=Standin.SeededScenario"},
                                    {{L"QM_STANDIN_SCENARIO", out}, {L"QM_STANDIN_SEED", seed}, {L"QM_STANDIN_LOG", qmtest::kUnset}});
    // The child returns 0 only if its assertions held; it gets at most a minute.
    EXPECT_EQ(c.wait(60000), 0u) << "seed " << qmtest::readFileBytes(out);
    return qmtest::readFileBytes(out);
  };
  // Seed 0 reorders nothing: the two completions of each letter come in the order of the calls,
  // and the digits follow because the scenario writes them last.
  EXPECT_EQ(orderUnder(L"0"), "AaBbCc012") << "as asked, each on the next turn";
  std::set<std::string> seen;
  for (const wchar_t* seed : {L"11", L"12", L"13", L"14"}) {
    const std::string order = orderUnder(seed);
    EXPECT_EQ(order, orderUnder(seed)) << "the same seed, the same choices";
    std::string scripts, results;
    // The first six characters are the completions. Splitting them by case gives each channel's
    // own order, whatever the mixture.
    for (char c : order.substr(0, 6)) (std::isupper(c) ? scripts : results) += c;
    EXPECT_EQ(scripts, "ABC") << "one channel keeps its order";
    EXPECT_EQ(results, "abc");
    EXPECT_EQ(order.substr(6), "012") << "the page's messages in the order the page sent them";
    seen.insert(order);
  }
  // Two different orders among the four seeds are enough; some seeds may happen to agree.
  EXPECT_GT(seen.size(), 1u) << "the seeds make different choices";
}

}  // namespace

// What a page asks of the host beyond messages, held to the reference: an unhandled notification
// goes to the runtime's own UI and refuses reports; a handled one reports in order; a decision
// is read once the handlers return or the deferral completes; a state left at its default goes
// to the runtime's prompt; a drop navigates only where drops are allowed, and a cancelled
// navigation leaves the document as it was; an older view has no notifications interface.
TEST_F(Standin, NotificationsPermissionsAndDropsAsTheReferenceHasThem) {
  ASSERT_NO_FATAL_FAILURE(openView());
  const DWORD self = GetCurrentProcessId();
  // Null when the view does not offer the interface, which the end of this test uses.
  auto view24 = qm::queryAs<ICoreWebView2_24>(core);
  ASSERT_TRUE(view24);
  // Keeps the notifications beyond their event, so that reports can be made on them later.
  std::vector<ComPtr<ICoreWebView2Notification>> got;
  std::vector<ComPtr<ICoreWebView2Deferral>> deferrals;
  int closedByPage = 0;
  auto* onNotification = qm::makeHandler<ICoreWebView2NotificationReceivedEventHandler>(
      [&](ICoreWebView2*, ICoreWebView2NotificationReceivedEventArgs* args) {
        ComPtr<ICoreWebView2Notification> n;
        EXPECT_EQ(args->get_Notification(&n), S_OK);
        LPWSTR tag = nullptr;
        n->get_Tag(&tag);
        const std::wstring t = takeCoString(tag);
        // The tag decides the treatment: the one called unhandled keeps the default, the others
        // are claimed.
        if (t != L"unhandled") {
          EXPECT_EQ(args->put_Handled(TRUE), S_OK);
        }
        if (t == L"deferred") {
          ComPtr<ICoreWebView2Deferral> d;
          EXPECT_EQ(args->GetDeferral(&d), S_OK);
          // Holding the deferral keeps the decision open after the handler has returned, until the
          // test completes it.
          deferrals.push_back(d);
        }
        auto* close = qm::makeHandler<ICoreWebView2NotificationCloseRequestedEventHandler>(
            [&](ICoreWebView2Notification*, IUnknown*) { return ++closedByPage, S_OK; }).Detach();
        EventRegistrationToken token{};
        n->add_CloseRequested(close, &token);
        close->Release();
        got.push_back(n);
        return S_OK;
      }).Detach();
  EventRegistrationToken t1{}, t2{}, t3{};
  ASSERT_EQ(view24->add_NotificationReceived(onNotification, &t1), S_OK);
  onNotification->Release();
  ASSERT_TRUE(qmtest::sendNotification(self, "https://a.example/", "T", "B", "unhandled"));
  ASSERT_TRUE(qmtest::sendNotification(self, "https://a.example/", "T", "B", "deferred", true));
  // Both have been received, but only one is decided at this point.
  ASSERT_TRUE(pumpUntil([&] { return got.size() == 2; }));
  const HRESULT invalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  // The runtime shows this one itself, so the host may not report on it.
  EXPECT_EQ(got[0]->ReportShown(), invalidState);
  EXPECT_EQ(log.calls("NotificationReceived").size(), 1u) << "the deferred one is decided later";
  // Completes the deferral and with it the decision, whose log line is the second one found below.
  deferrals[0]->Complete();
  BOOL silent = FALSE;
  EXPECT_EQ(got[1]->get_IsSilent(&silent), S_OK);
  EXPECT_TRUE(silent);
  // Reports must follow the order of events, so the same call succeeds only after ReportShown.
  EXPECT_EQ(got[1]->ReportClicked(), invalidState) << "clicked before shown";
  EXPECT_EQ(got[1]->ReportShown(), S_OK);
  EXPECT_EQ(got[1]->ReportClicked(), S_OK);
  // The page closes its notification by tag, which must reach the handler added while it was
  // received.
  ASSERT_TRUE(qmtest::closeNotification(self, "deferred"));
  ASSERT_TRUE(pumpUntil([&] { return closedByPage == 1; }));
  const auto received = log.calls("NotificationReceived");
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]["handled"], false);
  EXPECT_EQ(received[1]["handled"], true);
  // Only the unhandled one went to the runtime's own display.
  EXPECT_EQ(log.calls("RuntimeNotificationShown").size(), 1u);

  // The arguments are kept by reference, because the camera request is answered after its handler
  // has returned.
  std::vector<ComPtr<ICoreWebView2PermissionRequestedEventArgs>> asked;
  auto* onPermission = qm::makeHandler<ICoreWebView2PermissionRequestedEventHandler>(
      [&](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        COREWEBVIEW2_PERMISSION_KIND kind{};
        args->get_PermissionKind(&kind);
        // Only the camera request is deferred; the geolocation request is left at its default
        // state.
        if (kind == COREWEBVIEW2_PERMISSION_KIND_CAMERA) {
          ComPtr<ICoreWebView2Deferral> d;
          EXPECT_EQ(args->GetDeferral(&d), S_OK);
          deferrals.push_back(d);
        }
        asked.push_back(args);
        return S_OK;
      }).Detach();
  ASSERT_EQ(core->add_PermissionRequested(onPermission, &t2), S_OK);
  onPermission->Release();
  ASSERT_TRUE(qmtest::requestPermission(self, "https://a.example/", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION));
  ASSERT_TRUE(qmtest::requestPermission(self, "https://a.example/", COREWEBVIEW2_PERMISSION_KIND_CAMERA));
  ASSERT_TRUE(pumpUntil([&] { return asked.size() == 2; }));
  // Set after the handler returned but before the deferral completes, so it must still count.
  EXPECT_EQ(asked[1]->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY), S_OK);
  EXPECT_EQ(log.calls("PermissionRequested").size(), 1u);
  // Index 1, because the list is shared and its first entry is the notification's deferral.
  deferrals[1]->Complete();
  deferrals[1]->Complete();  // once is enough
  // Two lines in all, so the second Complete decided nothing again. The kinds are logged as
  // numbers: 3 is the geolocation request and 2 the camera's.
  EXPECT_EQ(log.calls("PermissionRequested"),
            (std::vector<json>{{{"call", "PermissionRequested"}, {"kind", 3}, {"origin", "https://a.example/"},
                                {"state", "default"}, {"savesInProfile", true}, {"deferred", false}},
                               {{"call", "PermissionRequested"}, {"kind", 2}, {"origin", "https://a.example/"},
                                {"state", "deny"}, {"savesInProfile", true}, {"deferred", true}}}));
  // The request left at its default asks the user, while the denied one does not.
  EXPECT_EQ(log.calls("RuntimePermissionPrompt"), (std::vector<json>{{{"call", "RuntimePermissionPrompt"}, {"kind", 3}}}));

  // Drops, with a host that cancels every navigation to a file.
  auto* onStarting = qm::makeHandler<ICoreWebView2NavigationStartingEventHandler>(
      [&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        // Searching backwards from position 0 can match only there, so this tests whether the
        // address begins with file:.
        if (takeCoString(uri).rfind(L"file:", 0) == 0) args->put_Cancel(TRUE);
        return S_OK;
      }).Detach();
  ASSERT_EQ(core->add_NavigationStarting(onStarting, &t3), S_OK);
  onStarting->Release();
  auto controller4 = qm::queryAs<ICoreWebView2Controller4>(controller);
  ASSERT_TRUE(controller4);
  ASSERT_EQ(controller4->put_AllowExternalDrop(FALSE), S_OK);
  ASSERT_TRUE(qmtest::dropFile(self, "C:\\a.txt"));
  ASSERT_TRUE(pumpUntil([&] { return log.calls("fileDropped").size() == 1; }));
  ASSERT_EQ(controller4->put_AllowExternalDrop(TRUE), S_OK);
  ASSERT_TRUE(qmtest::dropFile(self, "C:\\b c.txt"));
  // The count is exactly 1, so the first drop, made while drops were off, caused no navigation.
  ASSERT_TRUE(pumpUntil([&] { return log.calls("NavigationStarting").size() == 1; }));
  EXPECT_EQ(log.calls("fileDropped")[0]["allowed"], false);
  // The path becomes an address: backslashes turn into slashes and the space into %20.
  EXPECT_EQ(log.calls("NavigationStarting")[0], json({{"call", "NavigationStarting"}, {"uri", "file:///C:/b%20c.txt"}, {"cancelled", true}}));
  // A navigation the host asks for itself goes through the same handler and is cancelled as well.
  ASSERT_EQ(core->Navigate(L"file:///C:/d.html"), S_OK);
  ASSERT_TRUE(pumpUntil([&] { return log.calls("NavigationStarting").size() == 2; }));
  // Lets a wrongly started document arrive before its absence is checked.
  drain();
  EXPECT_TRUE(log.calls("ContentLoading").empty()) << "nothing was loaded";
  EXPECT_EQ(takeCoString([&] { LPWSTR s = nullptr; core->get_Source(&s); return s; }()), L"about:blank");
  EXPECT_EQ(log.calls("put_AllowExternalDrop").size(), 2u);

  // The variable limits the view that is already open: at 13 it no longer offers interface 24 but
  // still offers 13.
  SetEnvironmentVariableW(L"QM_STANDIN_WEBVIEW", L"13");
  EXPECT_FALSE(qm::queryAs<ICoreWebView2_24>(core));
  EXPECT_TRUE(qm::queryAs<ICoreWebView2_13>(core));
  SetEnvironmentVariableW(L"QM_STANDIN_WEBVIEW", nullptr);
}
