// The session pool's worth: a simple member call (GetTestFolderName) with the pool and
// without it, on SQLite and on PostgreSQL, in one run, with the ratio printed at the end.
// PostgreSQL needs a server: run under scripts/with-postgres.sh (KELVO_TEST_PG).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/data/pool.h"
#include "platform/data/setup.h"
#include "server/database.h"
#include "server/schema.h"
#include "server/quiz_setup.h"

namespace {

using namespace kelvo;

// Times one repeated member call for each pairing of engine and pool setting. The first run on an
// engine builds its database, and later runs share it, so both pool settings read the same data.
// The reporter stores times under benchmark names, and main looks them up by those names after the
// runs to print each engine's ratio.
data::ConnectionTarget target_of(const std::string& init_string, const std::string& folder) {
  data::ConnectionTarget t;
  t.init_string = init_string;
  t.properties = data::parse_init_string(t.init_string);
  t.base_folder = folder;
  return t;
}

// A quiz database with one test, and its data-link file, for one engine; removed at exit.
class BenchDatabase {
 public:
  explicit BenchDatabase(bool postgres) {
    // The process ID and the engine suffix keep concurrent runs, and the two engines of one run,
    // in separate folders.
    folder_ = (std::filesystem::temp_directory_path() / ("kelvo-pool-bench-" + std::to_string(::getpid()) +
                                                          (postgres ? "-pg" : "-sqlite")))
                  .string();
    std::filesystem::create_directories(folder_);
    std::string init = "Provider=SQLite;Data Source=quiz.db";
    std::string schema = server::sqlite_schema_sql();
    if (postgres) {
      // The variable must be set here, as a string cannot be assigned from null; the benchmark
      // checks it before building.
      server_ = std::getenv("KELVO_TEST_PG");
      database_ = "kelvo_pool_bench_" + std::to_string(::getpid());
      // PostgreSQL accepts a locale that differs from the template's only with template0.
      admin()->execute("CREATE DATABASE " + database_ + " TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'", {});
      // The quotes keep the whole libpq string, spaces included, as one Data Source value: "host=h
      // dbname=kelvo_pool_bench_77" for process 77.
      init = "Provider=PostgreSQL;Data Source=\"" + server_ + " dbname=" + database_ + "\"";
      schema = server::postgres_schema_sql();
    }
    udl_ = folder_ + "/Kelvo.udl";
    server::create_quiz_database(udl_, init, schema);
    server::Database db(udl_);
    std::string folder_name = "quiz1";
    test_id_ = db.AddTest("Unit 1", true, false, folder_name, 0, false, "web1");
  }
  ~BenchDatabase() {
    // The pool is emptied before the database is dropped and the folder deleted, since its
    // sessions may still be using them.
    data::SessionPool::instance().clear();
    // The name stays empty for SQLite, whose data goes with the folder.
    if (!database_.empty()) {
      try {
        // FORCE ends sessions still connected, which would make the drop fail. An exception must
        // not leave the destructor, and the folder is still to be removed.
        admin()->execute("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)", {});
      } catch (...) {
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& udl() const { return udl_; }
  std::int32_t test_id() const { return test_id_; }

 private:
  // Connects without this object's dbname, because a database cannot be dropped from a session
  // connected to it.
  std::unique_ptr<data::Session> admin() {
    return data::open_session(target_of("Provider=PostgreSQL;Data Source=\"" + server_ + "\"", ""));
  }
  std::string folder_, udl_, server_, database_;
  std::int32_t test_id_ = 0;
};

std::map<int, std::unique_ptr<BenchDatabase>> databases;

// range(0): 0 SQLite, 1 PostgreSQL; range(1): 1 with the pool, 0 without.
void BM_GetTestFolderName(benchmark::State& state) {
  const bool postgres = state.range(0) == 1, pooled = state.range(1) == 1;
  if (postgres && !std::getenv("KELVO_TEST_PG")) {
    state.SkipWithError("PostgreSQL SKIPPED: KELVO_TEST_PG is not set (run under scripts/with-postgres.sh)");
    return;
  }
  // The flag becomes key 0 or 1, so there is at most one database per engine.
  auto& db = databases[postgres];
  if (!db) db = std::make_unique<BenchDatabase>(postgres);
  // Set before the timed loop, so building the database and switching the pool are not measured.
  data::SessionPool::instance().set_enabled(pooled);
  server::Database database(db->udl());
  for (auto _ : state) {
    std::string name = database.GetTestFolderName(db->test_id());
    // Checking the answer keeps a failed call from being timed as a fast one.
    if (name != "quiz1") {
      state.SkipWithError(("GetTestFolderName failed: " + database.ErrorMessage()).c_str());
      break;
    }
    benchmark::DoNotOptimize(name);
  }
  // The setting is shared by the whole process, so it is put back for whatever runs next.
  data::SessionPool::instance().set_enabled(true);
  state.SetLabel(std::string(postgres ? "PostgreSQL" : "SQLite") + (pooled ? ", pooled" : ", no pool"));
}
// Gives four runs, with names ending in /0/1, /0/0, /1/1 and /1/0; main builds the same names.
BENCHMARK(BM_GetTestFolderName)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMicrosecond);

// Console output as usual, keeping each run's time per call for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Failed or skipped runs and aggregates are left out; with repetitions, the last one's time
    // remains.
    for (const auto& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* engine : {"0", "1"}) {
    const std::string base = std::string("BM_GetTestFolderName/") + engine;
    auto with = reporter.times.find(base + "/1"), without = reporter.times.find(base + "/0");
    // An engine that was skipped or filtered out lacks a time and gets no line.
    if (with == reporter.times.end() || without == reporter.times.end()) continue;
    // With 20 us pooled and 100 us without, the line ends in 5.0x.
    std::printf("%s: a call costs %.1f us with the pool, %.1f us without: %.1fx\n",
                engine[0] == '0' ? "SQLite" : "PostgreSQL", with->second, without->second,
                without->second / with->second);
  }
  // Destroyed here rather than at static destruction, because the destructors still use the
  // session pool and may open a session.
  databases.clear();
  benchmark::Shutdown();
  return 0;
}
