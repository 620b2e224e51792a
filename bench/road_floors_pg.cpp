// The hand-written PostgreSQL work each road figure is held to: libpq on one connection held
// open, every statement prepared once, values as text, one transaction per unit of work. The
// statements are those of the SQLite floors, one round trip each.
#include <algorithm>
#include <stdexcept>

#include "bench/pg_direct.h"
#include "bench/road_floors.h"
#include "server/passwords.h"

namespace kelvo::bench {
namespace {

// Runs the quiz operations of the Floors interface as plain SQL over one PostgreSQL connection, as
// a baseline for the road benchmarks. Each method sends its statements through the shared db_,
// reads result columns by position and fills the row structs in C++. Writes that need several
// statements are bracketed by BEGIN and COMMIT on that same connection, so a method that opens a
// transaction also has to end it before the next one runs. Callers get an instance through the
// factory at the end.
const char* const user_tests_sql =
    "SELECT Tests.ID, Tests.Name, UserTest.Score, UserTest.DateTaken, Tests.CanReTake, Tests.CanReview "
    "FROM Tests INNER JOIN UserTest ON Tests.ID = UserTest.TestID WHERE UserTest.UserID = ";

// Column numbers follow the select list of user_tests_sql, which both callers send, so a change to
// that list has to be made here too.
std::vector<UserTestRow> read_user_tests(const PgRows& q) {
  std::vector<UserTestRow> rows;
  rows.reserve(static_cast<std::size_t>(q.count()));
  for (int r = 0; r < q.count(); ++r) {
    UserTestRow row{static_cast<std::int32_t>(q.integer(r, 0)), q.text(r, 1), static_cast<std::int16_t>(q.integer(r, 2)),
                    std::nullopt, q.boolean(r, 4), q.boolean(r, 5)};
    // A null DateTaken stays nullopt, which keeps a test without a recorded date apart from one
    // whose date is text.
    if (!q.is_null(r, 3)) row.date_taken = q.text(r, 3);
    rows.push_back(std::move(row));
  }
  return rows;
}

class PostgresFloors final : public Floors {
 public:
  explicit PostgresFloors(const std::string& conninfo) : db_(conninfo) {}

  Delivery deliver(std::int32_t test_id, std::mt19937_64& random) override {
    const PgRows settings = db_.run("SELECT QuestionSubsetCount, RandomOrder FROM Tests WHERE ID = ?", {test_id});
    if (settings.count() == 0) return {};
    // A null count becomes 0, which further down means no limit.
    const std::int64_t subset = settings.is_null(0, 0) ? 0 : settings.integer(0, 0);
    const bool random_order = settings.boolean(0, 1);
    std::vector<QuestionRow> pool;
    {
      const PgRows questions = db_.run(
          "SELECT ID, FileName FROM Questions WHERE TestID = ? AND FileName <> 'File_Deleted' ORDER BY SortOrder, ID",
          {test_id});
      pool.reserve(static_cast<std::size_t>(questions.count()));
      for (int r = 0; r < questions.count(); ++r)
        pool.push_back({static_cast<std::int32_t>(questions.integer(r, 0)), questions.text(r, 1)});
    }
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(subset, 0));
    // A count of 0, a negative one or one not below the pool size delivers every question. With 10
    // questions, 3 gives 3, while 0 and 12 both give 10.
    const std::size_t n = wanted > 0 && wanted < pool.size() ? wanted : pool.size();
    // With n = 3 of 10 the draws come from positions 0-9, 1-9 and 2-9, so no question is taken
    // twice. An empty pool makes n 0 and the loop never runs, so pool.size() - 1 cannot wrap.
    // Without random order, the first n by SortOrder are kept.
    if (random_order) {
      // A partial shuffle: position i takes a uniform draw from the questions not yet placed.
      for (std::size_t i = 0; i < n; ++i)
        std::swap(pool[i], pool[std::uniform_int_distribution<std::size_t>(i, pool.size() - 1)(random)]);
    }
    pool.resize(n);

    Delivery delivery;
    delivery.questions = std::move(pool);
    for (const QuestionRow& q : delivery.questions) {
      const PgRows answers = db_.run("SELECT ID, Correct FROM Answers WHERE QuestionID = ? ORDER BY ID", {q.id});
      for (int r = 0; r < answers.count(); ++r)
        delivery.answers.push_back({static_cast<std::int32_t>(answers.integer(r, 0)), q.id, answers.boolean(r, 1), false});
    }
    // Answers were gathered question by question, so this puts them in ID order over the whole
    // delivery; answers of different questions may then interleave, and each row's question ID
    // tells where it belongs.
    std::sort(delivery.answers.begin(), delivery.answers.end(),
              [](const AnswerRow& a, const AnswerRow& b) { return a.id < b.id; });
    return delivery;
  }

