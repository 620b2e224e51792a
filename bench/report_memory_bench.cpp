// Peak memory of a wide report written as CSV, beside the size of the CSV: GetUserTestResults
// over a web of 10 tests of 30 questions, every user having answered every question, so each
// row has cells under 30 of the 300 question columns and Null under the rest.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>

#include "bench/heap_counter.h"
#include "platform/automation/ole_date.h"
#include "platform/data/recordset.h"
#include "server/database_dispatch.h"
#include "server/quiz_setup.h"
#include "server/schema.h"
#include "tools/kelvo/report_command.h"

namespace kelvo::bench {
namespace {

using automation::Variant;
namespace fs = std::filesystem;

constexpr int tests = 10, questions_per_test = 30, answers_per_question = 4;

// Users 1..users, each assigned and graded on every test with one stored answer per question.
void fill_wide_web(const std::string& udl, int users) {
  server::create_quiz_database(udl, "Provider=SQLite;Data Source=quiz.db", server::sqlite_schema_sql());
  std::mt19937 random(20261216u);
  data::Connection conn;
  conn.Open("File Name=" + udl);
  data::Transaction tx(conn);
  for (int t = 1; t <= tests; ++t) {
    conn.Execute("INSERT INTO Tests (ID, Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder, Web) "
                 "VALUES (?, ?, ?, ?, ?, 0, ?, 'web1')",
                 {Variant::i4(t), Variant::text("Unit " + std::to_string(t)), Variant::boolean(true),
                  Variant::boolean(true), Variant::text("quiz" + std::to_string(t)), Variant::boolean(false)});
    for (int q = 1; q <= questions_per_test; ++q) {
      const int question = (t - 1) * questions_per_test + q;
      char file[16];
      std::snprintf(file, sizeof file, "q%02d.htm", q);
      conn.Execute("INSERT INTO Questions (ID, TestID, SortOrder, FileName) VALUES (?, ?, ?, ?)",
                   {Variant::i4(question), Variant::i4(t), Variant::i4(q), Variant::text(file)});
      for (int a = 0; a < answers_per_question; ++a)
        conn.Execute("INSERT INTO Answers (ID, QuestionID, Correct) VALUES (?, ?, ?)",
                     {Variant::i4(question * answers_per_question + a), Variant::i4(question), Variant::boolean(a == 0)});
    }
  }
  for (int u = 1; u <= users; ++u) {
    char login[16];
    std::snprintf(login, sizeof login, "user%06d", u);
    conn.Execute("INSERT INTO Users (ID, Login, Password, Web) VALUES (?, ?, 'x', 'web1')",
                 {Variant::i4(u), Variant::text(login)});
    for (int t = 1; t <= tests; ++t) {
      conn.Execute("INSERT INTO UserTest (UserID, TestID, Score, DateTaken) VALUES (?, ?, 50, ?)",
                   {Variant::i4(u), Variant::i4(t), Variant::date(automation::OleDate{46000.5})});
      for (int q = 1; q <= questions_per_test; ++q) {
        const int question = (t - 1) * questions_per_test + q;
        const int chosen = static_cast<int>(random() % answers_per_question);
        conn.Execute("INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID) VALUES (?, ?, ?, ?)",
                     {Variant::i4(u), Variant::i4(t), Variant::i4(question),
                      Variant::i4(question * answers_per_question + chosen)});
      }
    }
  }
  tx.commit();
}

// The web in a folder of its own, built once per size and removed at the end of the run.
class WideWeb {
 public:
  explicit WideWeb(int users) {
    std::random_device entropy;
    folder_ = fs::temp_directory_path() / ("kelvo-wide-" + std::to_string(users) + "-" + std::to_string(entropy()));
    fs::create_directories(folder_);
    udl_ = (folder_ / "Kelvo.udl").string();
    fill_wide_web(udl_, users);
  }
  ~WideWeb() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const std::string& udl() const { return udl_; }

 private:
  fs::path folder_;
  std::string udl_;
};

WideWeb& web(int users) {
  static std::map<int, std::unique_ptr<WideWeb>> built;
  auto& slot = built[users];
  if (!slot) slot = std::make_unique<WideWeb>(users);
  return *slot;
}

// An output that only counts what is written to it.
class CountingBuffer : public std::streambuf {
 public:
  std::size_t bytes() const { return bytes_; }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) ++bytes_;
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes_ += static_cast<std::size_t>(n);
    return n;
  }

 private:
  std::size_t bytes_ = 0;
};

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Peak memory may be at most this many times the CSV written: the report's values are held
// once, compactly, and the CSV is streamed out as the rows are read.
constexpr double max_peak_per_csv_byte = 4.0;

// `kelvo report GetUserTestResults <every user> --csv`, as the command runs it.
void BM_UserTestResultsCsv(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  WideWeb& w = web(users);
  tools::ReportOptions options{w.udl(), "GetUserTestResults", {""}, true};
  std::string& list = options.args[0];
  for (int u = 1; u <= users; ++u) {
    if (u > 1) list += ',';
    list += std::to_string(u);
  }
  std::size_t csv = 0, heap = 0, engine = 0;
  for (auto _ : state) {
    const std::size_t heap_base = reset_heap_peak();
    sqlite3_int64 engine_base = 0, high = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &engine_base, &high, 1);
    {
      auto target = server::make_database_dispatch(w.udl());
      CountingBuffer counted;
      std::ostream out(&counted);
      std::ostringstream err;
      if (tools::run_report_command(*target, options, out, err) != 0) {
        state.SkipWithError(err.str().c_str());
        return;
      }
      csv = counted.bytes();
    }
    heap = std::max(heap, heap_peak() - heap_base);
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &engine_base, &high, 0);
    engine = std::max(engine, static_cast<std::size_t>(std::max<sqlite3_int64>(0, high - engine_base)));
  }
  const double ratio = static_cast<double>(heap + engine) / static_cast<double>(csv);
  state.counters["rows"] = users * tests;
  state.counters["csv_MB"] = megabytes(csv);
  state.counters["heap_peak_MB"] = megabytes(heap);
  state.counters["engine_peak_MB"] = megabytes(engine);
  state.counters["peak_per_csv"] = ratio;
  if (ratio > max_peak_per_csv_byte)
    state.SkipWithError(("peak memory is " + std::to_string(ratio) + " times the CSV").c_str());
}

// 1,000 users give 10,000 rows of 300 question columns; 3,000 users, 30,000 rows.
BENCHMARK(BM_UserTestResultsCsv)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kelvo::bench

// With "--make-web FOLDER USERS" the program only writes the web (Kelvo.udl and quiz.db in
// FOLDER) and exits, for timing the kelvo command itself under /usr/bin/time -v.
int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--make-web") {
    std::filesystem::create_directories(argv[2]);
    kelvo::bench::fill_wide_web((std::filesystem::path(argv[2]) / "Kelvo.udl").string(), std::stoi(argv[3]));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
