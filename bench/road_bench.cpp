// The road of a test attempt through the data service over the generated reference web:
// each member figure next to its floor (the same database work by hand, road_floors.h).
// Before a member is measured its result is checked against the floor's, so a figure is
// never shown for a wrong answer; a member that fails or is not built yet is skipped with
// its ErrorMessage.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <map>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/bench_data.h"
#include "bench/disk_counter.h"
#include "bench/heap_counter.h"
#include "bench/road_floors.h"
#include "platform/automation/convert.h"
#include "platform/data/session.h"
#include "server/database.h"
#include "server/passwords.h"

namespace kelvo::bench {
namespace {

using automation::SafeArray;
using automation::Variant;

// ---------------------------------------------------------------------------------------
// Measuring one call: its memory high-water marks and what it asked of the disk (SQLite) or
// how often it waited for the server (PostgreSQL).

QuizWeb& web() { return reference_web(); }
bool on_server() { return web().engine() == BenchEngine::PostgreSQL; }

class CallMeter {
 public:
  void begin() {
    heap_base_ = reset_heap_peak();
    sqlite3_int64 high = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &engine_base_, &high, 1);
    disk_base_ = disk_counts();
    trips_base_ = data::server_round_trips();
  }
  void end() {
    heap_peak_ = std::max(heap_peak_, heap_peak() - heap_base_);
    sqlite3_int64 now = 0, high = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &high, 0);
    engine_peak_ = std::max(engine_peak_, high - engine_base_);
    const DiskCounts d = disk_counts();
    commits_ += d.wal_commits - disk_base_.wal_commits;
    syncs_ += (d.wal_syncs - disk_base_.wal_syncs) + (d.other_syncs - disk_base_.other_syncs);
    trips_ += data::server_round_trips() - trips_base_;
    ++calls_;
  }
  void report(benchmark::State& state) const {
    state.counters["heap_peak_KB"] = static_cast<double>(heap_peak_) / 1024.0;
    if (calls_ == 0) return;
    const auto per_call = [&](std::uint64_t n) { return static_cast<double>(n) / static_cast<double>(calls_); };
    // The server's memory and commits are its own process's; the client sees round trips.
    if (on_server()) {
      state.counters["round_trips_per_call"] = per_call(trips_);
      return;
    }
    state.counters["engine_peak_KB"] = static_cast<double>(engine_peak_) / 1024.0;
    state.counters["commits_per_call"] = per_call(commits_);
    state.counters["syncs_per_call"] = per_call(syncs_);
  }

 private:
  std::size_t heap_base_ = 0, heap_peak_ = 0;
  sqlite3_int64 engine_base_ = 0, engine_peak_ = 0;
  DiskCounts disk_base_;
  std::uint64_t trips_base_ = 0, trips_ = 0;
  std::uint64_t commits_ = 0, syncs_ = 0, calls_ = 0;
};

// The generated web and the floors' connection, built before any timing starts.
void build_web_and_floors();

// Runs call() once per iteration under the meter.
template <typename Call>
void measure(benchmark::State& state, Call call) {
  build_web_and_floors();
  CallMeter meter;
  for (auto _ : state) {
    meter.begin();
    call();
    meter.end();
  }
  meter.report(state);
}

// ---------------------------------------------------------------------------------------
// Reading the members' arrays and checking them against the floor.

struct Mismatch : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void require(bool ok, const std::string& what) {
  if (!ok) throw Mismatch(what);
}

// A member's array result, or a Mismatch carrying its ErrorMessage when it returned none or
// the one-row placeholder.
const SafeArray& rows_of(const Variant& v, const server::Database& db, std::int32_t expected_columns) {
  const SafeArray* a = v.is_array() ? v.as_array() : nullptr;
  require(a && a->dims() == 2, "no array: " + db.ErrorMessage());
  require(a->bound(1).count >= expected_columns, "placeholder or wrong shape: " + db.ErrorMessage());
  return *a;
}

std::int32_t row_count(const SafeArray& a) { return a.bound(0).count; }
std::int32_t id_at(const SafeArray& a, std::int32_t r, std::int32_t c) { return automation::to_i4(a.at({r, c})); }
std::string text_at(const SafeArray& a, std::int32_t r, std::int32_t c) { return automation::to_text(a.at({r, c})); }

