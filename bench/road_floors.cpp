// The hand-written database work each road figure is held to.
#include "bench/road_floors.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

#include "platform/automation/ole_date.h"
#include "bench/sqlite_direct.h"
#include "server/passwords.h"

namespace kelvo::bench {

// Splits on commas and converts each piece with std::stol, so "3,14" gives 3 and 14. An empty list
// gives an empty vector, and one trailing comma is accepted. An empty piece, as in "1,,2", or one
// that doesn't start with a number makes std::stol throw.
std::vector<std::int32_t> parse_ids(const std::string& list) {
  std::vector<std::int32_t> ids;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    ids.push_back(static_cast<std::int32_t>(std::stol(list.substr(at, end - at))));
    // After the last piece this is size + 1, one past the end, which is why the loop tests with <
    // and not with !=.
    at = end + 1;
  }
  return ids;
}

// The date-time text the data service stores: "YYYY-MM-DD HH:MM:SS".
std::string now_text() {
  std::string text = automation::iso_date_text(automation::now_local());
  // Index 10 is the separator right after the ten characters of YYYY-MM-DD; the stored form has a
  // space there.
  text[10] = ' ';
  return text;
}

// Works from the sheet alone, without the database. Only chosen answers create a mark, so a
// question left blank has none and counts as wrong, though it still counts in the divisor.
Graded grade(const Delivery& sheet) {
  Graded graded;
  for (const AnswerRow& a : sheet.answers) {
    if (!a.chosen) continue;
    Graded::Mark& m = graded.marks[a.question_id];
    // 0 stands for "nothing chosen yet", so the first chosen answer in sheet order is kept and
    // later ones can only change the right flag.
    if (m.chosen == 0) m.chosen = a.id;
    m.right = m.right || a.correct;
  }
  for (const QuestionRow& q : sheet.questions)
    if (auto it = graded.marks.find(q.id); it != graded.marks.end() && it->second.right) ++graded.saved.total_correct;
  // Must come before the division below, which would otherwise be by zero.
  if (sheet.questions.empty()) throw std::runtime_error("empty sheet");
  const double rows = static_cast<double>(sheet.questions.size());
  // With the default rounding mode, halves go to the even neighbour: 2 right of 3 gives 67, while
  // 1 of 8 is 12.5 and gives 12.
  graded.saved.score = static_cast<std::int16_t>(std::nearbyint(100.0 * graded.saved.total_correct / rows));
  return graded;
}

namespace {

// The SQLite side of Floors. All members share the one connection in db_, so a transaction opened
// by one must be finished before another begins its own.
class SqliteFloors final : public Floors {
 public:
  explicit SqliteFloors(const std::string& database_path) : db_(database_path) {}

  Delivery deliver(std::int32_t test_id, std::mt19937_64& random) override;
  Saved save_results(std::int32_t user_id, std::int32_t test_id, const Delivery& sheet, bool commit_per_row) override;
  Review review(std::int32_t test_id, std::int32_t user_id) override;
  std::vector<UserTestRow> user_tests(std::int32_t user_id) override;
  std::vector<UserTestRow> user_tests_formatted(std::int32_t user_id) override;
  std::vector<TestRow> tests(const std::string& web) override;
  std::vector<UserRow> users(const std::string& web) override;
  std::int32_t validate_user(const std::string& login, const std::string& password, const std::string& web,
                             std::int32_t test_id) override;
  void assign(const std::string& test_ids, const std::string& user_ids) override;

