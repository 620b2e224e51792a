// The benchmarks' generated quiz web: drawn from a seed, then written with prepared inserts.
#include "bench/bench_data.h"

#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <stdexcept>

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

template <typename T>
void shuffle(std::vector<T>& items, std::mt19937& random) {
  for (std::size_t i = items.size(); i > 1; --i)
    std::swap(items[i - 1], items[below(random, static_cast<std::uint32_t>(i))]);
}

const char* const subjects[] = {"Algebra", "Biology", "Chemistry", "Drawing", "English", "French",
                                "Geography", "History", "Latin", "Music", "Physics", "Safety"};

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

QuizWeb::QuizWeb(const WebShape& shape) : shape_(shape) {
  const auto start = std::chrono::steady_clock::now();
  // Counting must wrap every file the engine opens in this process, so it goes in first.
  install_disk_counter();
  create_database();
  draw();
  write();
  seconds_to_build_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QuizWeb::~QuizWeb() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void QuizWeb::create_database() {
  std::random_device entropy;
  folder_ = fs::temp_directory_path() / ("kelvo-road-" + std::to_string(entropy()) + std::to_string(entropy()));
  fs::create_directories(folder_);
  udl_path_ = (folder_ / "Kelvo.udl").string();
  database_path_ = (folder_ / "quiz.db").string();
  server::create_quiz_database(udl_path_, "Provider=SQLite;Data Source=quiz.db", server::sqlite_schema_sql());
}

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
    test.can_review = below(random, 4) != 0;
    test.can_retake = below(random, 3) == 0;
    test.random_order = t % 2 == 0;
    test.subset = test.random_order ? 20 : 0;
    tests_.push_back(test);
  }
  const int questions = shape_.tests * shape_.questions_per_test;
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
      const auto pick = first + below(random, static_cast<std::uint32_t>(all_tests.size() - first));
      std::swap(all_tests[static_cast<std::size_t>(k)], all_tests[pick]);
      user.tests.push_back(all_tests[static_cast<std::size_t>(k)]);
    }
    // Exactly half of all assignments are taken: users alternate between rounding the
    // half up and down.
    const int taken = (shape_.tests_per_user + (u % 2)) / 2;
    for (int k = 0; k < shape_.tests_per_user; ++k) user.taken.push_back(k < taken);
    users_.push_back(std::move(user));
  }
}

void QuizWeb::write() {
  std::mt19937 random(shape_.seed ^ 0x9e3779b9u);
  DirectDatabase db(database_path_);
  // Loading only: nothing here is measured, and a crash leaves nothing that matters.
  db.exec("PRAGMA synchronous=OFF");
  db.exec("BEGIN IMMEDIATE");
  {
    auto insert = db.prepared(
        "INSERT INTO Tests (ID, Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder, Web) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const GeneratedTest& t : tests_) {
      insert->bind(1, t.id).bind(2, t.name).bind(3, t.can_review ? -1 : 0).bind(4, t.can_retake ? -1 : 0);
      insert->bind(5, t.folder).bind(6, t.subset).bind(7, t.random_order ? -1 : 0).bind(8, shape_.web);
      insert->run();
    }
  }
  {
    auto question = db.prepared("INSERT INTO Questions (ID, TestID, SortOrder, FileName) VALUES (?, ?, ?, ?)");
    auto answer = db.prepared("INSERT INTO Answers (ID, QuestionID, Correct) VALUES (?, ?, ?)");
    for (const GeneratedTest& t : tests_) {
      for (int i = 0; i < shape_.questions_per_test; ++i) {
        const std::int32_t q = question_id(t.id, i);
        question->bind(1, q).bind(2, t.id).bind(3, i + 1).bind(4, file_name(i));
        question->run();
        for (int a = 0; a < shape_.answers_per_question; ++a) {
          answer->bind(1, answer_id(q, a)).bind(2, q).bind(3, a == correct_index(q) ? -1 : 0);
          answer->run();
        }
      }
    }
  }
  {
    auto user_row = db.prepared("INSERT INTO Users (ID, Login, Password, Web) VALUES (?, ?, ?, ?)");
    auto assignment = db.prepared("INSERT INTO UserTest (UserID, TestID, Score, DateTaken) VALUES (?, ?, ?, ?)");
    auto chosen = db.prepared("INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID) VALUES (?, ?, ?, ?)");
    std::vector<int> order(static_cast<std::size_t>(shape_.questions_per_test));
    for (const GeneratedUser& u : users_) {
      user_row->bind(1, u.id).bind(2, u.login).bind(3, u.password).bind(4, shape_.web);
      user_row->run();
      for (std::size_t k = 0; k < u.tests.size(); ++k) {
        const GeneratedTest& t = test(u.tests[k]);
        assignment->bind(1, u.id).bind(2, t.id);
        if (!u.taken[k]) {
          assignment->bind(3, 0).bind_null(4);
          assignment->run();
          continue;
        }
        // The questions this attempt was given, and an answer for each (3% left open).
        std::iota(order.begin(), order.end(), 0);
        if (t.random_order) shuffle(order, random);
        const int delivered = t.subset != 0 && t.subset < shape_.questions_per_test ? t.subset : shape_.questions_per_test;
        int right = 0;
        for (int i = 0; i < delivered; ++i) {
          const std::int32_t q = question_id(t.id, order[static_cast<std::size_t>(i)]);
          const bool open = below(random, 100) < 3;
          const int pick = static_cast<int>(below(random, static_cast<std::uint32_t>(shape_.answers_per_question)));
          right += !open && pick == correct_index(q);
          chosen->bind(1, u.id).bind(2, t.id).bind(3, q).bind(4, open ? 0 : answer_id(q, pick));
          chosen->run();
          ++user_question_rows_;
        }
        assignment->bind(3, (right * 100 + delivered / 2) / delivered)
            .bind(4, date_text(static_cast<int>(below(random, 365)), static_cast<int>(below(random, 86400))));
        assignment->run();
      }
    }
  }
  db.exec("COMMIT");
  // The members start from a short log, as on a site between busy periods.
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::int32_t QuizWeb::question_id(std::int32_t test, int index) const {
  return (test - 1) * shape_.questions_per_test + index + 1;
}

std::int32_t QuizWeb::answer_id(std::int32_t question, int index) const {
  return (question - 1) * shape_.answers_per_question + index + 1;
}

int QuizWeb::correct_index(std::int32_t question) const { return correct_.at(static_cast<std::size_t>(question)); }

std::string QuizWeb::file_name(int index) const {
  char name[24];
  std::snprintf(name, sizeof name, "question%02d.htm", index + 1);
  return name;
}

bool QuizWeb::is_assigned(std::int32_t user, std::int32_t test) const {
  for (std::int32_t t : this->user(user).tests)
    if (t == test) return true;
  return false;
}

std::int32_t QuizWeb::first_test(bool random) const {
  for (const GeneratedTest& t : tests_)
    if (t.random_order == random) return t.id;
  throw std::runtime_error("the generated web has no test of that kind");
}

std::int32_t QuizWeb::first_user_who_took(std::int32_t test) const {
  for (const GeneratedUser& u : users_)
    for (std::size_t k = 0; k < u.tests.size(); ++k)
      if (u.tests[k] == test && u.taken[k]) return u.id;
  return 0;
}

QuizWeb& reference_web() {
  static QuizWeb web{WebShape{}};
  return web;
}

}  // namespace kelvo::bench