// Runs the check; a failed check or a member's failure skips the figure with the reason.
template <typename Check>
bool checked(benchmark::State& state, Check check) {
  try {
    check();
    return true;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return false;
  }
}

// ---------------------------------------------------------------------------------------
// Inputs drawn from the reference web.

Floors& floors() {
  static const std::unique_ptr<Floors> f = make_floors(web());
  return *f;
}

void build_web_and_floors() { floors(); }

std::mt19937_64& floor_random() {
  static std::mt19937_64 random(web().shape().seed);
  return random;
}

std::string id_list(std::int32_t first, std::int32_t step, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i) text += ',';
    text += std::to_string(first + step * i);
  }
  return text;
}

// The tests of one kind (every question in order, or a random subset), in ID order.
const std::vector<std::int32_t>& tests_of_kind(bool random) {
  static const std::array<std::vector<std::int32_t>, 2> kinds = [] {
    std::vector<std::int32_t> whole, subset;
    for (std::int32_t t = 1; t <= web().shape().tests; ++t) (web().test(t).random_order ? subset : whole).push_back(t);
    return std::array<std::vector<std::int32_t>, 2>{whole, subset};
  }();
  return kinds[random ? 1 : 0];
}

// Figures cycle through this many different inputs (users, attempts), as a site serves many
// users. It is well above the 128 statements a session keeps prepared, so a member that
// formats IDs into its statements pays for preparing them, as it does on a live site.
constexpr std::size_t input_cycle = 1000;

// Attempts that were taken of tests delivered whole, as (user, test), spread over the tests.
const std::vector<std::pair<std::int32_t, std::int32_t>>& taken_attempts() {
  static const auto attempts = [] {
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (std::int32_t u = 1; u <= web().shape().users && out.size() < input_cycle; ++u) {
      const GeneratedUser& user = web().user(u);
      for (std::size_t k = 0; k < user.tests.size(); ++k)
        if (user.taken[k] && !web().test(user.tests[k]).random_order) out.push_back({u, user.tests[k]});
    }
    return out;
  }();
  return attempts;
}

// A submitted sheet for a test delivered whole: question i gets answer (7i mod A), every
// tenth question is left open. The page's two arrays and the floor's struct say the same.
struct Sheet {
  std::int32_t test_id = 0;
  Variant questions, answers;
  Delivery floor;
  std::int16_t expected_correct = 0;
};

Sheet make_sheet(std::int32_t test_id) {
  Sheet sh;
  const QuizWeb& w = web();
  sh.test_id = test_id;
  const int q_count = w.shape().questions_per_test, a_count = w.shape().answers_per_question;
  SafeArray questions = SafeArray::matrix(q_count, 2);
  SafeArray answers = SafeArray::matrix(q_count * a_count, 4);
  for (int i = 0; i < q_count; ++i) {
    const std::int32_t q = w.question_id(test_id, i);
    questions.at({i, 0}) = Variant::i4(q);
    questions.at({i, 1}) = Variant::text(w.file_name(i));
    sh.floor.questions.push_back({q, w.file_name(i)});
    const int pick = i % 10 == 9 ? -1 : (7 * i) % a_count;
    sh.expected_correct += pick == w.correct_index(q);
    for (int a = 0; a < a_count; ++a) {
      const std::int32_t r = i * a_count + a;
      const bool correct = a == w.correct_index(q), chosen = a == pick;
      answers.at({r, 0}) = Variant::i4(w.answer_id(q, a));
      answers.at({r, 1}) = Variant::i4(q);
      answers.at({r, 2}) = Variant::boolean(correct);
      answers.at({r, 3}) = Variant::boolean(chosen);
      sh.floor.answers.push_back({w.answer_id(q, a), q, correct, chosen});
    }
  }
  sh.questions = Variant::array(std::move(questions));
  sh.answers = Variant::array(std::move(answers));
  return sh;
}

