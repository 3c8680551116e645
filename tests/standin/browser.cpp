// The browser behind the environments: one per user data folder and options, shared while it
// runs, holding its profile until its processes have ended, which may be late or never.
#include <map>
#include <memory>

#include "standin.h"

namespace standin {
namespace {

// The running browsers of this process, by folder. A folder names one browser at a time.
std::map<std::wstring, std::weak_ptr<browser>>& running() {
  static std::map<std::wstring, std::weak_ptr<browser>> browsers;
  return browsers;
}

std::wstring folderKey(const std::wstring& folder) {
  std::wstring key = folder;
  CharUpperBuffW(key.data(), DWORD(key.size()));
  return key;
}

// QM_STANDIN_BROWSER_EXIT_MS: how long the browser lives on after its last view has closed (or
// its program has ended), in milliseconds; "never" stands for another program sharing it, so
// that it ends only with its own program. Nothing when unset: the browser ends at once.
std::optional<std::wstring> lingering() {
  std::optional<std::wstring> v = envVar(L"QM_STANDIN_BROWSER_EXIT_MS");
  if (v && (*v == L"never" || (!v->empty() && std::wcstoul(v->c_str(), nullptr, 10) > 0))) return v;
  return std::nullopt;
}

}  // namespace

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#createcorewebview2environmentwithoptions
// "As a browser process may be shared among WebViews, WebView creation fails with
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE) if the specified options does not match the options of
// the WebViews that are currently running in the shared browser process." The stand-in compares
// the browser arguments. A browser of another process is known by the lockfile it holds.
std::shared_ptr<browser> browser::bind(const std::wstring& userDataFolder, const std::wstring& args, HRESULT* refused) {
  *refused = S_OK;
  if (userDataFolder.empty()) return std::make_shared<browser>(userDataFolder, args);
  std::weak_ptr<browser>& slot = running()[folderKey(userDataFolder)];
  if (std::shared_ptr<browser> other = slot.lock()) {
    if (other->args_ != args) {
      *refused = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      return nullptr;
    }
    if (!other->ending_) return other;
    // One already ending takes no new view: a new browser starts beside it.
  }
  if (std::optional<std::wstring> held = heldElsewhere(userDataFolder); held && *held != args) {
    *refused = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    return nullptr;
  }
  auto made = std::make_shared<browser>(userDataFolder, args);
  slot = made;
  return made;
}

// The browser starts on its profile, with the arguments it was given. A browser that ends late
// is a real process from the start, which holds the profile for as long as it lives.
browser::browser(std::wstring userDataFolder, std::wstring args) : folder_(std::move(userDataFolder)), args_(std::move(args)) {
  if (folder_.empty()) return;
  seedProfile(folder_);
  held_ = std::make_shared<std::atomic<HANDLE>>(holdProfile(folder_, args_));
  auto ended = [this] { processEnded(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED); };
  if (const std::optional<std::wstring> delay = lingering()) {
    static unsigned count = 0;
    const std::wstring event = L"QuillmarshStandInBrowser-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(++count);
    viewsClosed_ = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, (event + L"-held").c_str());
    process_ = std::make_unique<childProcess>(ended, *delay + L" " + event + L" " + lockfileOf(folder_));
    if (process_->id() && held) WaitForSingleObject(held, 5000);
    if (held) CloseHandle(held);
  } else {
    process_ = std::make_unique<childProcess>(ended);
  }
}

// A browser that ends late outlives the last of its objects, and its program too: its process
// keeps the time by itself.
browser::~browser() {
  releaseHold();
  if (!viewsClosed_) return;
  SetEvent(viewsClosed_);
  process_->detach();
  CloseHandle(viewsClosed_);
}

int browser::addEnvironment(exitedHandler exited) {
  environments_.emplace_back(++lastToken_, std::move(exited));
  return lastToken_;
}

