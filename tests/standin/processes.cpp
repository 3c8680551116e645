// Real processes in place of the browser's: a test (or the program's self-test) can find them in
// the process list and end them, and the stand-in reports their end as the runtime would.
#include <cstdlib>

#include "standin.h"

// The body of each stand-in process (rundll32 runs it from this DLL): it waits for the program
// that started it, so that none outlives its program.
extern "C" __declspec(dllexport) void CALLBACK StandInProcess(HWND, HINSTANCE, LPSTR parentId, int) {
  if (HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, DWORD(std::strtoul(parentId ? parentId : "", nullptr, 10)))) {
    WaitForSingleObject(parent, INFINITE);
    CloseHandle(parent);
  }
}

namespace standin {

struct childProcess::state {
  std::function<void()> ended;
  HWND queue = nullptr;  // the owner's UI thread
  PROCESS_INFORMATION pi{};
  HANDLE wait = nullptr;
  bool quiet = false;  // ended by its owner
  std::weak_ptr<state> self;
};

childProcess::childProcess(std::function<void()> ended) : state_(std::make_shared<state>()) {
  state_->ended = std::move(ended);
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
  fresh->self = fresh;
  state_ = fresh;
  state& s = *state_;
  s.queue = queueWindow();
  wchar_t system[MAX_PATH], dll[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  GetModuleFileNameW(module(), dll, MAX_PATH);
  std::wstring exe = std::wstring(system) + L"\\rundll32.exe";
  std::wstring line = L"\"" + exe + L"\" \"" + dll + L"\",StandInProcess " + std::to_wstring(GetCurrentProcessId());
  STARTUPINFOW si{sizeof si};
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &s.pi)) {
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
  state& s = *state_;
  s.quiet = true;
  if (s.wait) UnregisterWaitEx(s.wait, INVALID_HANDLE_VALUE);  // no callback runs after this
  s.wait = nullptr;
  if (s.pi.hProcess) {
    TerminateProcess(s.pi.hProcess, 0);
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
class processList : public qm::comObject<ICoreWebView2ProcessInfoCollection> {
public:
  explicit processList(std::vector<std::pair<DWORD, COREWEBVIEW2_PROCESS_KIND>> list) : list_(std::move(list)) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT* out) override { return giveOut(out, UINT(list_.size())); }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT i, ICoreWebView2ProcessInfo** out) override {
    if (!out) return E_POINTER;
    if (i >= list_.size()) return E_INVALIDARG;
    *out = new processInfo(list_[i].first, list_[i].second);
    return S_OK;
  }

private:
  std::vector<std::pair<DWORD, COREWEBVIEW2_PROCESS_KIND>> list_;
};

}  // namespace

ComPtr<ICoreWebView2ProcessInfoCollection> newProcessList(std::vector<std::pair<DWORD, COREWEBVIEW2_PROCESS_KIND>> list) {
  return adopt<ICoreWebView2ProcessInfoCollection>(new processList(std::move(list)));
}

}  // namespace standin