// The sheet of each test delivered whole (it depends on the test only), and the attempts
// that re-save one: each call stores a different user's result.
struct SaveCase {
  std::int32_t user_id;
  const Sheet* sheet;
};

const std::vector<SaveCase>& save_cases() {
  static std::map<std::int32_t, Sheet> by_test;
  static const std::vector<SaveCase> cases = [] {
    std::vector<SaveCase> out;
    for (const auto& [u, t] : taken_attempts()) {
      auto it = by_test.find(t);
      if (it == by_test.end()) it = by_test.emplace(t, make_sheet(t)).first;
      out.push_back({u, &it->second});
    }
    return out;
  }();
  return cases;
}

// Cycles through n inputs, one per call.
class Cycle {
 public:
  explicit Cycle(std::size_t n) : n_(n) {}
  std::size_t next() { return i_++ % n_; }

 private:
  std::size_t n_, i_ = 0;
};

// The user whose password is stored hashed: added through AddUser (which hashes), then
// assigned to a test. Built only by the figures that need it: the hash costs memory.
struct HashedUser {
  std::string login = "hashed.user", password = "correct horse 42";
  std::int32_t id = 0, test_id = 0;
  std::string stored;
};

const HashedUser& hashed_user() {
  static const HashedUser h = [] {
    HashedUser user;
    server::Database db(web().udl_path());
    const std::string added = db.AddUser(user.login, user.password, web().shape().web);
    if (added != "True") throw std::runtime_error("AddUser answered " + added + ": " + db.ErrorMessage());
    std::tie(user.id, user.stored) = floors().find_user(user.login, web().shape().web);
    if (!server::is_password_hash(user.stored)) throw std::runtime_error("AddUser stored no hash");
    user.test_id = web().first_test(false);
    floors().add_assignment(user.id, user.test_id);
    return user;
  }();
  return h;
}

// ---------------------------------------------------------------------------------------
// Delivery: GetQuestionsForTest, then the answer table through AnswersForTest.

void check_delivery(server::Database& db, std::int32_t test_id, bool whole) {
  const Variant list = db.GetQuestionsForTest(test_id);
  const SafeArray& questions = rows_of(list, db, 2);
  const Variant table = db.AnswersForTest();
  const SafeArray& answers = rows_of(table, db, 4);
  const Delivery floor = floors().deliver(test_id, floor_random());
  require(row_count(questions) == static_cast<std::int32_t>(floor.questions.size()),
          "question count differs from the floor; ErrorMessage: " + db.ErrorMessage());
  require(row_count(answers) == static_cast<std::int32_t>(floor.answers.size()), "answer count differs from the floor");
  for (std::int32_t r = 0; whole && r < row_count(questions); ++r)
    require(id_at(questions, r, 0) == floor.questions[static_cast<std::size_t>(r)].id &&
                text_at(questions, r, 1) == floor.questions[static_cast<std::size_t>(r)].file,
            "question list differs from the floor");
  for (std::int32_t r = 0; whole && r < row_count(answers); ++r)
    require(id_at(answers, r, 0) == floor.answers[static_cast<std::size_t>(r)].id &&
                automation::to_bool(answers.at({r, 2})) == floor.answers[static_cast<std::size_t>(r)].correct,
            "answer table differs from the floor");
}

void run_delivery(benchmark::State& state, bool random) {
  const std::vector<std::int32_t>& tests = tests_of_kind(random);
  server::Database db(web().udl_path());
  if (!checked(state, [&] { check_delivery(db, tests.front(), !random); })) return;
  Cycle cycle(std::min(tests.size(), input_cycle));
  std::int64_t rows = 0;
  measure(state, [&] {
    Variant list = db.GetQuestionsForTest(tests[cycle.next()]);
    Variant table = db.AnswersForTest();
    rows = list.as_array()->bound(0).count;
    benchmark::DoNotOptimize(table);
  });
  state.counters["questions"] = static_cast<double>(rows);
}

void run_delivery_floor(benchmark::State& state, bool random) {
  const std::vector<std::int32_t>& tests = tests_of_kind(random);
  Cycle cycle(std::min(tests.size(), input_cycle));
  std::size_t rows = 0;
  measure(state, [&] {
    Delivery d = floors().deliver(tests[cycle.next()], floor_random());
    rows = d.questions.size();
    benchmark::DoNotOptimize(d);
  });
  state.counters["questions"] = static_cast<double>(rows);
}

