// Question statistics of one large test (100,000 attempts x 50 questions, 5 million stored
// answers) beside the three crosstab reports on the same data, on the engine that
// KELVO_BENCH_ENGINE names (SQLite by default; postgres with scripts/with-postgres.sh).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_data.h"
#include "bench/heap_counter.h"
#include "server/database.h"
#include "stats/stats_reader.h"

namespace kelvo::bench {
namespace {

constexpr int attempts = 100000;

// One test of 50 questions, every question delivered in order; every second of the 200,000
// users took it, so it has 100,000 attempts.
QuizWeb& stats_web() {
  static std::unique_ptr<QuizWeb> web = [] {
    WebShape shape;
    shape.tests = 1;
    shape.questions_per_test = 50;
    shape.answers_per_question = 4;
    shape.users = 2 * attempts;
    shape.tests_per_user = 1;
    shape.engine = engine_from_environment();
    return std::make_unique<QuizWeb>(shape);
  }();
  return *web;
}

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The process's resident high-water mark (VmHWM), which Linux sets back to the present
// resident size when "5" is written to /proc/self/clear_refs: the peak of one call, the
// engine's cache and every library's memory included, not only the C++ heap.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
double status_mb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;  // kB
  return 0.0;
}
double peak_rss_mb() { return status_mb("VmHWM:"); }

// Runs `call` once per iteration (it answers an error text, empty when it went well) and
// reports the highest heap and resident peaks of one call, beside the resident size before the
// calls (the generated web's description is part of it).
template <typename Call>
void measure(benchmark::State& state, Call call) {
  std::size_t heap = 0;
  double rss = 0;
  const double before = status_mb("VmRSS:");
  for (auto _ : state) {
    reset_peak_rss();
    const std::size_t base = reset_heap_peak();
    if (const std::string failed = call(); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
    heap = std::max(heap, heap_peak() - base);
    rss = std::max(rss, peak_rss_mb());
  }
  state.counters["heap_peak_MB"] = megabytes(heap);
  state.counters["process_RSS_before_MB"] = before;
  state.counters["process_peak_RSS_MB"] = rss;
  state.SetLabel(engine_label(stats_web().engine()));
}

void BM_TestStats(benchmark::State& state) {
  QuizWeb& web = stats_web();
  measure(state, [&]() -> std::string {
    const stats::TestStats s = stats::read_test_stats("File Name=" + web.udl_path(), 1);
    benchmark::DoNotOptimize(s.questions_stats.data());
    return s.attempts == attempts && s.questions == 50 ? "" : "not the generated test";
  });
}

// A report member, including the release of the recordset it hands back.
template <typename Call>
void run_report(benchmark::State& state, Call call) {
  server::Database instance(stats_web().udl_path());
  measure(state, [&]() -> std::string {
    server::RecordsetRef rs = call(instance);
    if (!rs) return instance.ErrorMessage();
    rs.reset();
    return "";
  });
}

void BM_GetTestQuestionResults(benchmark::State& state) {
  run_report(state, [](server::Database& d) { return d.GetTestQuestionResults(1); });
}
void BM_GetTestUserResults(benchmark::State& state) {
  run_report(state, [](server::Database& d) { return d.GetTestUserResults("1"); });
}
// As many of the attempts' users as an ID list holds (32,767 characters).
void BM_GetUserTestResults(benchmark::State& state) {
  std::string list;
  for (int u = 1; u <= 2 * attempts; u += 2) {
    const std::string id = std::to_string(u);
    if (list.size() + 1 + id.size() > 32767) break;
    if (!list.empty()) list += ',';
    list += id;
  }
  run_report(state, [&](server::Database& d) { return d.GetUserTestResults(list); });
}

BENCHMARK(BM_TestStats)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GetTestQuestionResults)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GetTestUserResults)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_GetUserTestResults)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace kelvo::bench

BENCHMARK_MAIN();
