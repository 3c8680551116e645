// Start-up time of the program against a program that only opens a window: from just before
// CreateProcess to the first moment the process's window is visible (and, for the program, to
// its window being shown maximised), the two started alternately so that both see the same load.
//   startup_bench <pairs> <Quillmarsh.exe> <minimal_window.exe>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "standin.h"
#include "winproc.h"

using namespace qmtest;

namespace {

double nowMs() {
  static const LONGLONG perSecond = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) * 1000.0 / double(perSecond);
}

// The first visible window of the process with that class, or null.
HWND visibleWindow(DWORD pid, const wchar_t* cls) {
  for (HWND w : windowsOf(pid, cls))
    if (IsWindowVisible(w)) return w;
  return nullptr;
}

struct startTimes {
  double visible = -1;    // ms to the window first being visible
  double maximised = -1;  // ms to it being shown maximised, as the launch sequence shows it
};

// Times from just before the start; negative when the window did not appear (or was not
// maximised when that is awaited) or the program did not end cleanly when closed.
startTimes timeToWindow(const std::wstring& exe, const wchar_t* cls, const EnvChanges& env, bool awaitMaximised) {
  startTimes t;
  const double t0 = nowMs();
  Child c = start(exe, {}, env);
  if (!c.process) return {};
  while (nowMs() - t0 < 30000 && WaitForSingleObject(c.process, 0) == WAIT_TIMEOUT) {
    HWND w = visibleWindow(c.pid, cls);
    if (w && t.visible < 0) t.visible = nowMs() - t0;
    if (w && (!awaitMaximised || IsZoomed(w))) {
      t.maximised = nowMs() - t0;
      break;
    }
    Sleep(1);
  }
  for (HWND w : windowsOf(c.pid, cls)) PostMessageW(w, WM_CLOSE, 0, 0);
  if (c.wait(20000) != 0) return {};
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::wstring wide(const char* s) { return std::wstring(s, s + std::strlen(s)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: startup_bench <pairs> <Quillmarsh.exe> <minimal_window.exe>\n");
    return 2;
  }
  const int pairs = std::max(1, std::atoi(argv[1]));
  const std::wstring program = wide(argv[2]), minimal = wide(argv[3]);
  TempDir data;
  EnvChanges env = standinEnv(L"", "present");
  env[L"QM_STANDIN_LOG"] = kUnset;
  env[L"LOCALAPPDATA"] = data.path;
  env[L"QUILLMARSH_APP_URL"] = kUnset;
  env[L"QUILLMARSH_DEVTOOLS"] = kUnset;

  // One start of each first, uncounted: the first start of an executable reads it from disk.
  timeToWindow(program, L"QuillmarshWindow", env, true);
  timeToWindow(minimal, L"MinimalWindow", env, false);

  std::vector<double> visibleMs, maximisedMs, minimalMs;
  for (int i = 0; i < pairs; ++i) {
    const startTimes p = timeToWindow(program, L"QuillmarshWindow", env, true);
    const startTimes m = timeToWindow(minimal, L"MinimalWindow", env, false);
    if (p.maximised < 0 || m.visible < 0) {
      std::fprintf(stderr, "startup: pair %d failed (program %.1f ms, minimal %.1f ms)\n", i + 1, p.maximised, m.visible);
      return 1;
    }
    visibleMs.push_back(p.visible);
    maximisedMs.push_back(p.maximised);
    minimalMs.push_back(m.visible);
    std::printf("pair %2d: Quillmarsh visible %7.1f ms, maximised %7.1f ms; minimal window %7.1f ms\n", i + 1,
                p.visible, p.maximised, m.visible);
    std::fflush(stdout);
  }
  const double v = median(visibleMs), x = median(maximisedMs), m = median(minimalMs);
  std::printf("start-up, median of %d pairs: minimal window shown %.1f ms\n", pairs, m);
  std::printf("  Quillmarsh window visible   %.1f ms, ratio %.2fx (goal: within 1.2x, %s)\n", v, v / m,
              v / m <= 1.2 ? "met" : "NOT met");
  std::printf("  Quillmarsh shown maximised  %.1f ms, ratio %.2fx (the launch's show step, after the view exists)\n", x,
              x / m);
  return 0;
}
