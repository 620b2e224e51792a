// The three result reports over a generated quiz database (users x 50 answered questions),
// each next to its floor: the same query streamed through the same data layer, unpivoted.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>

#include "bench/heap_counter.h"
#include "platform/automation/ole_date.h"
#include "platform/data/recordset.h"
#include "platform/data/setup.h"
#include "server/database.h"
#include "server/reports.h"
#include "server/schema.h"
#include "server/quiz_setup.h"

namespace kelvo::bench {
namespace {

using automation::Variant;
namespace fs = std::filesystem;

constexpr int questions_per_test = 50;
constexpr int answers_per_question = 4;
constexpr int test_id = 1;

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// A quiz database in a folder of its own, removed at the end of the run.
class BenchDatabase {
 public:
  explicit BenchDatabase(int users) : users_(users) {
    std::random_device entropy;
    folder_ = fs::temp_directory_path() / ("kelvo-bench-" + std::to_string(users) + "-" + std::to_string(entropy()));
    fs::create_directories(folder_);
    udl_ = (folder_ / "Kelvo.udl").string();
    server::create_quiz_database(udl_, "Provider=SQLite;Data Source=quiz.db", server::sqlite_schema_sql());
    fill();
  }
  ~BenchDatabase() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  int users() const { return users_; }
  long long answers() const { return static_cast<long long>(users_) * questions_per_test; }
  const std::string& udl() const { return udl_; }
  std::string connection_string() const { return "File Name=" + udl_; }

 private:
  // Deterministic content: one test of 50 questions with 4 answers each; every user assigned
  // and graded, with a chosen answer (2% none) per question. Logins are shuffled so their
  // order is not the order of the IDs.
  void fill() {
    std::mt19937 random(20261215u);
    data::Connection conn;
    conn.Open(connection_string());
    data::Transaction tx(conn);
    conn.Execute("INSERT INTO Tests (ID, Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder, Web) "
                 "VALUES (?, 'Unit 1', ?, ?, 'quiz1', 0, ?, 'web1')",
                 {Variant::i4(test_id), Variant::boolean(true), Variant::boolean(true), Variant::boolean(false)});
    std::vector<int> right_answer(questions_per_test + 1);
    for (int q = 1; q <= questions_per_test; ++q) {
      char file[16];
      std::snprintf(file, sizeof file, "q%02d.htm", q);
      conn.Execute("INSERT INTO Questions (ID, TestID, SortOrder, FileName) VALUES (?, ?, ?, ?)",
                   {Variant::i4(q), Variant::i4(test_id), Variant::i4(q), Variant::text(file)});
      right_answer[q] = static_cast<int>(random() % answers_per_question);
      for (int a = 0; a < answers_per_question; ++a)
        conn.Execute("INSERT INTO Answers (ID, QuestionID, Correct) VALUES (?, ?, ?)",
                     {Variant::i4(answer_id(q, a)), Variant::i4(q), Variant::boolean(a == right_answer[q])});
    }
    std::vector<int> login_numbers(static_cast<std::size_t>(users_));
    std::iota(login_numbers.begin(), login_numbers.end(), 1);
    std::shuffle(login_numbers.begin(), login_numbers.end(), random);
    const double first_day = 46000.0;
    for (int u = 1; u <= users_; ++u) {
      char login[16];
      std::snprintf(login, sizeof login, "user%06d", login_numbers[static_cast<std::size_t>(u - 1)]);
      conn.Execute("INSERT INTO Users (ID, Login, Password, Web) VALUES (?, ?, 'x', 'web1')",
                   {Variant::i4(u), Variant::text(login)});
      int right = 0;
      for (int q = 1; q <= questions_per_test; ++q) {
        int chosen = static_cast<int>(random() % 100) < 2 ? -1 : static_cast<int>(random() % answers_per_question);
        right += chosen == right_answer[q];
        conn.Execute("INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID) VALUES (?, ?, ?, ?)",
                     {Variant::i4(u), Variant::i4(test_id), Variant::i4(q),
                      Variant::i4(chosen < 0 ? 0 : answer_id(q, chosen))});
      }
      conn.Execute("INSERT INTO UserTest (UserID, TestID, Score, DateTaken) VALUES (?, ?, ?, ?)",
                   {Variant::i4(u), Variant::i4(test_id), Variant::i2(static_cast<std::int16_t>(right * 2)),
                    Variant::date(automation::OleDate{first_day + u / 1440.0})});
    }
    tx.commit();
  }

  static int answer_id(int question, int index) { return question * answers_per_question + index; }

  int users_;
  fs::path folder_;
  std::string udl_;
};

// One database per size, built on first use and kept for the whole run.
BenchDatabase& database(int users) {
  static std::map<int, std::unique_ptr<BenchDatabase>> built;
  auto& slot = built[users];
  if (!slot) slot = std::make_unique<BenchDatabase>(users);
  return *slot;
}

// The users GetUserTestResults lists: the first quarter, the most an ID list (32,767
// characters) holds at the largest size.
std::string first_quarter_of_users(int users) {
  std::string list;
  for (int u = 1; u <= users / 4; ++u) {
    if (u > 1) list += ',';
    list += std::to_string(u);
  }
  return list;
}

std::vector<std::int32_t> first_quarter_ids(int users) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(users / 4));
  std::iota(ids.begin(), ids.end(), 1);
  return ids;
}