  std::int64_t stored_answers(std::int32_t user_id, std::int32_t test_id) override {
    auto q = db_.prepared("SELECT COUNT(*) FROM UserQuestion WHERE UserID = ? AND TestID = ?");
    q->bind(1, user_id).bind(2, test_id);
    // COUNT(*) without GROUP BY yields exactly one row, even when nothing matches, so the result
    // of step isn't tested.
    q->step();
    return q->integer(0);
  }
  std::pair<std::int32_t, std::string> find_user(const std::string& login, const std::string& web) override {
    auto q = db_.prepared("SELECT ID, Password FROM Users WHERE Login = ? AND Web = ?");
    q->bind(1, login).bind(2, web);
    if (!q->step()) throw std::runtime_error("no user " + login);
    // A NULL password comes back as an empty string, so the caller can't tell the two apart.
    return {static_cast<std::int32_t>(q->integer(0)), q->is_null(1) ? "" : q->text(1)};
  }
  void add_assignment(std::int32_t user_id, std::int32_t test_id) override {
    // Unlike assign, this sets Score to 0 explicitly and has no conflict clause, so the pair must
    // not exist yet.
    auto assign = db_.prepared("INSERT INTO UserTest (UserID, TestID, Score) VALUES (?, ?, 0)");
    assign->bind(1, user_id).bind(2, test_id);
    assign->run();
  }
  std::int64_t assignments_in(std::int32_t first_user, std::int32_t last_user) override {
    // BETWEEN includes both ends; a first_user above last_user counts nothing.
    auto q = db_.prepared("SELECT COUNT(*) FROM UserTest WHERE TestID % 10 = 0 AND UserID BETWEEN ? AND ?");
    q->bind(1, first_user).bind(2, last_user);
    q->step();
    return q->integer(0);
  }
  void remove_assignments(const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs) override {
    db_.exec("BEGIN IMMEDIATE");
    auto remove = db_.prepared("DELETE FROM UserTest WHERE UserID = ? AND TestID = ?");
    for (const auto& [u, t] : pairs) {
      remove->bind(1, u).bind(2, t);
      remove->run();
    }
    db_.exec("COMMIT");
  }

 private:
  DirectDatabase db_;
};

}  // namespace

std::unique_ptr<Floors> make_postgres_floors(const std::string& conninfo);

// Any engine other than PostgreSQL gets the SQLite floors. The caller owns the result.
std::unique_ptr<Floors> make_floors(const QuizWeb& web) {
  if (web.engine() == BenchEngine::PostgreSQL) return make_postgres_floors(web.conninfo());
  return std::make_unique<SqliteFloors>(web.database_path());
}

Delivery SqliteFloors::deliver(std::int32_t test_id, std::mt19937_64& random) {
  std::int64_t subset = 0;
  bool random_order = false;
  {
    auto settings = db_.prepared("SELECT QuestionSubsetCount, RandomOrder FROM Tests WHERE ID = ?");
    settings->bind(1, test_id);
    // An unknown test gives an empty delivery, which grade would refuse with an exception.
    if (!settings->step()) return {};
    subset = settings->integer(0);
    random_order = settings->integer(1) != 0;
  }
  std::vector<QuestionRow> pool;
  {
    auto questions = db_.prepared(
        "SELECT ID, FileName FROM Questions WHERE TestID = ? AND FileName <> 'File_Deleted' ORDER BY SortOrder, ID");
    questions->bind(1, test_id);
    while (questions->step()) pool.push_back({static_cast<std::int32_t>(questions->integer(0)), questions->text(1)});
  }
  const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(subset, 0));
  // A subset of zero or less, or one at least as large as the pool, means all questions. With 40
  // in the pool, a subset of 10 gives 10, while 0 or 50 gives 40.
  const std::size_t n = wanted > 0 && wanted < pool.size() ? wanted : pool.size();
  // Without random order the subset is simply the first n by SortOrder. An empty pool makes n
  // zero, so the loop never evaluates pool.size() - 1, which would wrap around.
  if (random_order) {
    // A partial shuffle: position i takes a uniform draw from the questions not yet placed.
    for (std::size_t i = 0; i < n; ++i)
      std::swap(pool[i], pool[std::uniform_int_distribution<std::size_t>(i, pool.size() - 1)(random)]);
  }
  pool.resize(n);

  Delivery delivery;
  delivery.questions = std::move(pool);
  auto answers = db_.prepared("SELECT ID, Correct FROM Answers WHERE QuestionID = ? ORDER BY ID");
  for (const QuestionRow& q : delivery.questions) {
    answers->bind(1, q.id);
    while (answers->step())
      delivery.answers.push_back({static_cast<std::int32_t>(answers->integer(0)), q.id, answers->integer(1) != 0, false});
    // SQLite refuses new bindings on a statement that has been stepped until it is reset, so this
    // must precede the next question's bind.
    answers->reset();
  }
  // The rows were gathered question by question; sorting by ID can interleave the answers of
  // different questions, so readers must go by question_id and not by position.
  std::sort(delivery.answers.begin(), delivery.answers.end(),
            [](const AnswerRow& a, const AnswerRow& b) { return a.id < b.id; });
  return delivery;
}