void BM_GetQuestionsForTest_All50(benchmark::State& state) { run_delivery(state, false); }
void BM_GetQuestionsForTest_All50_Floor(benchmark::State& state) { run_delivery_floor(state, false); }
void BM_GetQuestionsForTest_Random20(benchmark::State& state) { run_delivery(state, true); }
void BM_GetQuestionsForTest_Random20_Floor(benchmark::State& state) { run_delivery_floor(state, true); }

// ---------------------------------------------------------------------------------------
// SaveResults of a 50-question sheet (the same user re-saving: 50 rows deleted, 50 added).

std::int64_t stored_answers(std::int32_t user_id, std::int32_t test_id) {
  return floors().stored_answers(user_id, test_id);
}

void BM_SaveResults_50(benchmark::State& state) {
  const std::vector<SaveCase>& all = save_cases();
  server::Database db(web().udl_path());
  if (!checked(state, [&] {
        const SaveCase& c = all.front();
        const Sheet& s = *c.sheet;
        require(db.SaveResults(c.user_id, s.test_id, s.questions, s.answers), "SaveResults failed: " + db.ErrorMessage());
        require(db.TotalCorrect() == s.expected_correct, "TotalCorrect differs from the sheet");
        require(stored_answers(c.user_id, s.test_id) == 50, "not 50 answers stored");
      }))
    return;
  Cycle cycle(all.size());
  measure(state, [&] {
    const SaveCase& c = all[cycle.next()];
    benchmark::DoNotOptimize(db.SaveResults(c.user_id, c.sheet->test_id, c.sheet->questions, c.sheet->answers));
  });
}

void run_save_floor(benchmark::State& state, bool commit_per_row) {
  const std::vector<SaveCase>& all = save_cases();
  if (!checked(state, [&] {
        const SaveCase& c = all.front();
        require(floors().save_results(c.user_id, c.sheet->test_id, c.sheet->floor, commit_per_row).total_correct ==
                    c.sheet->expected_correct,
                "floor grading differs from the sheet");
        require(stored_answers(c.user_id, c.sheet->test_id) == 50, "not 50 answers stored");
      }))
    return;
  Cycle cycle(all.size());
  measure(state, [&] {
    const SaveCase& c = all[cycle.next()];
    benchmark::DoNotOptimize(floors().save_results(c.user_id, c.sheet->test_id, c.sheet->floor, commit_per_row));
  });
}

void BM_SaveResults_50_Floor(benchmark::State& state) { run_save_floor(state, false); }
void BM_SaveResults_50_FloorCommitPerRow(benchmark::State& state) { run_save_floor(state, true); }

// ---------------------------------------------------------------------------------------
// GetQuestionsForReview, then both review properties.

void BM_GetQuestionsForReview(benchmark::State& state) {
  const auto& attempts = taken_attempts();
  server::Database db(web().udl_path());
  if (!checked(state, [&] {
        const auto [user_id, test_id] = attempts.front();
        const Variant list = db.GetQuestionsForReview(test_id, user_id);
        const SafeArray& rows = rows_of(list, db, 2);
        const Variant sentences = db.ReviewCorrectAnswers();
        const Review floor = floors().review(test_id, user_id);
        require(row_count(rows) == static_cast<std::int32_t>(floor.questions.size()),
                "review rows differ from the floor; ErrorMessage: " + db.ErrorMessage());
        require(sentences.is_array() && sentences.as_array()->bound(0).count == row_count(rows), "no correct-answer list");
        for (std::int32_t r = 0; r < row_count(rows); ++r)
          require(id_at(rows, r, 0) == floor.questions[static_cast<std::size_t>(r)].id &&
                      automation::to_text(sentences.as_array()->at({r})) == floor.correct_answers[static_cast<std::size_t>(r)],
                  "review differs from the floor");
      }))
    return;
  Cycle cycle(attempts.size());
  measure(state, [&] {
    const auto [user_id, test_id] = attempts[cycle.next()];
    Variant list = db.GetQuestionsForReview(test_id, user_id);
    Variant answers = db.ReviewAnswers();
    Variant sentences = db.ReviewCorrectAnswers();
    benchmark::DoNotOptimize(list);
    benchmark::DoNotOptimize(answers);
    benchmark::DoNotOptimize(sentences);
  });
}

