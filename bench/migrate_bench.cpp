// Moving the generated web from SQLite to PostgreSQL with kelvo migrate's copy, at two sizes of
// site: the time of one whole copy (snapshot, copy, read-back check, commit) and the memory it
// needs. `bench_migrate --make-web DIR USERS` instead leaves a generated web in DIR for timing the
// kelvo program itself (bench/migrate.sh).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include "bench/bench_data.h"
#include "bench/heap_counter.h"
#include "platform/data/pool.h"
#include "platform/data/udl.h"
#include "server/quiz_setup.h"
#include "server/schema.h"
#include "tools/kelvo/migrate_command.h"

namespace kelvo::bench {
namespace {

namespace fs = std::filesystem;

// The server the copies go to: KELVO_TEST_PG, as scripts/with-postgres.sh sets it.
std::string server() {
  const char* pg = std::getenv("KELVO_TEST_PG");
  return pg ? pg : "";
}

QuizWeb& web(int users) {
  static std::map<int, std::unique_ptr<QuizWeb>> built;
  auto& slot = built[users];
  if (!slot) {
    WebShape shape;
    shape.users = users;
    slot = std::make_unique<QuizWeb>(shape);
  }
  return *slot;
}

std::unique_ptr<data::Session> maintenance_session() {
  data::ConnectionTarget target;
  target.init_string = "Provider=PostgreSQL;Data Source=\"" + server() + "\"";
  target.properties = data::parse_init_string(target.init_string);
  return data::open_session(target);
}

// A new database on the server with the quiz tables and a data-link file naming it; dropped
// when the object goes.
class ServerDatabase {
 public:
  ServerDatabase() {
    static std::atomic<int> serial{0};
    name_ = "kelvo_bench_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    maintenance_session()->execute(
        "CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'", {});
    folder_ = fs::temp_directory_path() / name_;
    fs::create_directories(folder_);
    udl_ = (folder_ / "Kelvo.udl").string();
    server::create_quiz_database(udl_, "Provider=PostgreSQL;Data Source=\"" + server() + " dbname=" + name_ + "\"",
                                 server::postgres_schema_sql());
  }
  ~ServerDatabase() {
    data::SessionPool::instance().clear();
    try {
      maintenance_session()->execute("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", {});
    } catch (const std::exception& e) {
      std::cerr << "could not drop " << name_ << ": " << e.what() << '\n';
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const std::string& udl() const { return udl_; }

 private:
  std::string name_;
  fs::path folder_;
  std::string udl_;
};

double megabytes(long long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void BM_MigrateToPostgres(benchmark::State& state) {
  if (server().empty()) {
    state.SkipWithError("no PostgreSQL server: run under scripts/with-postgres.sh");
    return;
  }
  QuizWeb& site = web(static_cast<int>(state.range(0)));
  long long rows = 0;
  std::size_t heap = 0;
  sqlite3_int64 engine = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = std::make_unique<ServerDatabase>();
    const std::size_t heap_base = reset_heap_peak();
    sqlite3_int64 current = 0, high = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &high, 1);
    const sqlite3_int64 engine_base = current;
    state.ResumeTiming();

    auto copied = tools::migrate_quiz_database({site.udl_path(), target->udl(), false});

    state.PauseTiming();
    heap = std::max(heap, heap_peak() - heap_base);
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &current, &high, 0);
    engine = std::max(engine, high - engine_base);
    rows = 0;
    for (const auto& table : copied) rows += table.checksum.rows();
    target.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["heap_peak_MB"] = megabytes(static_cast<long long>(heap));
  state.counters["engine_peak_MB"] = megabytes(engine);
}
BENCHMARK(BM_MigrateToPostgres)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Leaves the generated web's database and a data-link file naming it in `folder`.
int make_web(const std::string& folder, int users) {
  QuizWeb& site = web(users);
  fs::create_directories(folder);
  fs::copy_file(site.database_path(), fs::path(folder) / "quiz.db", fs::copy_options::overwrite_existing);
  data::write_udl_file((fs::path(folder) / "Kelvo.udl").string(), "Provider=SQLite;Data Source=quiz.db");
  std::cout << users << " users, " << site.user_question_rows() << " stored answers, built in "
            << site.seconds_to_build() << " s\n";
  return 0;
}

}  // namespace
}  // namespace kelvo::bench

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--make-web") == 0) return kelvo::bench::make_web(argv[2], std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