// Peak memory of one measured call: the C++ heap above where it stood, and the engine's own.
class MemoryWatch {
 public:
  MemoryWatch() : heap_base_(reset_heap_peak()) {
    sqlite3_int64 high = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &engine_base_, &high, 1);
  }
  std::size_t heap_above_base() const { return heap_in_use() - heap_base_; }
  std::size_t heap_peak_above_base() const { return heap_peak() - heap_base_; }
  std::size_t engine_peak_above_base() const {
    sqlite3_int64 now = 0, high = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &high, 0);
    return static_cast<std::size_t>(std::max<sqlite3_int64>(0, high - engine_base_));
  }

 private:
  std::size_t heap_base_;
  sqlite3_int64 engine_base_ = 0;
};

struct Peaks {
  std::size_t heap = 0, engine = 0, result = 0;
  void take(const MemoryWatch& w, std::size_t result_bytes = 0) {
    heap = std::max(heap, w.heap_peak_above_base());
    engine = std::max(engine, w.engine_peak_above_base());
    result = std::max(result, result_bytes);
  }
  void report(benchmark::State& state) const {
    state.counters["heap_peak_MB"] = megabytes(heap);
    state.counters["engine_peak_MB"] = megabytes(engine);
    if (result) state.counters["result_MB"] = megabytes(result);
  }
};

// The floor: the report's own query streamed forward-only, every field of every row read.
void run_floor(benchmark::State& state, const server::ReportQuery& query, long long input_rows) {
  BenchDatabase& db = database(static_cast<int>(state.range(0)));
  Peaks peaks;
  long long rows = 0;
  for (auto _ : state) {
    MemoryWatch watch;
    data::Connection conn;
    conn.Open(db.connection_string());
    data::Recordset rs;
    rs.Open(query.sql, conn, data::CursorType::ForwardOnly, data::LockType::ReadOnly, query.params);
    rows = 0;
    for (; !rs.Eof(); rs.MoveNext(), ++rows)
      for (int i = 0; i < rs.FieldCount(); ++i) benchmark::DoNotOptimize(rs.Value(i));
    rs.Close();
    conn.Close();
    peaks.take(watch);
  }
  state.counters["rows"] = static_cast<double>(rows);
  peaks.report(state);
  state.SetComplexityN(input_rows);
}

// A report member, including the release of the recordset it hands back.
template <typename Call>
void run_report(benchmark::State& state, Call call, long long input_rows) {
  BenchDatabase& db = database(static_cast<int>(state.range(0)));
  server::Database instance(db.udl());
  Peaks peaks;
  long long cells = 0;
  for (auto _ : state) {
    MemoryWatch watch;
    server::RecordsetRef rs = call(instance, db.users());
    if (!rs) {
      state.SkipWithError(instance.ErrorMessage().c_str());
      return;
    }
    const std::size_t held = watch.heap_above_base();
    cells = rs->RecordCount() * rs->FieldCount();
    rs.reset();
    peaks.take(watch, held);
  }
  state.counters["cells"] = static_cast<double>(cells);
  peaks.report(state);
  state.SetComplexityN(input_rows);
}

long long answers_of(const benchmark::State& state) { return state.range(0) * questions_per_test; }

void BM_GetUserTestResults_Floor(benchmark::State& state) {
  const int users = static_cast<int>(state.range(0));
  run_floor(state, server::user_test_results_query(first_quarter_ids(users)), answers_of(state) / 4);
}
void BM_GetUserTestResults(benchmark::State& state) {
  const std::string list = first_quarter_of_users(static_cast<int>(state.range(0)));
  run_report(state, [&](server::Database& d, int) { return d.GetUserTestResults(list); }, answers_of(state) / 4);
}
void BM_GetTestUserResults_Floor(benchmark::State& state) {
  run_floor(state, server::test_user_results_query({test_id}), state.range(0));
}
void BM_GetTestUserResults(benchmark::State& state) {
  run_report(state, [](server::Database& d, int) { return d.GetTestUserResults(std::to_string(test_id)); },
             state.range(0));
}
void BM_GetTestQuestionResults_Floor(benchmark::State& state) {
  run_floor(state, server::test_question_results_query(test_id), answers_of(state));
}
void BM_GetTestQuestionResults(benchmark::State& state) {
  run_report(state, [](server::Database& d, int) { return d.GetTestQuestionResults(test_id); }, answers_of(state));
}

// Half, full and double the 10,000 users of the reference web; the fitted O(N) coefficient
// and its RMS show whether the time grows in proportion to the rows read.
#define KELVO_REPORT_BENCH(fn)                                                                        \
  BENCHMARK(fn)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5)     \
      ->UseRealTime()->Complexity(benchmark::oN)

KELVO_REPORT_BENCH(BM_GetUserTestResults_Floor);
KELVO_REPORT_BENCH(BM_GetUserTestResults);
KELVO_REPORT_BENCH(BM_GetTestUserResults_Floor);
KELVO_REPORT_BENCH(BM_GetTestUserResults);
KELVO_REPORT_BENCH(BM_GetTestQuestionResults_Floor);
KELVO_REPORT_BENCH(BM_GetTestQuestionResults);

}  // namespace
}  // namespace kelvo::bench

BENCHMARK_MAIN();