void BM_GetQuestionsForReview_Floor(benchmark::State& state) {
  const auto& attempts = taken_attempts();
  Cycle cycle(attempts.size());
  measure(state, [&] {
    const auto [user_id, test_id] = attempts[cycle.next()];
    benchmark::DoNotOptimize(floors().review(test_id, user_id));
  });
}

// ---------------------------------------------------------------------------------------
// The lists: a user's tests, the web's tests, the web's users.

// Users spread over the web, one per call; the first is user 1.
std::int32_t cycled_user(Cycle& cycle) {
  return static_cast<std::int32_t>(1 + cycle.next() * 149 % static_cast<std::size_t>(web().shape().users));
}

// Checks a member's list against the floor's IDs in order, then measures it.
template <typename Member, typename FloorIds>
void run_list(benchmark::State& state, std::int32_t id_column, std::int32_t columns, Member member, FloorIds floor_ids) {
  server::Database db(web().udl_path());
  if (!checked(state, [&] {
        const Variant v = member(db);
        const SafeArray& rows = rows_of(v, db, columns);
        const std::vector<std::int32_t> ids = floor_ids();
        require(row_count(rows) == static_cast<std::int32_t>(ids.size()),
                "row count differs from the floor; ErrorMessage: " + db.ErrorMessage());
        for (std::int32_t r = 0; r < row_count(rows); ++r)
          require(id_at(rows, r, id_column) == ids[static_cast<std::size_t>(r)], "rows differ from the floor");
      }))
    return;
  std::int64_t rows = 0;
  measure(state, [&] {
    Variant v = member(db);
    rows = v.as_array()->bound(0).count;
    benchmark::DoNotOptimize(v);
  });
  state.counters["rows"] = static_cast<double>(rows);
}

template <typename Row>
std::vector<std::int32_t> ids_of(const std::vector<Row>& rows, std::int32_t Row::*field) {
  std::vector<std::int32_t> ids;
  for (const Row& r : rows) ids.push_back(r.*field);
  return ids;
}

void BM_GetUserTests(benchmark::State& state) {
  Cycle cycle(input_cycle);
  run_list(state, 0, 6, [&](server::Database& db) { return db.GetUserTests(cycled_user(cycle)); },
           [] { return ids_of(floors().user_tests(1), &UserTestRow::test_id); });
}
void BM_GetUserTests_Floor(benchmark::State& state) {
  Cycle cycle(input_cycle);
  measure(state, [&] { benchmark::DoNotOptimize(floors().user_tests(cycled_user(cycle))); });
}
// The floor with the user's ID written into the statement: what preparing per call costs.
void BM_GetUserTests_FloorFormattedID(benchmark::State& state) {
  Cycle cycle(input_cycle);
  measure(state, [&] { benchmark::DoNotOptimize(floors().user_tests_formatted(cycled_user(cycle))); });
}

void BM_GetTests(benchmark::State& state) {
  run_list(state, 0, 7, [](server::Database& db) { return db.GetTests(web().shape().web); },
           [] { return ids_of(floors().tests(web().shape().web), &TestRow::id); });
}
void BM_GetTests_Floor(benchmark::State& state) {
  measure(state, [] { benchmark::DoNotOptimize(floors().tests(web().shape().web)); });
}

void BM_GetUsers(benchmark::State& state) {
  run_list(state, 0, 5, [](server::Database& db) { return db.GetUsers(web().shape().web); },
           [] { return ids_of(floors().users(web().shape().web), &UserRow::id); });
}
void BM_GetUsers_Floor(benchmark::State& state) {
  measure(state, [] { benchmark::DoNotOptimize(floors().users(web().shape().web)); });
}

