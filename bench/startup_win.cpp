// Start-up time of the program against a program that only opens a window: from just before
// CreateProcess to the first moment the process's window is visible, the two started
// alternately so that both see the same machine load.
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

bool visibleWindow(DWORD pid, const wchar_t* cls) {
  for (HWND w : windowsOf(pid, cls))
    if (IsWindowVisible(w)) return true;
  return false;
}

// Milliseconds to the window, or a negative number when it did not appear or the program did
// not end cleanly when closed.
double timeToWindow(const std::wstring& exe, const wchar_t* cls, const EnvChanges& env) {
  const double t0 = nowMs();
  Child c = start(exe, {}, env);
  if (!c.process) return -1;
  double shown = -1;
  while (nowMs() - t0 < 30000 && WaitForSingleObject(c.process, 0) == WAIT_TIMEOUT) {
    if (visibleWindow(c.pid, cls)) {
      shown = nowMs() - t0;
      break;
    }
    Sleep(1);
  }
  for (HWND w : windowsOf(c.pid, cls)) PostMessageW(w, WM_CLOSE, 0, 0);
  if (c.wait(20000) != 0) return -1;
  return shown;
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
  timeToWindow(program, L"QuillmarshWindow", env);
  timeToWindow(minimal, L"MinimalWindow", env);

  std::vector<double> programMs, minimalMs;
  for (int i = 0; i < pairs; ++i) {
    const double p = timeToWindow(program, L"QuillmarshWindow", env);
    const double m = timeToWindow(minimal, L"MinimalWindow", env);
    if (p < 0 || m < 0) {
      std::fprintf(stderr, "startup: pair %d failed (program %.1f ms, minimal %.1f ms)\n", i + 1, p, m);
      return 1;
    }
    programMs.push_back(p);
    minimalMs.push_back(m);
    std::printf("pair %2d: Quillmarsh %7.1f ms, minimal window %7.1f ms\n", i + 1, p, m);
    std::fflush(stdout);
  }
  const double p = median(programMs), m = median(minimalMs);
  std::printf("start-up to window shown, median of %d pairs: Quillmarsh %.1f ms, minimal window %.1f ms, "
              "ratio %.2fx (goal: within 1.2x, %s)\n",
              pairs, p, m, p / m, p / m <= 1.2 ? "met" : "NOT met");
  return 0;
}
