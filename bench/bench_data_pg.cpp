// The generated web on PostgreSQL: a fresh database with the quiz schema, each table's rows
// copied in with one COPY, the identity counters moved past the copied IDs, then analysed so
// the planner knows the tables' sizes.
#include "bench/bench_data_pg.h"

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "bench/pg_direct.h"
#include "server/quiz_setup.h"
#include "server/schema.h"

namespace kelvo::bench {

// Rows for the PostgreSQL web are gathered in memory first and reach the server only at the end.
// The WebRows calls append text to one buffer per table, and finish() then sends all the buffers
// over one connection inside one transaction. The connection string given to postgres_web_rows
// must name a database that already has the quiz tables, which is what create_postgres_database
// prepares and keeps in conninfo_. Both creating and dropping that database go through
// postgres_server(), so they depend on the same environment variable.
BenchEngine engine_from_environment() {
  const char* engine = std::getenv("KELVO_BENCH_ENGINE");
  return engine && std::string(engine) == "postgres" ? BenchEngine::PostgreSQL : BenchEngine::SQLite;
}

std::string engine_label(BenchEngine engine) { return engine == BenchEngine::PostgreSQL ? "PostgreSQL" : "SQLite"; }

std::string postgres_server() {
  const char* server = std::getenv("KELVO_TEST_PG");
  // Unset and empty count as the same failure, and the null test has to come before the pointer is
  // read.
  if (!server || !*server)
    throw std::runtime_error("KELVO_BENCH_ENGINE=postgres needs KELVO_TEST_PG (run under scripts/with-postgres.sh)");
  return server;
}

namespace {

// One line of COPY text: the fields are the generator's own (no tab, newline or backslash).
class CopyTable {
 public:
  // The comma fold runs left to right, so fields land in argument order, which must match the
  // column list of the table's COPY in finish(). For example, row(7, 3, true) appends 7, a tab, 3,
  // a tab, t and a newline.
  template <typename... Fields>
  void row(const Fields&... fields) {
    bool first = true;
    ((text_ += first ? "" : "\t", first = false, append(fields)), ...);
    text_ += '\n';
  }
  const std::string& text() const { return text_; }

 private:
  void append(const std::string& s) { text_ += s; }
  // Without this overload a string literal would convert to bool rather than std::string and be
  // written as t.
  void append(const char* s) { text_ += s; }
  void append(bool b) { text_ += b ? 't' : 'f'; }
  void append(std::int64_t n) { text_ += std::to_string(n); }
  void append(std::int32_t n) { text_ += std::to_string(n); }
  void append(int16_t n) { text_ += std::to_string(n); }
  // COPY reads \N as NULL, so a missing value stays distinct from an empty string, which gives an
  // empty field.
  void append(const std::optional<std::string>& s) { text_ += s ? *s : "\\N"; }
  std::string text_;
};

class PostgresRows final : public WebRows {
 public:
  explicit PostgresRows(const std::string& conninfo) : conninfo_(conninfo) {}
  void test(std::int32_t id, const std::string& name, bool can_review, bool can_retake, const std::string& folder,
            std::int16_t subset, bool random_order, const std::string& web) override {
    tests_.row(id, name, can_review, can_retake, folder, subset, random_order, web);
  }
  void question(std::int32_t id, std::int32_t test, int sort_order, const std::string& file) override {
    questions_.row(id, test, static_cast<std::int32_t>(sort_order), file);
  }
  void answer(std::int32_t id, std::int32_t question, bool correct) override { answers_.row(id, question, correct); }
  void user(std::int32_t id, const std::string& login, const std::string& password, const std::string& web) override {
    users_.row(id, login, password, web);
  }
  void assignment(std::int32_t user, std::int32_t test, int score, const std::optional<std::string>& taken) override {
    assignments_.row(user, test, static_cast<std::int32_t>(score), taken);
  }
  void chosen(std::int32_t user, std::int32_t test, std::int32_t question, std::int32_t answer) override {
    chosen_.row(user, test, question, answer);
  }
  // Call this once, after the last row, because the buffers are not emptied. Tables that others
  // refer to are copied first: tests before questions, questions before answers. setval marks the
  // highest ID as used, so after 200 tests the next one gets 201; on an empty table max(ID) is
  // NULL and the counter stays as it was.
  void finish() override {
    PgDirect db(conninfo_);
    db.exec("BEGIN");
    db.copy_in("COPY Tests (ID, Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder, Web) FROM STDIN",
               tests_.text());
    db.copy_in("COPY Questions (ID, TestID, SortOrder, FileName) FROM STDIN", questions_.text());
    db.copy_in("COPY Answers (ID, QuestionID, Correct) FROM STDIN", answers_.text());
    db.copy_in("COPY Users (ID, Login, Password, Web) FROM STDIN", users_.text());
    db.copy_in("COPY UserTest (UserID, TestID, Score, DateTaken) FROM STDIN", assignments_.text());
    db.copy_in("COPY UserQuestion (UserID, TestID, QuestionID, AnswerID) FROM STDIN", chosen_.text());
    // Rows added later (AddUser) take IDs after the copied ones.
    for (const char* table : {"Tests", "Questions", "Answers", "Users"})
      db.exec(std::string("SELECT setval(pg_get_serial_sequence('") + table + "', 'id'), (SELECT max(ID) FROM " +
              table + "))");
    db.exec("COMMIT");
    db.exec("ANALYZE");
  }

 private:
  std::string conninfo_;
  CopyTable tests_, questions_, answers_, users_, assignments_, chosen_;
};

}  // namespace

std::unique_ptr<WebRows> postgres_web_rows(const std::string& conninfo) {
  return std::make_unique<PostgresRows>(conninfo);
}

// The name goes into the statement unquoted, so it must be a plain lower-case identifier. FORCE
// ends sessions still connected to the database, which would otherwise block the drop. A missing
// KELVO_TEST_PG is swallowed as well, since postgres_server() is called inside the try.
void drop_postgres_database(const std::string& name) {
  try {
    PgDirect server(postgres_server());
    server.exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  } catch (const std::exception&) {
    // The throwaway server goes with its folder anyway.
  }
}

void QuizWeb::create_postgres_database() {
  std::random_device entropy;
  folder_ = std::filesystem::temp_directory_path() /
            ("kelvo-road-" + std::to_string(entropy()) + std::to_string(entropy()));
  std::filesystem::create_directories(folder_);
  udl_path_ = (folder_ / "Kelvo.udl").string();
  // Byte-order text comparison, as on SQLite; template0 allows a collation of its own.
  server_database_ = "kelvo_road_" + std::to_string(::getpid());
  {
    PgDirect server(postgres_server());
    // Process IDs are reused, so an earlier run may have left a database of this name, and CREATE
    // DATABASE would then fail.
    server.exec("DROP DATABASE IF EXISTS " + server_database_ + " WITH (FORCE)");
    server.exec("CREATE DATABASE " + server_database_ + " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
  }
  // This relies on the keyword=value form of connection string, where libpq lets a later dbname
  // override an earlier one.
  conninfo_ = postgres_server() + " dbname=" + server_database_;
  // The inner quotes keep the connection string, with its own spaces and equals signs, together as
  // one Data Source value.
  server::create_quiz_database(udl_path_, "Provider=PostgreSQL;Data Source=\"" + conninfo_ + "\"",
                               server::postgres_schema_sql());
}

}  // namespace kelvo::bench