// ---------------------------------------------------------------------------------------
// ValidateUser with a test ID: a hashed password (the hash dominates by design, and its own
// cost is shown beside it) and a plain stored one (the database work alone).

struct Login {
  std::string login, password;
  std::int32_t id = 0, test_id = 0;
};

Login hashed_login() {
  const HashedUser& h = hashed_user();
  return {h.login, h.password, h.id, h.test_id};
}

Login plain_login(std::int32_t user_id) {
  const GeneratedUser& u = web().user(user_id);
  return {u.login, u.password, u.id, u.tests.front()};
}

// The logins a figure cycles through: the one hashed user, or plain users over the web.
std::vector<Login> logins(bool hashed) {
  if (hashed) return {hashed_login()};
  std::vector<Login> out;
  Cycle cycle(input_cycle);
  for (std::size_t i = 0; i < input_cycle; ++i) out.push_back(plain_login(cycled_user(cycle)));
  return out;
}

void run_validate(benchmark::State& state, bool hashed) {
  std::vector<Login> all;
  server::Database db(web().udl_path());
  if (!checked(state, [&] {
        all = logins(hashed);
        const Login& l = all.front();
        const std::int32_t id = db.ValidateUser(l.login, l.password, web().shape().web, Variant::i4(l.test_id));
        require(id == l.id, "ValidateUser answered " + std::to_string(id) + ": " + db.ErrorMessage());
      }))
    return;
  Cycle cycle(all.size());
  measure(state, [&] {
    const Login& l = all[cycle.next()];
    benchmark::DoNotOptimize(db.ValidateUser(l.login, l.password, web().shape().web, Variant::i4(l.test_id)));
  });
}

void run_validate_floor(benchmark::State& state, bool hashed) {
  std::vector<Login> all;
  if (!checked(state, [&] {
        all = logins(hashed);
        const Login& l = all.front();
        require(floors().validate_user(l.login, l.password, web().shape().web, l.test_id) == l.id, "floor login failed");
      }))
    return;
  Cycle cycle(all.size());
  measure(state, [&] {
    const Login& l = all[cycle.next()];
    benchmark::DoNotOptimize(floors().validate_user(l.login, l.password, web().shape().web, l.test_id));
  });
}

void BM_ValidateUser_Hashed(benchmark::State& state) { run_validate(state, true); }
void BM_ValidateUser_Hashed_Floor(benchmark::State& state) { run_validate_floor(state, true); }
void BM_ValidateUser_Plain(benchmark::State& state) { run_validate(state, false); }
void BM_ValidateUser_Plain_Floor(benchmark::State& state) { run_validate_floor(state, false); }

// The stored hash checked alone: what any correct login with a hashed password costs.
void BM_PasswordHashVerify(benchmark::State& state) {
  const HashedUser* h = nullptr;
  if (!checked(state, [&] {
        h = &hashed_user();
        require(server::password_matches(h->stored, h->password), "the stored hash does not verify");
      }))
    return;
  measure(state, [&] { benchmark::DoNotOptimize(server::password_matches(h->stored, h->password)); });
}

// ---------------------------------------------------------------------------------------
// AssignTestsToUsers: 20 tests to 500 users. Some pairs exist already (users hold 5 of the
// 200 tests); after every call the pairs it added are removed again, outside the timing.

struct AssignCase {
  std::string tests = id_list(10, 10, 20);      // 10, 20, ..., 200
  std::string users = id_list(2001, 1, 500);    // 2001 .. 2500
  std::vector<std::pair<std::int32_t, std::int32_t>> new_pairs;  // (user, test) not assigned before
};

const AssignCase& assign_case() {
  static const AssignCase c = [] {
    AssignCase a;
    for (std::int32_t t = 10; t <= 200; t += 10)
      for (std::int32_t u = 2001; u <= 2500; ++u)
        if (!web().is_assigned(u, t)) a.new_pairs.push_back({u, t});
    return a;
  }();
  return c;
}

std::int64_t assigned_pairs() { return floors().assignments_in(2001, 2500); }

void remove_new_pairs() { floors().remove_assignments(assign_case().new_pairs); }

