// The floors of the road benchmarks: the database work of each member written by hand
// against the engine's C API, on one connection held open, with prepared statements and one
// transaction where the work is one unit. Results come back as plain structs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/bench_data.h"

namespace kelvo::bench {

struct QuestionRow {
  std::int32_t id = 0;
  std::string file;
};

struct AnswerRow {
  std::int32_t id = 0;
  std::int32_t question_id = 0;
  bool correct = false;
  bool chosen = false;
};

struct Delivery {
  std::vector<QuestionRow> questions;
  std::vector<AnswerRow> answers;
};

struct Saved {
  std::int16_t score = 0;
  std::int16_t total_correct = 0;
  bool can_review = false;
};

struct Review {
  std::vector<QuestionRow> questions;
  std::vector<AnswerRow> answers;           // the stored answers, chosen
  std::vector<std::string> correct_answers;  // "The correct answer is answer number N"
};

struct UserTestRow {
  std::int32_t test_id = 0;
  std::string name;
  std::int16_t score = 0;
  std::optional<std::string> date_taken;
  bool can_retake = false;
  bool can_review = false;
};

struct TestRow {
  std::int32_t id = 0;
  std::string name;
  bool can_review = false;
  bool can_retake = false;
  std::string folder;
  std::int16_t subset = 0;
  bool random_order = false;
};

struct UserRow {
  std::int32_t id = 0;
  std::string login;
};

// The floors of one engine. Besides the figures' work, the checks and set-up the figures need
// (counting rows, adding a pair), done on the floors' connection outside any timing.
class Floors {
 public:
  virtual ~Floors() = default;

  // The questions of one attempt (all, or a shuffled subset, as the test says) and their
  // answers in answer-ID order.
  virtual Delivery deliver(std::int32_t test_id, std::mt19937_64& random) = 0;
  // Grades the sheet and stores it: one transaction, or (commit_per_row) every statement
  // committed on its own, the way code without a transaction would write it.
  virtual Saved save_results(std::int32_t user_id, std::int32_t test_id, const Delivery& sheet,
                             bool commit_per_row) = 0;
  virtual Review review(std::int32_t test_id, std::int32_t user_id) = 0;
  virtual std::vector<UserTestRow> user_tests(std::int32_t user_id) = 0;
  // The same with the user's ID written into the statement's text, so the statement is
  // prepared anew for every user: the shape of a member that formats IDs into its SQL.
  virtual std::vector<UserTestRow> user_tests_formatted(std::int32_t user_id) = 0;
  virtual std::vector<TestRow> tests(const std::string& web) = 0;
  virtual std::vector<UserRow> users(const std::string& web) = 0;
  // The user's ID, or 0; the password is checked with the data service's own check.
  virtual std::int32_t validate_user(const std::string& login, const std::string& password, const std::string& web,
                                     std::int32_t test_id) = 0;
  // Every pair of the two comma-separated lists, assigned in one transaction.
  virtual void assign(const std::string& test_ids, const std::string& user_ids) = 0;

  // Checks and set-up, untimed.
  virtual std::int64_t stored_answers(std::int32_t user_id, std::int32_t test_id) = 0;
  // The user's ID and stored password; fails when there is no such user.
  virtual std::pair<std::int32_t, std::string> find_user(const std::string& login, const std::string& web) = 0;
  virtual void add_assignment(std::int32_t user_id, std::int32_t test_id) = 0;
  // Assignments to tests whose ID is a multiple of 10, for users first_user .. last_user.
  virtual std::int64_t assignments_in(std::int32_t first_user, std::int32_t last_user) = 0;
  virtual void remove_assignments(const std::vector<std::pair<std::int32_t, std::int32_t>>& user_test_pairs) = 0;
};

// The floors on the engine the web lives on.
std::unique_ptr<Floors> make_floors(const QuizWeb& web);

// Floors and queries shared by both engines' hand-written code.
std::vector<std::int32_t> parse_ids(const std::string& list);
// Grading: per question, the first chosen answer and whether a chosen one is correct; the
// score and number right.
struct Graded {
  struct Mark {
    std::int32_t chosen = 0;
    bool right = false;
  };
  std::unordered_map<std::int32_t, Mark> marks;
  Saved saved;
  std::int32_t chosen_for(std::int32_t question) const {
    auto it = marks.find(question);
    return it == marks.end() ? 0 : it->second.chosen;
  }
};
Graded grade(const Delivery& sheet);
// The date-time text the data service stores: "YYYY-MM-DD HH:MM:SS".
std::string now_text();

}  // namespace kelvo::bench