Saved SqliteFloors::save_results(std::int32_t user_id, std::int32_t test_id, const Delivery& sheet, bool commit_per_row) {
  // Grading comes before BEGIN, so an empty sheet throws while no transaction is open.
  const Graded graded = grade(sheet);
  Saved saved = graded.saved;
  // IMMEDIATE takes the write lock here and not at the first write, so waiting for another writer
  // happens before any work is done.
  if (!commit_per_row) db_.exec("BEGIN IMMEDIATE");
  try {
    {
      // Clears the answers of an earlier attempt, so that a retake replaces them and doesn't add
      // to them.
      auto remove = db_.prepared("DELETE FROM UserQuestion WHERE UserID = ? AND TestID = ?");
      remove->bind(1, user_id).bind(2, test_id);
      remove->run();
    }
    {
      auto update = db_.prepared("UPDATE UserTest SET Score = ?, DateTaken = ? WHERE UserID = ? AND TestID = ?");
      update->bind(1, saved.score).bind(2, now_text()).bind(3, user_id).bind(4, test_id);
      update->run();
      // sqlite3_changes reports on the latest completed write on the connection, so it has to be
      // read before the inserts. Zero means no UserTest row for this pair; in the single
      // transaction the throw also brings back the deleted answers.
      if (sqlite3_changes(db_.handle()) == 0) throw std::runtime_error("User is not registered for this test.");
    }
    {
      auto insert = db_.prepared("INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID) VALUES (?, ?, ?, ?)");
      for (const QuestionRow& q : sheet.questions) {
        // Every question gets a row, with AnswerID 0 if nothing was chosen. The join in review
        // matches on Answers.ID, so such a row finds no partner there unless an answer has ID 0.
        insert->bind(1, user_id).bind(2, test_id).bind(3, q.id).bind(4, graded.chosen_for(q.id));
        insert->run();
      }
    }
    {
      auto review = db_.prepared("SELECT CanReview FROM Tests WHERE ID = ?");
      review->bind(1, test_id);
      // A missing test leaves this false; the column is read only when there is a row.
      saved.can_review = review->step() && review->integer(0) != 0;
    }
    if (!commit_per_row) db_.exec("COMMIT");
  } catch (...) {
    // With commit_per_row there is nothing to roll back: statements that finished before the
    // failure stay committed.
    if (!commit_per_row) db_.exec("ROLLBACK");
    throw;
  }
  return saved;
}

// The three vectors of the result run in parallel: entry i of each belongs to the same stored
// answer.
Review SqliteFloors::review(std::int32_t test_id, std::int32_t user_id) {
  Review review;
  {
    auto stored = db_.prepared(
        "SELECT UserQuestion.QuestionID, UserQuestion.AnswerID, Answers.Correct, Questions.FileName "
        "FROM Questions INNER JOIN Answers ON Questions.ID = Answers.QuestionID "
        "INNER JOIN UserQuestion ON Answers.ID = UserQuestion.AnswerID AND Questions.ID = UserQuestion.QuestionID "
        "WHERE Questions.FileName <> 'File_Deleted' AND UserQuestion.TestID = ? AND UserQuestion.UserID = ?");
    stored->bind(1, test_id).bind(2, user_id);
    while (stored->step()) {
      const auto question = static_cast<std::int32_t>(stored->integer(0));
      review.questions.push_back({question, stored->text(3)});
      review.answers.push_back({static_cast<std::int32_t>(stored->integer(1)), question, stored->integer(2) != 0, true});
    }
  }
  // Answers are numbered from 1 per question in ID order; the first correct one gives the number.
  auto answers = db_.prepared("SELECT Correct FROM Answers WHERE QuestionID = ? ORDER BY ID");
  for (const QuestionRow& q : review.questions) {
    answers->bind(1, q.id);
    int number = 0, correct = 0;
    while (answers->step()) {
      ++number;
      // Keeps the first hit only: Correct values 0, 0, 1, 1 give answer number 3.
      if (correct == 0 && answers->integer(0) != 0) correct = number;
    }
    answers->reset();
    // A question without a correct answer still adds an entry, an empty string, to keep the
    // vectors aligned.
    review.correct_answers.push_back(correct ? "The correct answer is answer number " + std::to_string(correct) : "");
  }
  return review;
}

