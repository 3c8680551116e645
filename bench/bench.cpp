// Speed of the texts and codecs on the start-up and call paths, each beside a floor measured in
// the same run: the least work any implementation must do for the same bytes. The closing table
// gives each one's ratio to its floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "page/page.h"
#include "shell/prefs.h"
#include "text/embedded.h"
#include "webview/bridge.h"

QM_EMBEDDED_FILE(qm_boot_png);

namespace {

const std::string startUrl(qm::defaultStartURL);
const std::string_view bootImage = qm::embeddedText(qm_boot_png, qm_boot_png_size);
const qm::shellPrefs typicalPrefs{qm::rect{1530, 740, 1910, 1020}, true, true};
const std::string typicalPrefsFile = qm::encodePrefs(typicalPrefs);
const std::string typicalCall = R"({"id":17,"method":"qmOpenExternal","params":["https://)" QM_GAME_HOST R"(/news?from=app"]})";

// Building a text of n bytes can be no cheaper than copying n bytes into a new string.
void copyFloor(benchmark::State& state, std::size_t n) {
  const std::string source(n, 'x');
  for (auto _ : state) {
    std::string copy(source.data(), source.size());
    benchmark::DoNotOptimize(copy.data());
  }
}

// A decoder that must turn away anything that is not JSON can be no cheaper than checking that.
void jsonFloor(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::accept(text));
}

void bootHTML(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qm::bootHTML(startUrl, bootImage));
}
void bootHTML_floor(benchmark::State& state) { copyFloor(state, qm::bootHTML(startUrl, bootImage).size()); }

void initJS(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qm::initJS());
}
void initJS_floor(benchmark::State& state) { copyFloor(state, qm::initJS().size()); }

void encodePrefs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qm::encodePrefs(typicalPrefs));
}
void encodePrefs_floor(benchmark::State& state) { copyFloor(state, typicalPrefsFile.size()); }

void decodePrefs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qm::decodePrefs(typicalPrefsFile));
}
void decodePrefs_floor(benchmark::State& state) { jsonFloor(state, typicalPrefsFile); }

void decodeCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qm::decodeCall(typicalCall));
}
void decodeCall_floor(benchmark::State& state) { jsonFloor(state, typicalCall); }

BENCHMARK(bootHTML);
BENCHMARK(bootHTML_floor);
BENCHMARK(initJS);
BENCHMARK(initJS_floor);
BENCHMARK(encodePrefs);
BENCHMARK(encodePrefs_floor);
BENCHMARK(decodePrefs);
BENCHMARK(decodePrefs_floor);
BENCHMARK(decodeCall);
BENCHMARK(decodeCall_floor);

// The console output as usual, and each benchmark's CPU time per iteration kept for the ratios:
// the median when it is repeated, else its one run.
class ratioReporter : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> nsPerIteration;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (median || (r.run_type == Run::RT_Iteration && r.iterations > 0 && r.repetitions <= 1))
        nsPerIteration[r.run_name.function_name] = r.GetAdjustedCPUTime() * toNs(r.time_unit);
    }
  }

private:
  static double toNs(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1;
    }
  }
};

struct goal {
  const char* name;
  double maxRatio;  // 0: no goal, the figure is reported only
  const char* floor;
};
constexpr goal goals[] = {
    {"bootHTML", 3, "copying the same number of bytes"},
    {"initJS", 0, "copying the same number of bytes"},
    {"encodePrefs", 0, "copying the same number of bytes"},
    {"decodePrefs", 0, "checking that the same text is JSON"},
    {"decodeCall", 0, "checking that the same text is JSON"},
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("bootHTML is %zu bytes, initJS %zu bytes, the preferences file %zu bytes, the call %zu bytes\n",
              qm::bootHTML(startUrl, bootImage).size(), qm::initJS().size(), typicalPrefsFile.size(), typicalCall.size());
  ratioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-12s %12s %12s %8s  %s\n", "text/codec", "ns", "floor ns", "ratio", "floor");
  for (const goal& g : goals) {
    auto it = reporter.nsPerIteration.find(g.name);
    auto floor = reporter.nsPerIteration.find(std::string(g.name) + "_floor");
    if (it == reporter.nsPerIteration.end() || floor == reporter.nsPerIteration.end()) continue;
    const double ratio = it->second / floor->second;
    std::printf("%-12s %12.1f %12.1f %7.2fx  %s", g.name, it->second, floor->second, ratio, g.floor);
    if (g.maxRatio > 0) std::printf(" (goal: within %.0fx, %s)", g.maxRatio, ratio <= g.maxRatio ? "met" : "NOT met");
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