template <typename Assign>
void run_assign(benchmark::State& state, Assign assign) {
  const AssignCase& c = assign_case();
  if (!checked(state, [&] {
        const std::int64_t before = assigned_pairs();
        assign();
        require(assigned_pairs() == before + static_cast<std::int64_t>(c.new_pairs.size()), "not every pair assigned");
        require(assigned_pairs() == 20 * 500, "pairs missing");
        remove_new_pairs();
        require(assigned_pairs() == before, "cleanup failed");
      }))
    return;
  CallMeter meter;
  for (auto _ : state) {
    meter.begin();
    assign();
    meter.end();
    state.PauseTiming();
    remove_new_pairs();
    state.ResumeTiming();
  }
  meter.report(state);
  state.counters["pairs"] = 20.0 * 500.0;
}

void BM_AssignTestsToUsers_20x500(benchmark::State& state) {
  server::Database db(web().udl_path());
  run_assign(state, [&] {
    if (!db.AssignTestsToUsers(assign_case().tests, assign_case().users))
      throw std::runtime_error("AssignTestsToUsers failed: " + db.ErrorMessage());
  });
}
void BM_AssignTestsToUsers_20x500_Floor(benchmark::State& state) {
  run_assign(state, [] { floors().assign(assign_case().tests, assign_case().users); });
}

// ---------------------------------------------------------------------------------------
// The attempt road in one process: delivery of a test of 50 questions with its answer table,
// SaveResults of the 50-question sheet, then the review with both review properties. The
// password check is left out (its own figures are above). Reported as attempts per second.

// One attempt of the road by one Database; returns the review's question list when the sheet
// was saved, Empty when SaveResults refused it.
Variant attempt_road(server::Database& db, const SaveCase& c) {
  const Sheet& s = *c.sheet;
  Variant list = db.GetQuestionsForTest(s.test_id);
  Variant table = db.AnswersForTest();
  const bool saved = db.SaveResults(c.user_id, s.test_id, s.questions, s.answers);
  Variant review = db.GetQuestionsForReview(s.test_id, c.user_id);
  Variant answers = db.ReviewAnswers();
  Variant sentences = db.ReviewCorrectAnswers();
  benchmark::DoNotOptimize(list);
  benchmark::DoNotOptimize(table);
  benchmark::DoNotOptimize(answers);
  benchmark::DoNotOptimize(sentences);
  return saved ? review : Variant();
}

void BM_AttemptRoad(benchmark::State& state) {
  const std::vector<SaveCase>& all = save_cases();
  server::Database db(web().udl_path());
  if (!checked(state, [&] {
        const SaveCase& c = all.front();
        const Variant review = attempt_road(db, c);
        require(db.TotalCorrect() == c.sheet->expected_correct, "TotalCorrect differs: " + db.ErrorMessage());
        require(stored_answers(c.user_id, c.sheet->test_id) == 50, "not 50 answers stored");
        // Every tenth question was left open, so 45 stored answers are answers of their question.
        require(row_count(rows_of(review, db, 2)) == 45, "review rows: " + db.ErrorMessage());
      }))
    return;
  Cycle cycle(all.size());
  // Attempts per second are 1 / the wall-clock time per call (bench/run.sh prints both).
  measure(state, [&] { benchmark::DoNotOptimize(attempt_road(db, all[cycle.next()])); });
}

