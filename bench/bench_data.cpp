// The benchmarks' generated quiz web: drawn from a seed, then written with prepared inserts.
#include "bench/bench_data.h"

#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <optional>
#include <stdexcept>

#include "bench/bench_data_pg.h"
#include "bench/disk_counter.h"
#include "bench/sqlite_direct.h"
#include "platform/data/setup.h"
#include "server/schema.h"
#include "server/quiz_setup.h"

namespace kelvo::bench {
namespace {

namespace fs = std::filesystem;

// Draws use plain modulo rather than the library's distributions, whose results differ
// between standard libraries: the same seed gives the same web everywhere.
std::uint32_t below(std::mt19937& random, std::uint32_t n) { return random() % n; }

// Fisher-Yates from the back: position i - 1 swaps with a random position at or before it and is
// then final. Lists of zero or one item take no draw.
template <typename T>
void shuffle(std::vector<T>& items, std::mt19937& random) {
  for (std::size_t i = items.size(); i > 1; --i)
    std::swap(items[i - 1], items[below(random, static_cast<std::uint32_t>(i))]);
}

const char* const subjects[] = {"Algebra", "Biology", "Chemistry", "Drawing", "English", "French",
                                "Geography", "History", "Latin", "Music", "Physics", "Safety"};

// Offsets wrap after 365 days. Offset 31 with second 3661 uses up January and gives "2026-02-01
// 01:01:01".
std::string date_text(int day_offset, int second_of_day) {
  // Days counted from 2026-01-01 within one year, enough to spread results realistically.
  static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int day = day_offset % 365, month = 0;
  while (day >= month_days[month]) day -= month_days[month++];
  char text[32];
  std::snprintf(text, sizeof text, "2026-%02d-%02d %02d:%02d:%02d", month + 1, day + 1, second_of_day / 3600,
                second_of_day / 60 % 60, second_of_day % 60);
  return text;
}

}  // namespace

namespace {

// Prepared inserts in one transaction, then the log checkpointed.
class SqliteRows final : public WebRows {
 public:
  explicit SqliteRows(const std::string& path) : db_(path) {
    // Loading only: nothing here is measured, and a crash leaves nothing that matters.
    db_.exec("PRAGMA synchronous=OFF");
    // Takes SQLite's write lock at once and keeps all inserts in one transaction, which saves a
    // commit per row. Nothing is kept unless finish() is called.
    db_.exec("BEGIN IMMEDIATE");
  }
  void test(std::int32_t id, const std::string& name, bool can_review, bool can_retake, const std::string& folder,
            std::int16_t subset, bool random_order, const std::string& web) override {
    auto insert = db_.prepared(
        "INSERT INTO Tests (ID, Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder, Web) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    // Flags are stored as -1 for true and 0 for false, here and in the Answers table.
    insert->bind(1, id).bind(2, name).bind(3, can_review ? -1 : 0).bind(4, can_retake ? -1 : 0);
    insert->bind(5, folder).bind(6, subset).bind(7, random_order ? -1 : 0).bind(8, web);
    insert->run();
  }
  void question(std::int32_t id, std::int32_t test, int sort_order, const std::string& file) override {
    auto insert = db_.prepared("INSERT INTO Questions (ID, TestID, SortOrder, FileName) VALUES (?, ?, ?, ?)");
    insert->bind(1, id).bind(2, test).bind(3, sort_order).bind(4, file);
    insert->run();
  }
  void answer(std::int32_t id, std::int32_t question, bool correct) override {
    auto insert = db_.prepared("INSERT INTO Answers (ID, QuestionID, Correct) VALUES (?, ?, ?)");
    insert->bind(1, id).bind(2, question).bind(3, correct ? -1 : 0);
    insert->run();
  }
  void user(std::int32_t id, const std::string& login, const std::string& password, const std::string& web) override {
    auto insert = db_.prepared("INSERT INTO Users (ID, Login, Password, Web) VALUES (?, ?, ?, ?)");
    insert->bind(1, id).bind(2, login).bind(3, password).bind(4, web);
    insert->run();
  }
  void assignment(std::int32_t user, std::int32_t test, int score, const std::optional<std::string>& taken) override {
    auto insert = db_.prepared("INSERT INTO UserTest (UserID, TestID, Score, DateTaken) VALUES (?, ?, ?, ?)");
    insert->bind(1, user).bind(2, test).bind(3, score);
    // An assignment without a date is one the user has not taken; it must be NULL rather than
    // empty text.
    if (taken) insert->bind(4, *taken);
    else insert->bind_null(4);
    insert->run();
  }
  void chosen(std::int32_t user, std::int32_t test, std::int32_t question, std::int32_t answer) override {
    auto insert = db_.prepared("INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID) VALUES (?, ?, ?, ?)");
    insert->bind(1, user).bind(2, test).bind(3, question).bind(4, answer);
    insert->run();
  }
  void finish() override {
    // The commit has to come first, as SQLite cannot checkpoint inside an open write transaction.
    db_.exec("COMMIT");
    // The members start from a short log, as on a site between busy periods.
    db_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }

 private:
  DirectDatabase db_;
};

}  // namespace

// Draws the tests and users in memory, creates an empty database for the chosen engine and then
// writes the rows through the WebRows interface. Drawing comes before the choice of engine, so
// both engines store the same generated content.
QuizWeb::QuizWeb(const WebShape& shape) : shape_(shape) {
  const auto start = std::chrono::steady_clock::now();
  // Counting must wrap every file the engine opens in this process, so it goes in first.
  install_disk_counter();
  draw();
  if (shape_.engine == BenchEngine::PostgreSQL) {
    create_postgres_database();
    auto rows = postgres_web_rows(conninfo_);
    write(*rows);
  } else {
    create_database();
    SqliteRows rows(database_path_);
    write(rows);
  }
  seconds_to_build_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QuizWeb::~QuizWeb() {
  // The name is empty when no server database was made, and then there is nothing to drop.
  if (!server_database_.empty()) drop_postgres_database(server_database_);
  std::error_code ignored;
  // The error_code form does not throw on a file system error, which would end the process if it
  // left a destructor.
  fs::remove_all(folder_, ignored);
}

void QuizWeb::create_database() {
  std::random_device entropy;
  // Two random numbers in the name keep runs at the same time out of each other's folders.
  folder_ = fs::temp_directory_path() / ("kelvo-road-" + std::to_string(entropy()) + std::to_string(entropy()));
  fs::create_directories(folder_);
  udl_path_ = (folder_ / "Kelvo.udl").string();
  database_path_ = (folder_ / "quiz.db").string();
  // The data source has to name the same file as database_path_, because SqliteRows opens that
  // path and expects the tables to be there.
  server::create_quiz_database(udl_path_, "Provider=SQLite;Data Source=quiz.db", server::sqlite_schema_sql());
}

// Fills tests_, correct_ and users_ from one generator. Every draw moves it on, so adding,
// removing or reordering one changes everything drawn after it for the same seed.
void QuizWeb::draw() {
  std::mt19937 random(shape_.seed);
  // Half the tests hand out every question in stored order, the other half a shuffled
  // subset of 20, as a site mixes both.
  for (int t = 1; t <= shape_.tests; ++t) {
    GeneratedTest test;
    test.id = t;
    test.name = std::string(subjects[below(random, std::size(subjects))]) + " unit " + std::to_string(1 + below(random, 40));
    char folder[16];
    std::snprintf(folder, sizeof folder, "test%03d", t);
    test.folder = folder;
    // True for three draws in four; the retake flag below is true for one in three.
    test.can_review = below(random, 4) != 0;
    test.can_retake = below(random, 3) == 0;
    test.random_order = t % 2 == 0;
    // A subset of 0 means that all questions are handed out. Even test IDs get 20 and a random
    // order.
    test.subset = test.random_order ? 20 : 0;
    tests_.push_back(test);
  }
  const int questions = shape_.tests * shape_.questions_per_test;
  // Question IDs start at 1 and index this table directly, so one extra slot is needed and slot 0
  // stays unused.
  correct_.resize(static_cast<std::size_t>(questions) + 1);
  for (int q = 1; q <= questions; ++q)
    correct_[static_cast<std::size_t>(q)] =
        static_cast<std::uint8_t>(below(random, static_cast<std::uint32_t>(shape_.answers_per_question)));

  // Logins are shuffled against the IDs, so listing by login is not listing by ID.
  std::vector<int> numbers(static_cast<std::size_t>(shape_.users));
  std::iota(numbers.begin(), numbers.end(), 1);
  shuffle(numbers, random);
  std::vector<std::int32_t> all_tests(static_cast<std::size_t>(shape_.tests));
  std::iota(all_tests.begin(), all_tests.end(), 1);
  for (int u = 1; u <= shape_.users; ++u) {
    GeneratedUser user;
    user.id = u;
    char login[16];
    std::snprintf(login, sizeof login, "user%05d", numbers[static_cast<std::size_t>(u - 1)]);
    user.login = login;
    user.password = "pw" + std::to_string(100000 + below(random, 900000));
    // A partial shuffle: the first tests_per_user entries are a uniform draw without repeats.
    for (int k = 0; k < shape_.tests_per_user; ++k) {
      const auto first = static_cast<std::size_t>(k);
      // Picks only from entries not yet chosen for this user. This needs tests_per_user to be no
      // larger than the number of tests, or the range reaches zero. The list is not reset between
      // users, which does not bias the draw.
      const auto pick = first + below(random, static_cast<std::uint32_t>(all_tests.size() - first));
      std::swap(all_tests[static_cast<std::size_t>(k)], all_tests[pick]);
      user.tests.push_back(all_tests[static_cast<std::size_t>(k)]);
    }
    // Exactly half of all assignments are taken: users alternate between rounding the
    // half up and down.
    const int taken = (shape_.tests_per_user + (u % 2)) / 2;
    // The first tests in the user's list are the taken ones. With 5 tests per user, odd IDs take
    // (5 + 1) / 2 = 3 and even IDs take 5 / 2 = 2.
    for (int k = 0; k < shape_.tests_per_user; ++k) user.taken.push_back(k < taken);
    users_.push_back(std::move(user));
  }
}

void QuizWeb::write(WebRows& rows) {
  // A generator of its own, so the attempts do not depend on how many draws draw() made.
  std::mt19937 random(shape_.seed ^ 0x9e3779b9u);
  for (const GeneratedTest& t : tests_)
    rows.test(t.id, t.name, t.can_review, t.can_retake, t.folder, t.subset, t.random_order, shape_.web);
  // IDs are computed rather than read back from the database, so the rows written here and the
  // lookups below agree only while both use question_id and answer_id.
  for (const GeneratedTest& t : tests_) {
    for (int i = 0; i < shape_.questions_per_test; ++i) {
      const std::int32_t q = question_id(t.id, i);
      rows.question(q, t.id, i + 1, file_name(i));
      for (int a = 0; a < shape_.answers_per_question; ++a) rows.answer(answer_id(q, a), q, a == correct_index(q));
    }
  }
  std::vector<int> order(static_cast<std::size_t>(shape_.questions_per_test));
  for (const GeneratedUser& u : users_) {
    rows.user(u.id, u.login, u.password, shape_.web);
    for (std::size_t k = 0; k < u.tests.size(); ++k) {
      const GeneratedTest& t = test(u.tests[k]);
      if (!u.taken[k]) {
        // An untaken test gets score 0, no date and no chosen answers, and it uses up no draws.
        rows.assignment(u.id, t.id, 0, std::nullopt);
        continue;
      }
      // The questions this attempt was given, and an answer for each (3% left open).
      std::iota(order.begin(), order.end(), 0);
      // The list was just reset to stored order, so one attempt's shuffle does not carry over into
      // the next.
      if (t.random_order) shuffle(order, random);
      // A subset of 0, or one as large as the test, delivers every question. With 30 questions, a
      // subset of 20 delivers the first 20 of the shuffled list.
      const int delivered = t.subset != 0 && t.subset < shape_.questions_per_test ? t.subset : shape_.questions_per_test;
      int right = 0;
      for (int i = 0; i < delivered; ++i) {
        const std::int32_t q = question_id(t.id, order[static_cast<std::size_t>(i)]);
        const bool open = below(random, 100) < 3;
        // Drawn even when the question stays open, so each delivered question uses two draws.
        const int pick = static_cast<int>(below(random, static_cast<std::uint32_t>(shape_.answers_per_question)));
        right += !open && pick == correct_index(q);
        // Answer 0 marks an open question; real answer IDs start at 1.
        rows.chosen(u.id, t.id, q, open ? 0 : answer_id(q, pick));
        ++user_question_rows_;
      }
      // The score is a whole percentage, rounded to nearest by adding half the divisor: 2 right of
      // 3 gives (200 + 1) / 3 = 67. At least one question must have been delivered, or this
      // divides by zero.
      rows.assignment(u.id, t.id, (right * 100 + delivered / 2) / delivered,
                      date_text(static_cast<int>(below(random, 365)), static_cast<int>(below(random, 86400))));
    }
  }
  rows.finish();
}

std::int32_t QuizWeb::question_id(std::int32_t test, int index) const {
  // IDs run on without gaps from test to test. With 30 questions per test, test 2 starts at (2 -
  // 1) * 30 + 0 + 1 = 31.
  return (test - 1) * shape_.questions_per_test + index + 1;
}

std::int32_t QuizWeb::answer_id(std::int32_t question, int index) const {
  // Same scheme one level down: with 4 answers per question, index 1 of question 3 is 2 * 4 + 1 +
  // 1 = 10.
  return (question - 1) * shape_.answers_per_question + index + 1;
}

// The result counts from 0, like the index answer_id takes. An ID beyond the last question throws
// out_of_range.
int QuizWeb::correct_index(std::int32_t question) const { return correct_.at(static_cast<std::size_t>(question)); }

std::string QuizWeb::file_name(int index) const {
  char name[24];
  // The number counts from 1, so index 0 is "question01.htm". Every test uses the same names; its
  // folder tells them apart.
  std::snprintf(name, sizeof name, "question%02d.htm", index + 1);
  return name;
}

bool QuizWeb::is_assigned(std::int32_t user, std::int32_t test) const {
  // The parameter hides the member function of the same name, hence this->.
  for (std::int32_t t : this->user(user).tests)
    if (t == test) return true;
  return false;
}

std::int32_t QuizWeb::first_test(bool random) const {
  for (const GeneratedTest& t : tests_)
    if (t.random_order == random) return t.id;
  // Reached, for example, when a web of one test is asked for a random one, as test 1 keeps its
  // stored order.
  throw std::runtime_error("the generated web has no test of that kind");
}

std::int32_t QuizWeb::first_user_who_took(std::int32_t test) const {
  for (const GeneratedUser& u : users_)
    for (std::size_t k = 0; k < u.tests.size(); ++k)
      if (u.tests[k] == test && u.taken[k]) return u.id;
  // 0 means nobody took the test; it cannot be mistaken for a user, as IDs start at 1.
  return 0;
}

QuizWeb& reference_web() {
  // Built on the first call and shared by all later ones, so the engine setting is read once and
  // changes made by one benchmark are seen by the next. Its database is removed at normal program
  // exit.
  static QuizWeb web{[] {
    WebShape shape;
    shape.engine = engine_from_environment();
    return shape;
  }()};
  return web;
}

}  // namespace kelvo::bench