// An environment released with no view open: nothing keeps its browser any longer.
void browser::removeEnvironment(int token) {
  std::erase_if(environments_, [token](auto& e) { return e.first == token; });
  if (environments_.empty() && open_ == 0) end(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
}

browserLink browser::linkFor(std::function<void()> keepAlive) {
  auto self = shared_from_this();
  return {[self, keepAlive] { ++self->open_; },
          [self, keepAlive] { self->viewClosed(); },
          [self, keepAlive] { self->end(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED); },
          folder_,
          [self] { return self->processId(); },
          [self](std::function<void(COREWEBVIEW2_PROCESS_FAILED_KIND)> tell) { self->watchers_.push_back(std::move(tell)); },
          [self](const std::wstring& site) {
            for (auto& [known, process] : self->frames_)
              if (known == site) return;
            browser* owner = self.get();  // the process is the browser's own: it never outlives it
            self->frames_.emplace_back(site, std::make_unique<childProcess>([owner, site] {
              std::erase_if(owner->frames_, [&](auto& f) { return f.first == site; });
              owner->processEnded(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED);
            }));
          }};
}

// Nothing once its end has begun, unless it is a process that lingers.
DWORD browser::processId() { return ended_ || (ending_ && !lingering_) ? 0 : process_->id(); }

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment8#getprocessinfos
// The browser, its GPU process and, while a view is open, the renderer of the views' documents
// and one renderer for each site of another origin that a frame loaded (a renderer per site:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/concepts/process-model). Each is a
// real process a test may end; the stand-in starts them when first asked for, so that tests
// which never ask start none.
processList browser::processes() {
  processList list;
  if (ended_ || (ending_ && !lingering_)) return list;
  auto add = [&list](std::unique_ptr<childProcess>& p, COREWEBVIEW2_PROCESS_KIND kind) {
    if (DWORD id = p->id()) list.emplace_back(id, kind);
  };
  add(process_, COREWEBVIEW2_PROCESS_KIND_BROWSER);
  if (!gpu_) gpu_ = std::make_unique<childProcess>([this] { processEnded(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED); });
  add(gpu_, COREWEBVIEW2_PROCESS_KIND_GPU);
  if (open_ > 0) {
    if (!renderer_)
      renderer_ = std::make_unique<childProcess>([this] { processEnded(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); });
    add(renderer_, COREWEBVIEW2_PROCESS_KIND_RENDERER);
    for (auto& [site, process] : frames_) add(process, COREWEBVIEW2_PROCESS_KIND_RENDERER);
  }
  return list;
}

// One of the real processes ended by another's hand. The reference: a browser process exit
// raises BROWSER_PROCESS_EXITED on every view, and its other processes go with it; a renderer
// exit raises RENDER_PROCESS_EXITED, and the next document gets a new renderer; a frame's
// renderer FRAME_RENDER_PROCESS_EXITED; the GPU process GPU_PROCESS_EXITED, and the runtime starts
// another by itself.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_process_failed_kind
// A browser that ends late ends by itself once its delay is over: that is its normal end.
void browser::processEnded(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED && lingering_) return finish(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
  logLine({{"call", "processEnded"}, {"kind", int(kind)}});
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    if (renderer_) renderer_->stop();
    if (gpu_) gpu_->stop();
    frames_.clear();
  }
  auto watchers = watchers_;
  for (auto& tell : watchers) tell(kind);
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) end(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED);
}

void browser::viewClosed() {
  if (--open_ == 0) end(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
}

// A browser ends once: after a failure, its views closing is no second end. After its last view
// it lives on for the delay the test set (the lingering process keeps the time, so that it also
// outlives its program), or for a delay drawn from the seed; meanwhile it still holds its profile
// and its arguments.
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2environment5#add_browserprocessexited
// "the browser process will not exit until those other processes have closed their webviews too"
void browser::end(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
  const bool normal = kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL;
  if (ended_ || (ending_ && (normal || !lingering_))) return;
  ending_ = true;
  exitedId_ = process_->running();
  if (normal && viewsClosed_ && exitedId_) {
    lingering_ = true;
    logLine({{"call", "browserEnding"}, {"after", utf8(lingering().value_or(L""))}});
    SetEvent(viewsClosed_);
    return;
  }
  lingering_ = false;
  process_->stop();
  if (renderer_) renderer_->stop();
  if (gpu_) gpu_->stop();
  frames_.clear();
  const ULONGLONG due = later("browserExit", [self = shared_from_this(), kind] { self->finish(kind); });
  // The profile is let go at that time even when the program's loop no longer runs (it ended).
  if (held_) {
    const ULONGLONG now = GetTickCount64();
    HANDLE timer = nullptr;
    auto* hold = new std::shared_ptr<std::atomic<HANDLE>>(held_);
    if (!CreateTimerQueueTimer(&timer, nullptr, [](void* p, BOOLEAN) {
          std::unique_ptr<std::shared_ptr<std::atomic<HANDLE>>> hold(static_cast<std::shared_ptr<std::atomic<HANDLE>>*>(p));
          if (HANDLE f = (*hold)->exchange(INVALID_HANDLE_VALUE); f != INVALID_HANDLE_VALUE) CloseHandle(f);
        }, hold, DWORD(due > now ? due - now : 0), 0, WT_EXECUTEONLYONCE))
      delete hold;
  }
}

// The browser's processes are gone: so is its hold on the profile, and each environment sharing
// it hears of its end.
void browser::finish(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
  if (ended_) return;
  ended_ = true;
  process_->stop();
  releaseHold();
  holdLikeAScanner(folder_);
  logLine({{"call", "BrowserProcessExited"}, {"kind", kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL ? "normal" : "failed"}});
  // Each environment as it is at the time: one that an earlier handler released is not raised.
  std::vector<int> tokens;
  for (auto& [token, exited] : environments_) tokens.push_back(token);
  for (int token : tokens)
    for (auto& [known, exited] : environments_)
      if (known == token) {
        exitedHandler raise = exited;
        raise(kind, exitedId_);
        break;
      }
}

void browser::releaseHold() {
  if (held_)
    if (HANDLE f = held_->exchange(INVALID_HANDLE_VALUE); f != INVALID_HANDLE_VALUE) CloseHandle(f);
  auto at = running().find(folderKey(folder_));
  if (at != running().end() && at->second.lock().get() == this) running().erase(at);
}

}  // namespace standin
