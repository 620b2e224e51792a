// The floors of the road benchmarks: the database work of each member written by hand
// against the engine's C API, on one connection held open, with prepared statements and one
// transaction where the work is one unit. Results come back as plain structs.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/sqlite_direct.h"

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

class Floors {
 public:
  explicit Floors(const std::string& database_path) : db_(database_path) {}

  // The questions of one attempt (all, or a shuffled subset, as the test says) and their
  // answers in answer-ID order.
  Delivery deliver(std::int32_t test_id, std::mt19937_64& random);
  // Grades the sheet and stores it: one transaction, or (commit_per_row) every statement
  // committed on its own, the way code without a transaction would write it.
  Saved save_results(std::int32_t user_id, std::int32_t test_id, const Delivery& sheet, bool commit_per_row);
  Review review(std::int32_t test_id, std::int32_t user_id);
  std::vector<UserTestRow> user_tests(std::int32_t user_id);
  // The same with the user's ID written into the statement's text, so the statement is
  // prepared anew for every user: the shape of a member that formats IDs into its SQL.
  std::vector<UserTestRow> user_tests_formatted(std::int32_t user_id);
  std::vector<TestRow> tests(const std::string& web);
  std::vector<UserRow> users(const std::string& web);
  // The user's ID, or 0; the password is checked with the data service's own check.
  std::int32_t validate_user(const std::string& login, const std::string& password, const std::string& web,
                             std::int32_t test_id);
  // Every pair of the two comma-separated lists, assigned in one transaction.
  void assign(const std::string& test_ids, const std::string& user_ids);

  DirectDatabase& database() { return db_; }

 private:
  DirectDatabase db_;
};

}  // namespace kelvo::bench