  // With commit_per_row no transaction is opened, so each statement commits by itself and a
  // failure midway leaves the earlier ones in place. Otherwise the whole submission is kept or
  // rolled back as one.
  Saved save_results(std::int32_t user_id, std::int32_t test_id, const Delivery& sheet, bool commit_per_row) override {
    const Graded graded = grade(sheet);
    Saved saved = graded.saved;
    if (!commit_per_row) db_.exec("BEGIN");
    try {
      // The assignment first, as the member does: its row lock orders two submissions.
      const std::string taken = now_text();
      // The affected row count doubles as the registration check. It comes before the DELETE, so
      // an unassigned user's submission throws before any stored answer is touched, even with a
      // commit per row.
      if (db_.run("UPDATE UserTest SET Score = ?, DateTaken = ? WHERE UserID = ? AND TestID = ?",
                  {static_cast<std::int32_t>(saved.score), taken, user_id, test_id})
              .affected() == 0)
        throw std::runtime_error("User is not registered for this test.");
      // Clears the answers of an earlier attempt, so that a retake replaces them instead of adding
      // to them.
      db_.run("DELETE FROM UserQuestion WHERE UserID = ? AND TestID = ?", {user_id, test_id});
      for (const QuestionRow& q : sheet.questions)
        db_.run("INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID) VALUES (?, ?, ?, ?)",
                {user_id, test_id, q.id, graded.chosen_for(q.id)});
      const PgRows review = db_.run("SELECT CanReview FROM Tests WHERE ID = ?", {test_id});
      saved.can_review = review.count() > 0 && review.boolean(0, 0);
      if (!commit_per_row) db_.exec("COMMIT");
    } catch (...) {
      if (!commit_per_row) db_.exec("ROLLBACK");
      throw;
    }
    return saved;
  }

  // The test comes first here and the user second, the reverse of save_results; both are int32, so
  // swapped arguments would still compile.
  Review review(std::int32_t test_id, std::int32_t user_id) override {
    Review review;
    {
      // The inner joins drop a stored row whose AnswerID is not an answer of its question, so such
      // a question is missing from the review.
      const PgRows stored = db_.run(
          "SELECT UserQuestion.QuestionID, UserQuestion.AnswerID, Answers.Correct, Questions.FileName "
          "FROM Questions INNER JOIN Answers ON Questions.ID = Answers.QuestionID "
          "INNER JOIN UserQuestion ON Answers.ID = UserQuestion.AnswerID AND Questions.ID = UserQuestion.QuestionID "
          "WHERE Questions.FileName <> 'File_Deleted' AND UserQuestion.TestID = ? AND UserQuestion.UserID = ?",
          {test_id, user_id});
      for (int r = 0; r < stored.count(); ++r) {
        const auto question = static_cast<std::int32_t>(stored.integer(r, 0));
        review.questions.push_back({question, stored.text(r, 3)});
        review.answers.push_back({static_cast<std::int32_t>(stored.integer(r, 1)), question, stored.boolean(r, 2), true});
      }
    }
    // Answers are numbered from 1 per question in ID order; the first correct one gives the number.
    for (const QuestionRow& q : review.questions) {
      const PgRows answers = db_.run("SELECT Correct FROM Answers WHERE QuestionID = ? ORDER BY ID", {q.id});
      int correct = 0;
      for (int r = 0; r < answers.count() && correct == 0; ++r)
        if (answers.boolean(r, 0)) correct = r + 1;
      // An entry is pushed even when no answer is correct, which keeps correct_answers in step
      // with questions by index. Flags false, false, true give number 3.
      review.correct_answers.push_back(correct ? "The correct answer is answer number " + std::to_string(correct) : "");
    }
    return review;
  }

  std::vector<UserTestRow> user_tests(std::int32_t user_id) override {
    // Built once, so every call sends the same text and the prepared statement can be reused.
    static const std::string bound = std::string(user_tests_sql) + "?";
    return read_user_tests(db_.run(bound, {user_id}));
  }

  std::vector<UserTestRow> user_tests_formatted(std::int32_t user_id) override {
    // Sent with its text each time: the server parses and plans it anew, as for an unprepared statement.
    return read_user_tests(db_.query_text(user_tests_sql + std::to_string(user_id)));
  }

  std::vector<TestRow> tests(const std::string& web) override {
    const PgRows q = db_.run(
        "SELECT ID, Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder FROM Tests "
        "WHERE Web = ? ORDER BY Name, ID",
        {web});
    std::vector<TestRow> rows;
    rows.reserve(static_cast<std::size_t>(q.count()));
    for (int r = 0; r < q.count(); ++r)
      rows.push_back({static_cast<std::int32_t>(q.integer(r, 0)), q.text(r, 1), q.boolean(r, 2), q.boolean(r, 3),
                      q.text(r, 4), static_cast<std::int16_t>(q.integer(r, 5)), q.boolean(r, 6)});
    return rows;
  }

  std::vector<UserRow> users(const std::string& web) override {
    const PgRows q = db_.run("SELECT ID, Login FROM Users WHERE Web = ? ORDER BY Login", {web});
    std::vector<UserRow> rows;
    rows.reserve(static_cast<std::size_t>(q.count()));
    for (int r = 0; r < q.count(); ++r) rows.push_back({static_cast<std::int32_t>(q.integer(r, 0)), q.text(r, 1)});
    return rows;
  }

