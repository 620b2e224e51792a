// Whole test attempts driven through `kelvo dispatch` children, over a quiz shared by all of
// them, and the checks of what the attempts left in the database.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/load/child_process.h"
#include "tests/server/fixture.h"

namespace kelvo::test {

using Clock = std::chrono::steady_clock;

// The shared quiz: every user is assigned every test; each question's answers in ID order.
struct LoadQuiz {
  struct Test {
    std::int32_t id = 0;
    std::vector<std::int32_t> questions;             // ascending ID
    std::vector<std::vector<std::int32_t>> answers;  // per question, ascending ID
    std::vector<int> correct;                        // per question, position of the right answer
  };
  struct User {
    std::int32_t id = 0;
    std::string login, password;
  };
  std::string web = "loadweb";
  std::vector<Test> tests;
  std::vector<User> users;

  // The answer position user u chooses for question q of test t: fixed per pair, so the last
  // of any number of attempts leaves a known result.
  int choice(int u, int t, int q) const;
  std::int32_t chosen_answer(int u, int t, int q) const;
  std::int16_t expected_score(int u, int t) const;
};

// Builds the quiz through the members (tests, questions, assignments); users get plain
// stored passwords by direct insert, since the password hash is slow by design.
LoadQuiz build_load_quiz(QuizDatabase& quiz, int tests, int questions, int answers, int users);

// One `kelvo dispatch` process: one Database instance, as one web page's caller holds it.
class DispatchClient {
 public:
  explicit DispatchClient(const std::string& udl);
  nlohmann::json call(const std::string& member, const nlohmann::json& args = nlohmann::json::array());
  std::string error_message();

 private:
  ChildProcess child_;
};

struct CallFailure {
  std::string member;
  std::string text;  // ErrorMessage after the call, or the error reply
  Clock::time_point started;   // when the failing call was sent
  Clock::time_point finished;  // when its failure was seen
};

// Validate, deliver, save (with the pair's fixed choices) and review; the first failing call.
std::optional<CallFailure> run_attempt(DispatchClient& client, const LoadQuiz& quiz, int user, int test);

// What the attempts must have left: no duplicate answer rows, exactly one complete and
// correct answer set and score for every attempted pair, nothing for the others, and the
// set-up rows unchanged. Reports through gtest.
void check_stored_results(QuizDatabase& db, const LoadQuiz& quiz, const std::vector<std::pair<int, int>>& attempted);

}  // namespace kelvo::test