namespace {

// Ends in an open comparison, which the two callers complete with either a placeholder or the ID's
// digits. The order of the columns is what read_user_tests relies on.
const char* const user_tests_sql =
    "SELECT Tests.ID, Tests.Name, UserTest.Score, UserTest.DateTaken, Tests.CanReTake, Tests.CanReview "
    "FROM Tests INNER JOIN UserTest ON Tests.ID = UserTest.TestID WHERE UserTest.UserID = ";

std::vector<UserTestRow> read_user_tests(Statement& q) {
  std::vector<UserTestRow> rows;
  while (q.step()) {
    UserTestRow row{static_cast<std::int32_t>(q.integer(0)), q.text(1), static_cast<std::int16_t>(q.integer(2)),
                    std::nullopt, q.integer(4) != 0, q.integer(5) != 0};
    // A NULL DateTaken stays an empty optional.
    if (!q.is_null(3)) row.date_taken = q.text(3);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::vector<UserTestRow> SqliteFloors::user_tests(std::int32_t user_id) {
  static const std::string bound = std::string(user_tests_sql) + "?";
  auto q = db_.prepared(bound);
  q->bind(1, user_id);
  return read_user_tests(*q);
}

std::vector<UserTestRow> SqliteFloors::user_tests_formatted(std::int32_t user_id) {
  // Builds its own Statement instead of going through db_.prepared, because the text differs for
  // each user. The ID is an integer, so the text needs no quoting.
  Statement q(db_.handle(), user_tests_sql + std::to_string(user_id));
  return read_user_tests(q);
}

std::vector<TestRow> SqliteFloors::tests(const std::string& web) {
  std::vector<TestRow> rows;
  // ID breaks ties between tests of the same name, which keeps the order stable from run to run.
  auto q = db_.prepared(
      "SELECT ID, Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder FROM Tests "
      "WHERE Web = ? ORDER BY Name, ID");
  q->bind(1, web);
  while (q->step())
    rows.push_back({static_cast<std::int32_t>(q->integer(0)), q->text(1), q->integer(2) != 0, q->integer(3) != 0,
                    q->text(4), static_cast<std::int16_t>(q->integer(5)), q->integer(6) != 0});
  return rows;
}

std::vector<UserRow> SqliteFloors::users(const std::string& web) {
  std::vector<UserRow> rows;
  auto q = db_.prepared("SELECT ID, Login FROM Users WHERE Web = ? ORDER BY Login");
  q->bind(1, web);
  while (q->step()) rows.push_back({static_cast<std::int32_t>(q->integer(0)), q->text(1)});
  return rows;
}

std::int32_t SqliteFloors::validate_user(const std::string& login, const std::string& password, const std::string& web,
                                   std::int32_t test_id) {
  std::int32_t user_id = 0;
  bool hash_checked = false;
  {
    auto q = db_.prepared("SELECT ID, Password FROM Users WHERE Login = ? AND Web = ?");
    q->bind(1, login).bind(2, web);
    // Several rows may share a login within a web; they are tried in turn until a password
    // matches.
    while (user_id == 0 && q->step()) {
      // A NULL password matches nothing, not even an empty input.
      if (q->is_null(1)) continue;
      const std::string stored = q->text(1);
      hash_checked = hash_checked || server::is_password_hash(stored);
      if (server::password_matches(stored, password)) user_id = static_cast<std::int32_t>(q->integer(0));
    }
  }
  // The service's rule: every login costs one hash check, a plain stored password included.
  if (!hash_checked) server::check_against_stand_in(password);
  // A wrong login and a missing assignment both give 0, so the caller can't tell which check
  // failed.
  if (user_id == 0) return 0;
  auto assigned = db_.prepared("SELECT 1 FROM UserTest WHERE UserID = ? AND TestID = ?");
  assigned->bind(1, user_id).bind(2, test_id);
  return assigned->step() ? user_id : 0;
}

void SqliteFloors::assign(const std::string& test_ids, const std::string& user_ids) {
  // Both lists are parsed before BEGIN, so a malformed one throws with no transaction to undo.
  const std::vector<std::int32_t> tests = parse_ids(test_ids), users = parse_ids(user_ids);
  db_.exec("BEGIN IMMEDIATE");
  try {
    // An existing pair is skipped, leaving its score and date untouched. SQLite accepts this
    // conflict target only if a unique index or primary key covers the two columns.
    auto insert = db_.prepared("INSERT INTO UserTest (UserID, TestID) VALUES (?, ?) ON CONFLICT (UserID, TestID) DO NOTHING");
    // Tests "1,2" with users "7,8,9" make six inserts; if either list is empty, none run and an
    // empty transaction is committed.
    for (std::int32_t t : tests)
      for (std::int32_t u : users) {
        insert->bind(1, u).bind(2, t);
        insert->run();
      }
    db_.exec("COMMIT");
  } catch (...) {
    db_.exec("ROLLBACK");
    throw;
  }
}

}  // namespace kelvo::bench
