// When the stand-in's completions and events arrive. The reference leaves their timing open: they
// come later, on the thread that made the call, through its message loop:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/concepts/threading-model
// Without a seed each comes on the next turn of the loop, in the order it was scheduled. Under
// QM_STANDIN_SEED (a number other than 0) each comes after a delay drawn from the seed, and
// steps of different channels may overtake each other: the runtime's independent events (the
// browser's end and a view's failure, a script's result and the page's messages) are not
// ordered by the reference. Steps of one channel (one page's events, in the order the page made
// them) keep their order.
#include <algorithm>
#include <cwchar>
#include <map>
#include <memory>

#include "standin.h"

namespace standin {
namespace {

constexpr UINT kRunStep = WM_APP + 1;  // one step, posted
constexpr UINT kRunDue = WM_APP + 2;   // the scheduled steps that are due
constexpr UINT_PTR kDueTimer = 1;

// The seeded steps of one thread, by the time they are due, then by the order they came in.
// Delays count from the first step scheduled since the thread's loop last ran one of ours, so
// that steps asked for within one turn are ordered by their draws alone, however long the
// asking took: the same seed then gives the same order.
struct schedule {
  std::map<std::pair<ULONGLONG, std::uint64_t>, std::function<void()>> steps;
  std::map<std::string, ULONGLONG> channelDue;  // a channel's steps never come before its last one
  std::map<std::string, unsigned> drawn;        // how many delays each channel has drawn
  std::uint64_t next = 0;
  std::optional<ULONGLONG> turn;                // when this turn's first step was scheduled
};
thread_local schedule scheduled;

void run(const std::function<void()>& step) {
  scheduled.turn.reset();
  try {
    step();
  } catch (...) {
    // A step only calls back into the host; nothing of ours is left half done.
  }
}

void armFor(HWND queue) {
  if (scheduled.steps.empty()) return;
  const ULONGLONG now = GetTickCount64(), due = scheduled.steps.begin()->first.first;
  if (due <= now) PostMessageW(queue, kRunDue, 0, 0);
  else SetTimer(queue, kDueTimer, UINT(due - now), nullptr);
}

// One step at a time, taken out before it runs: a step that runs a message loop of its own (a
// host's question box) finds the rest still waiting.
void runDue(HWND queue) {
  KillTimer(queue, kDueTimer);
  while (!scheduled.steps.empty() && scheduled.steps.begin()->first.first <= GetTickCount64()) {
    auto first = scheduled.steps.begin();
    std::function<void()> step = std::move(first->second);
    scheduled.steps.erase(first);
    run(step);
  }
  armFor(queue);
}

LRESULT CALLBACK queueProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunStep) {
    std::unique_ptr<std::function<void()>> step(reinterpret_cast<std::function<void()>*>(lp));
    run(*step);
    return 0;
  }
  if (msg == kRunDue || (msg == WM_TIMER && wp == kDueTimer)) {
    runDue(w);
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

std::uint64_t mix(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

}  // namespace

unsigned startDelayMs() { return unsigned(std::wcstoul(envVar(L"QM_STANDIN_START_MS").value_or(L"0").c_str(), nullptr, 10)); }

unsigned long long seed() {
  const std::optional<std::wstring> v = envVar(L"QM_STANDIN_SEED");
  return v ? std::wcstoull(v->c_str(), nullptr, 10) : 0;
}

unsigned seeded(std::string_view choice, unsigned count, unsigned bound) {
  if (bound == 0) return 0;
  std::uint64_t h = mix(0xcbf29ce484222325ull, std::to_string(seed()));
  h = mix(h, choice);
  h = mix(h, std::to_string(count));
  h ^= h >> 29;  // FNV's low bits alone spread poorly
  return unsigned(h % bound);
}

// Most steps come at once, some a little later, a few late: at most a quarter of a second, so
// that a seeded run of the tests costs little more than a plain one. Delays are whole steps of
// 30 ms, so that calls made close together are reordered the same way from run to run.
unsigned seededDelayMs(const std::string& channel) {
  const unsigned n = scheduled.drawn[channel]++;
  const unsigned draw = seeded(channel, n, 100);
  const unsigned steps = draw < 50 ? 0 : draw < 85 ? 1 + draw % 2 : 3 + draw % 6;
  return 30 * steps;
}

HWND queueWindow() {
  thread_local HWND queue = nullptr;
  if (!queue || !IsWindow(queue))
    queue = CreateWindowExW(0, windowClass(L"QuillmarshStandInQueue", queueProc), nullptr, 0, 0, 0, 0,
                            0, HWND_MESSAGE, nullptr, module(), nullptr);
  return queue;
}

void laterOn(HWND queue, std::function<void()> step) {
  auto* boxed = new std::function<void()>(std::move(step));
  if (!queue || !PostMessageW(queue, kRunStep, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

ULONGLONG laterAfter(unsigned ms, const std::string& channel, std::function<void()> step) {
  HWND queue = queueWindow();
  if (ms == 0 && seed() == 0) {
    laterOn(queue, std::move(step));
    return GetTickCount64();
  }
  const ULONGLONG now = GetTickCount64();
  if (!scheduled.turn) scheduled.turn = now;
  const unsigned drawn = seed() != 0 ? seededDelayMs(channel) : 0;
  ULONGLONG& last = scheduled.channelDue[channel];
  const ULONGLONG due = std::max({*scheduled.turn + drawn, now + ms, last});
  last = due;
  scheduled.steps.emplace(std::make_pair(due, scheduled.next++), std::move(step));
  armFor(queue);
  return due;
}

ULONGLONG later(const std::string& channel, std::function<void()> step) { return laterAfter(0, channel, std::move(step)); }

ULONGLONG later(std::function<void()> step) { return later("general", std::move(step)); }

}  // namespace standin
