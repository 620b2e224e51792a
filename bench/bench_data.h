// A deterministic quiz web for the benchmarks: tests, questions, answers, users, assignments
// and results drawn from a seed, written straight through the engine's C API in one
// transaction into a fresh quiz database, and remembered so figures can pick their inputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::bench {

enum class BenchEngine { SQLite, PostgreSQL };

// The engine the road figures run on: KELVO_BENCH_ENGINE=postgres picks the server named by
// KELVO_TEST_PG (scripts/with-postgres.sh sets it); anything else, or nothing, is SQLite.
BenchEngine engine_from_environment();
std::string engine_label(BenchEngine engine);

// Where the rows of a generated web go: prepared inserts on SQLite, COPY on PostgreSQL.
class WebRows {
 public:
  virtual ~WebRows() = default;
  virtual void test(std::int32_t id, const std::string& name, bool can_review, bool can_retake,
                    const std::string& folder, std::int16_t subset, bool random_order, const std::string& web) = 0;
  virtual void question(std::int32_t id, std::int32_t test, int sort_order, const std::string& file) = 0;
  virtual void answer(std::int32_t id, std::int32_t question, bool correct) = 0;
  virtual void user(std::int32_t id, const std::string& login, const std::string& password, const std::string& web) = 0;
  virtual void assignment(std::int32_t user, std::int32_t test, int score, const std::optional<std::string>& taken) = 0;
  virtual void chosen(std::int32_t user, std::int32_t test, std::int32_t question, std::int32_t answer) = 0;
  virtual void finish() = 0;
};

struct WebShape {
  int tests = 200;
  int questions_per_test = 50;
  int answers_per_question = 4;
  int users = 10000;
  int tests_per_user = 5;
  std::uint32_t seed = 20260915u;
  std::string web = "web1";
  BenchEngine engine = BenchEngine::SQLite;
};

struct GeneratedTest {
  std::int32_t id = 0;
  std::string name;
  std::string folder;
  bool can_review = false;
  bool can_retake = false;
  std::int16_t subset = 0;  // 0: every question
  bool random_order = false;
};

struct GeneratedUser {
  std::int32_t id = 0;
  std::string login;
  std::string password;                 // stored as plain text, as another tool writes it
  std::vector<std::int32_t> tests;      // assigned
  std::vector<bool> taken;              // per assigned test
};

class QuizWeb {
 public:
  explicit QuizWeb(const WebShape& shape);
  ~QuizWeb();
  QuizWeb(const QuizWeb&) = delete;
  QuizWeb& operator=(const QuizWeb&) = delete;

  const WebShape& shape() const { return shape_; }
  const std::string& udl_path() const { return udl_path_; }
  const std::string& database_path() const { return database_path_; }
  BenchEngine engine() const { return shape_.engine; }
  // The libpq connection string of the web's database (PostgreSQL only).
  const std::string& conninfo() const { return conninfo_; }

  const GeneratedTest& test(std::int32_t id) const { return tests_.at(static_cast<std::size_t>(id - 1)); }
  const GeneratedUser& user(std::int32_t id) const { return users_.at(static_cast<std::size_t>(id - 1)); }

  // IDs are laid out in order: test t holds questions (t-1)*Q+1 .. t*Q, question q holds
  // answers (q-1)*A+1 .. q*A.
  std::int32_t question_id(std::int32_t test, int index) const;
  std::int32_t answer_id(std::int32_t question, int index) const;
  int correct_index(std::int32_t question) const;
  std::string file_name(int index) const;

  bool is_assigned(std::int32_t user, std::int32_t test) const;
  // The first test whose settings deliver every question in order (random == false), or a
  // random subset (random == true).
  std::int32_t first_test(bool random) const;
  // The first user who took the test, 0 when nobody did.
  std::int32_t first_user_who_took(std::int32_t test) const;

  // Rows written, for the record.
  long long user_question_rows() const { return user_question_rows_; }
  double seconds_to_build() const { return seconds_to_build_; }

 private:
  void create_database();
  void create_postgres_database();
  void draw();
  void write(WebRows& rows);

  WebShape shape_;
  std::filesystem::path folder_;
  std::string udl_path_;
  std::string database_path_;
  std::string conninfo_;
  std::string server_database_;  // the PostgreSQL database made for this web, dropped at the end
  std::vector<GeneratedTest> tests_;
  std::vector<GeneratedUser> users_;
  std::vector<std::uint8_t> correct_;  // per question, index of its correct answer
  long long user_question_rows_ = 0;
  double seconds_to_build_ = 0;
};

// The reference web (200 tests x 50 questions x 4 answers, 10,000 users with 5 tests each,
// half of them taken), built on first use and kept for the life of the process.
QuizWeb& reference_web();

}  // namespace kelvo::bench
