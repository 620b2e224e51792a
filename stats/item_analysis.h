// Item analysis of one test's stored answers: the test's score distribution and reliability,
// each question's facility, discrimination and Rasch difficulty, and how often each of its
// answers was chosen overall and by the strongest and weakest attempts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo::stats {

// What went wrong, for a caller to act on without reading the words.
enum class StatsFailure { no_such_test, too_large };

class StatsError : public std::runtime_error {
 public:
  StatsError(StatsFailure kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  StatsFailure kind() const { return kind_; }

 private:
  StatsFailure kind_;
};

// Bounds on what one analysis holds: beyond them it fails with StatsFailure::too_large.
inline constexpr std::size_t max_questions = 10000;
inline constexpr std::size_t max_answers_per_question = 1000;
inline constexpr std::int64_t max_attempts = 10'000'000;
inline constexpr std::int64_t max_stored_answers = 50'000'000;

struct AnswerStats {
  std::int32_t id = 0;
  bool correct = false;
  std::int64_t chosen = 0;
  std::int64_t chosen_upper = 0;
  std::int64_t chosen_lower = 0;
};

// A statistic that the data leave undefined (a standard deviation of one attempt) is empty.
using Figure = std::optional<double>;

struct QuestionStats {
  std::int32_t id = 0;
  std::string file;
  int position = 0;
  std::int64_t attempts = 0;
  Figure facility, sd, discrimination, alpha_if_deleted, rasch_difficulty, rasch_se;
  std::vector<AnswerStats> answers;
  std::vector<std::string> flags;
};

struct TestStats {
  std::int32_t id = 0;
  std::int64_t attempts = 0;
  std::int64_t questions = 0;
  std::int64_t complete_attempts = 0;
  Figure mean, median, sd, skewness, kurtosis, alpha, sem;
  std::array<std::int64_t, 10> histogram{};
  std::vector<QuestionStats> questions_stats;
};

// A question as the analysis needs it: in the test's order, deleted questions left out.
struct QuestionInfo {
  std::int32_t id = 0;
  std::string file;
  std::vector<std::pair<std::int32_t, bool>> answers;  // (answer ID, correct), by ID
};

// Collects one test's attempts and stored answers, in any order, and computes the figures.
// Memory: the attempts (user, score, total) and four bytes per stored answer of an attempt
// (its question and choice), which the upper and lower groups need once every attempt's total
// is known; the rest are sums per question and per answer.
class ItemAnalysis {
 public:
  ItemAnalysis(std::int32_t test_id, std::vector<QuestionInfo> questions);

  // An attempt: a UserTest row with a DateTaken. score is UserTest.Score (empty when Null).
  void add_attempt(std::int32_t user_id, std::optional<int> score);
  // A UserQuestion row. Rows of users without an attempt, of questions that are not the
  // test's (or are deleted) and repeats of a question within an attempt are ignored; an answer
  // that is not one of the question's (0 for unanswered) scores 0 and counts as no choice.
  void add_stored_answer(std::int32_t user_id, std::int32_t question_id, std::int32_t answer_id);
  // Room for this many stored answers at once, so that holding them never needs twice the room.
  void reserve_stored_answers(std::int64_t expected);

  TestStats finish();

 private:
  struct Attempt {
    std::int32_t user = 0;
    std::int32_t score = -1;  // -1: Null
  };
  std::int32_t test_id_;
  std::vector<QuestionInfo> questions_;
  std::unordered_map<std::int32_t, std::uint32_t> question_slot_;
  std::unordered_map<std::int32_t, std::uint32_t> attempt_of_user_;
  std::vector<Attempt> attempts_;
  // Each stored answer as question << 16 | choice (0xFFFF for none), in runs of one attempt.
  struct Run {
    std::uint32_t attempt;
    std::uint32_t start;  // below max_stored_answers
  };
  std::vector<std::uint32_t> row_item_;
  std::vector<Run> runs_;
  std::vector<char> has_run_;  // per attempt
  bool grouped_ = true;        // every attempt's rows arrived in one run
  std::unordered_map<std::int32_t, std::uint32_t> choice_of_answer_;  // answer ID -> question << 16 | choice
};

}  // namespace kelvo::stats