  std::int32_t validate_user(const std::string& login, const std::string& password, const std::string& web,
                             std::int32_t test_id) override {
    // 0 stands for no match, and ends up as the result both for a failed login and for a user who
    // is not assigned to the test.
    std::int32_t user_id = 0;
    bool hash_checked = false;
    {
      const PgRows q = db_.run("SELECT ID, Password FROM Users WHERE Login = ? AND Web = ?", {login, web});
      // Several rows may share a login, so they are tried in turn until one password matches; rows
      // with a null password are passed over.
      for (int r = 0; user_id == 0 && r < q.count(); ++r) {
        if (q.is_null(r, 1)) continue;
        const std::string stored = q.text(r, 1);
        hash_checked = hash_checked || server::is_password_hash(stored);
        if (server::password_matches(stored, password)) user_id = static_cast<std::int32_t>(q.integer(r, 0));
      }
    }
    // The service's rule: every login costs one hash check, a plain stored password included.
    if (!hash_checked) server::check_against_stand_in(password);
    if (user_id == 0) return 0;
    return db_.run("SELECT 1 FROM UserTest WHERE UserID = ? AND TestID = ?", {user_id, test_id}).count() > 0 ? user_id
                                                                                                        : 0;
  }

  // One statement over the two lists as arrays, as the member writes its pairs with one
  // statement; in list order, existing pairs left alone.
  void assign(const std::string& test_ids, const std::string& user_ids) override {
    db_.exec("BEGIN");
    try {
      // Tests "7,8" and users "3,4" insert the (user, test) pairs (3,7), (4,7), (3,8), (4,8). ON
      // CONFLICT needs a unique index on (UserID, TestID), and also absorbs an ID repeated within
      // a list. An entry that is no integer fails the cast, and the call rolls back.
      db_.run("INSERT INTO UserTest (UserID, TestID) SELECT u.id, t.id "
              "FROM unnest(string_to_array(?, ',')::int[]) WITH ORDINALITY AS t(id, ord) "
              "CROSS JOIN unnest(string_to_array(?, ',')::int[]) WITH ORDINALITY AS u(id, ord) "
              "ORDER BY t.ord, u.ord ON CONFLICT (UserID, TestID) DO NOTHING",
              {test_ids, user_ids});
      db_.exec("COMMIT");
    } catch (...) {
      db_.exec("ROLLBACK");
      throw;
    }
  }

  std::int64_t stored_answers(std::int32_t user_id, std::int32_t test_id) override {
    return db_.run("SELECT COUNT(*) FROM UserQuestion WHERE UserID = ? AND TestID = ?", {user_id, test_id}).integer(0, 0);
  }
  std::pair<std::int32_t, std::string> find_user(const std::string& login, const std::string& web) override {
    const PgRows q = db_.run("SELECT ID, Password FROM Users WHERE Login = ? AND Web = ?", {login, web});
    if (q.count() == 0) throw std::runtime_error("no user " + login);
    return {static_cast<std::int32_t>(q.integer(0, 0)), q.is_null(0, 1) ? "" : q.text(0, 1)};
  }
  void add_assignment(std::int32_t user_id, std::int32_t test_id) override {
    // Unlike assign, this has no conflict clause, so adding an existing pair raises an error.
    db_.run("INSERT INTO UserTest (UserID, TestID, Score) VALUES (?, ?, 0)", {user_id, test_id});
  }
  std::int64_t assignments_in(std::int32_t first_user, std::int32_t last_user) override {
    // Both ends of the user range are included.
    return db_.run("SELECT COUNT(*) FROM UserTest WHERE TestID % 10 = 0 AND UserID BETWEEN ? AND ?",
                   {first_user, last_user})
        .integer(0, 0);
  }
  // One statement over the pairs as two arrays: the clean-up after every assignment call is
  // untimed, but one round trip per pair would make the figure take minutes.
  void remove_assignments(const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs) override {
    // Without a pair there is no trailing comma, and the closing brace would overwrite the opening
    // one.
    if (pairs.empty()) return;
    std::string users = "{", tests = "{";
    for (const auto& [u, t] : pairs) {
      users += std::to_string(u) + ',';
      tests += std::to_string(t) + ',';
    }
    // Replaces the last comma: pairs (3,7) and (4,8) give "{3,4}" and "{7,8}". unnest then walks
    // both arrays side by side, so only these two pairs are deleted, not every combination.
    users.back() = '}';
    tests.back() = '}';
    db_.run("DELETE FROM UserTest USING unnest(?::int[], ?::int[]) AS gone(user_id, test_id) "
            "WHERE UserTest.UserID = gone.user_id AND UserTest.TestID = gone.test_id",
            {users, tests});
  }

 private:
  // An open transaction belongs to this connection, so calls on one object must not overlap.
  PgDirect db_;
};

}  // namespace

std::unique_ptr<Floors> make_postgres_floors(const std::string& conninfo) {
  return std::make_unique<PostgresFloors>(conninfo);
}

}  // namespace kelvo::bench
