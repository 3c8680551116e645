// Real processes in place of the browser's: a test (or the program's self-test) can find them in
// the process list and end them, and the stand-in reports their end as the runtime would.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "standin.h"

// The body of each stand-in process (rundll32 runs it from this DLL, the wide form where it can):
// "<program's id>" for a process that ends with the program that started it. A browser that ends
// late has more: "<program's id> <ms or never> <event> <lockfile>": it holds the profile's
// lockfile (and sets "<event>-held" once it does), and ends ms after its program has set the
// event (its last view closed) or has itself ended; with never, only once its program has ended.
extern "C" __declspec(dllexport) void CALLBACK StandInProcessW(HWND, HINSTANCE, LPWSTR line, int) {
  wchar_t* rest = nullptr;
  HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, DWORD(std::wcstoul(line ? line : L"", &rest, 10)));
  if (!parent) return;
  wchar_t delay[16] = {}, event[128] = {};
  int used = 0;
  if (rest && std::swscanf(rest, L" %15ls %127ls %n", delay, event, &used) >= 2 && used > 0) {
    HANDLE lockfile = CreateFileW(rest + used, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    // Its program goes on once the profile is held here.
    if (HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, (std::wstring(event) + L"-held").c_str())) {
      SetEvent(held);
      CloseHandle(held);
    }
    const bool never = std::wcscmp(delay, L"never") == 0;
    HANDLE closed = never ? nullptr : OpenEventW(SYNCHRONIZE, FALSE, event);
    HANDLE either[] = {parent, closed};
    WaitForMultipleObjects(closed ? 2 : 1, either, FALSE, INFINITE);
    if (!never) Sleep(DWORD(std::wcstoul(delay, nullptr, 10)));
    if (closed) CloseHandle(closed);
    if (lockfile != INVALID_HANDLE_VALUE) CloseHandle(lockfile);
  } else {
    WaitForSingleObject(parent, INFINITE);
  }
  CloseHandle(parent);
}

extern "C" __declspec(dllexport) void CALLBACK StandInProcess(HWND w, HINSTANCE dll, LPSTR line, int show) {
  wchar_t wide[1024] = {};
  MultiByteToWideChar(CP_ACP, 0, line ? line : "", -1, wide, 1024);
  StandInProcessW(w, dll, wide, show);
}

namespace standin {

struct childProcess::state {
  std::function<void()> ended;
  std::wstring tail;
  HWND queue = nullptr;  // the owner's UI thread
  PROCESS_INFORMATION pi{};
  HANDLE wait = nullptr;
  bool quiet = false;  // ended by its owner
  std::weak_ptr<state> self;
};

childProcess::childProcess(std::function<void()> ended, std::wstring tail) : state_(std::make_shared<state>()) {
  state_->ended = std::move(ended);
  state_->tail = std::move(tail);
}

DWORD childProcess::running() const {
  const state& s = *state_;
  return s.pi.hProcess && WaitForSingleObject(s.pi.hProcess, 0) == WAIT_TIMEOUT ? s.pi.dwProcessId : 0;
}

DWORD childProcess::id() {
  if (DWORD id = running()) return id;
  stop();
  auto fresh = std::make_shared<state>();
  fresh->ended = std::move(state_->ended);
  fresh->tail = std::move(state_->tail);
  fresh->self = fresh;
  state_ = fresh;
  state& s = *state_;
  s.queue = queueWindow();
  wchar_t system[MAX_PATH], dll[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  GetModuleFileNameW(module(), dll, MAX_PATH);
  std::wstring exe = std::wstring(system) + L"\\rundll32.exe";
  std::wstring line = L"\"" + exe + L"\" \"" + dll + L"\",StandInProcess " + std::to_wstring(GetCurrentProcessId()) +
                     (s.tail.empty() ? L"" : L" " + s.tail);
  STARTUPINFOW si{sizeof si};
  // Under Wine a start right after other processes were ended now and then fails outright.
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt) Sleep(100);
    started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &s.pi);
  }
  if (!started) {
    s.pi = {};
    return 0;
  }
  CloseHandle(s.pi.hThread);
  s.pi.hThread = nullptr;
  logLine({{"call", "processStarted"}, {"id", s.pi.dwProcessId}});
  // The end is seen on a pool thread and reported on the owner's UI thread, unless the owner
  // ended it meanwhile. Stopping, and every replacement, first ends the wait, which waits for a
  // running callback: the state outlives any callback.
  if (!RegisterWaitForSingleObject(&s.wait, s.pi.hProcess, [](void* p, BOOLEAN) {
        if (std::shared_ptr<state> held = static_cast<state*>(p)->self.lock())
          laterOn(held->queue, [held] {
            if (!held->quiet && held->ended) held->ended();
          });
      }, &s, INFINITE, WT_EXECUTEONLYONCE))
    s.wait = nullptr;
  return s.pi.dwProcessId;
}

void childProcess::stop() {
  if (state_->pi.hProcess) TerminateProcess(state_->pi.hProcess, 0);
  detach();
}

void childProcess::detach() {
  state& s = *state_;
  s.quiet = true;
  if (s.wait) UnregisterWaitEx(s.wait, INVALID_HANDLE_VALUE);  // no callback runs after this
  s.wait = nullptr;
  if (s.pi.hProcess) {
    CloseHandle(s.pi.hProcess);
    s.pi.hProcess = nullptr;
  }
}

namespace {

class processInfo : public qm::comObject<ICoreWebView2ProcessInfo> {
public:
  processInfo(DWORD id, COREWEBVIEW2_PROCESS_KIND kind) : id_(id), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessId(INT32* out) override { return giveOut(out, INT32(id_)); }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_PROCESS_KIND* out) override { return giveOut(out, kind_); }

private:
  DWORD id_;
  COREWEBVIEW2_PROCESS_KIND kind_;
};

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2processinfocollection
class processInfos : public qm::comObject<ICoreWebView2ProcessInfoCollection> {
public:
  explicit processInfos(processList list) : list_(std::move(list)) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT* out) override { return giveOut(out, UINT(list_.size())); }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT i, ICoreWebView2ProcessInfo** out) override {
    if (!out) return E_POINTER;
    if (i >= list_.size()) return E_INVALIDARG;
    *out = new processInfo(list_[i].first, list_[i].second);
    return S_OK;
  }

private:
  processList list_;
};

}  // namespace

ComPtr<ICoreWebView2ProcessInfoCollection> newProcessList(processList list) {
  return adopt<ICoreWebView2ProcessInfoCollection>(new processInfos(std::move(list)));
}

}  // namespace standin