// The same road walked by two callers at once, one per core, each with its own Database and
// its own half of the attempts, as two page requests of a site. The engine lets readers run
// beside the writer, so the two overlap everywhere but in SaveResults' commit. Reported as
// attempts per second over both callers (items_per_second).
void BM_AttemptRoad_TwoCallers(benchmark::State& state) {
  const std::vector<SaveCase>& all = save_cases();
  server::Database db(web().udl_path());
  const std::size_t half = all.size() / 2, first = half * static_cast<std::size_t>(state.thread_index());
  Cycle cycle(half);
  for (auto _ : state) {
    const SaveCase& c = all[first + cycle.next()];
    if (attempt_road(db, c).is_empty()) {
      state.SkipWithError(("SaveResults failed: " + db.ErrorMessage()).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------------------------------
// Login storm: 2,000 ValidateUser calls against passwords stored hashed (written by AddUser,
// at whatever cost it writes), from 16 callers at once, each with its own Database instance,
// as 16 page requests arriving together. Reported as logins per second; the process's peak
// memory is what /usr/bin/time -v shows for it.

constexpr int storm_callers = 16, storm_logins = 2000;

struct StormUser {
  std::string login, password;
  std::int32_t id = 0;
};

const std::vector<StormUser>& storm_users() {
  static const std::vector<StormUser> users = [] {
    std::vector<StormUser> out;
    server::Database db(web().udl_path());
    for (int i = 0; i < storm_callers; ++i) {
      StormUser u{"storm.user." + std::to_string(i), "storm password " + std::to_string(i), 0};
      const std::string added = db.AddUser(u.login, u.password, web().shape().web);
      if (added != "True") throw std::runtime_error("AddUser answered " + added + ": " + db.ErrorMessage());
      u.id = floors().find_user(u.login, web().shape().web).first;
      out.push_back(std::move(u));
    }
    return out;
  }();
  return users;
}

void BM_LoginStorm(benchmark::State& state) {
  build_web_and_floors();
  if (!checked(state, [] { storm_users(); })) return;
  std::atomic<int> wrong{0};
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> callers;
    for (int t = 0; t < storm_callers; ++t)
      callers.emplace_back([t, &wrong] {
        server::Database db(web().udl_path());
        const StormUser& u = storm_users()[static_cast<std::size_t>(t)];
        for (int i = 0; i < storm_logins / storm_callers; ++i)
          if (db.ValidateUser(u.login, u.password, web().shape().web, Variant::missing()) != u.id) ++wrong;
      });
    for (auto& c : callers) c.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (wrong.load() != 0) {
    state.SkipWithError("a login was refused");
    return;
  }
  state.counters["logins_per_s"] = static_cast<double>(state.iterations()) * storm_logins / seconds;
}

// ---------------------------------------------------------------------------------------
// The generated web alone: the process's memory before any figure runs, and the build time.

void BM_Baseline_WebOnly(benchmark::State& state) {
  build_web_and_floors();
  const QuizWeb& w = web();
  for (auto _ : state) benchmark::DoNotOptimize(w.shape());
  state.counters["build_s"] = w.seconds_to_build();
  state.counters["user_question_rows"] = static_cast<double>(w.user_question_rows());
}

// Each figure is meant to run in its own process (bench/run.sh); a whole run also works.
#define ROAD(fn) BENCHMARK(fn)->Unit(benchmark::kMicrosecond)
ROAD(BM_Baseline_WebOnly)->Iterations(1);
ROAD(BM_GetQuestionsForTest_All50);
ROAD(BM_GetQuestionsForTest_All50_Floor);
ROAD(BM_GetQuestionsForTest_Random20);
ROAD(BM_GetQuestionsForTest_Random20_Floor);
ROAD(BM_SaveResults_50);
ROAD(BM_SaveResults_50_Floor);
ROAD(BM_SaveResults_50_FloorCommitPerRow);
ROAD(BM_GetQuestionsForReview);
ROAD(BM_GetQuestionsForReview_Floor);
ROAD(BM_GetUserTests);
ROAD(BM_GetUserTests_Floor);
ROAD(BM_GetUserTests_FloorFormattedID);
ROAD(BM_GetTests);
ROAD(BM_GetTests_Floor);
ROAD(BM_GetUsers);
ROAD(BM_GetUsers_Floor);
ROAD(BM_ValidateUser_Hashed);
ROAD(BM_ValidateUser_Hashed_Floor);
ROAD(BM_PasswordHashVerify);
ROAD(BM_ValidateUser_Plain);
ROAD(BM_ValidateUser_Plain_Floor);
ROAD(BM_AssignTestsToUsers_20x500);
ROAD(BM_AssignTestsToUsers_20x500_Floor);
ROAD(BM_AttemptRoad);
ROAD(BM_AttemptRoad_TwoCallers)->Threads(2)->UseRealTime();
BENCHMARK(BM_LoginStorm)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace kelvo::bench

BENCHMARK_MAIN();
