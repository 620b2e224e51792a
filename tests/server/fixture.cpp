// Fresh quiz databases for tests.
#include "tests/server/fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/automation/convert.h"
#include "platform/data/pool.h"
#include "platform/data/recordset.h"
#include "platform/data/setup.h"
#include "server/schema.h"
#include "server/quiz_setup.h"

namespace kelvo::test {

std::string engine_name(Engine engine) { return engine == Engine::SQLite ? "SQLite" : "PostgreSQL"; }

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

data::ConnectionTarget target_of(const std::string& init_string, const std::string& base_folder) {
  data::ConnectionTarget target;
  target.init_string = init_string;
  target.properties = data::parse_init_string(init_string);
  target.base_folder = base_folder;
  return target;
}

// The test server's superuser connection string, or "" when no server was given.
std::string test_server() {
  const char* pg = std::getenv("KELVO_TEST_PG");
  return pg ? pg : "";
}

// A session on the test server's maintenance database, for creating and dropping databases.
std::unique_ptr<data::Session> server_session() {
  return data::open_session(target_of("Provider=PostgreSQL;Data Source=\"" + test_server() + "\"", ""));
}

// A database name no other test process uses at the same time.
std::string fresh_database_name() {
  static std::atomic<int> serial{0};
  return "kelvo_test_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
}

}  // namespace

QuizDatabase::QuizDatabase(Engine engine) : engine_(engine) {
  udl_path_ = folder_.file("Kelvo.udl");
  std::string init_string = "Provider=SQLite;Data Source=quiz.db";
  std::string schema = server::sqlite_schema_sql();
  if (engine == Engine::PostgreSQL) {
    if (test_server().empty()) {
      // Recorded as a skip of the current test, whose body then does not run; the object
      // stays inert, so a fixture's own set-up after this line does no harm.
      ::testing::internal::AssertHelper(::testing::TestPartResult::kSkip, __FILE__, __LINE__,
                                        "PostgreSQL half SKIPPED: KELVO_TEST_PG is not set "
                                        "(run the tests under scripts/with-postgres.sh)") = ::testing::Message();
      skipped_ = true;
      return;
    }
    // Byte-order text comparison, as on SQLite; template0 allows a collation of its own.
    pg_database_ = fresh_database_name();
    server_session()->execute("CREATE DATABASE " + pg_database_ +
                                  " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'",
                              {});
    init_string = "Provider=PostgreSQL;Data Source=\"" + test_server() + " dbname=" + pg_database_ + "\"";
    schema = server::postgres_schema_sql();
  }
  server::create_quiz_database(udl_path_, init_string, schema);
}

QuizDatabase::~QuizDatabase() {
  conn_.reset();
  if (pg_database_.empty()) return;
  // Idle pooled sessions hold the database open; they go first, then the database.
  data::SessionPool::instance().clear();
  try {
    server_session()->execute("DROP DATABASE IF EXISTS " + pg_database_ + " WITH (FORCE)", {});
  } catch (const std::exception& e) {
    ADD_FAILURE() << "could not drop the test database " << pg_database_ << ": " << e.what();
  }
}

std::unique_ptr<server::Database> QuizDatabase::make_database() const {
  return std::make_unique<server::Database>(udl_path_);
}

data::Connection& QuizDatabase::connection() {
  // A server restart ends the held session; checks made after it get a new one.
  if (conn_ && !conn_->lease()->session().healthy()) conn_.reset();
  if (!conn_) {
    conn_ = std::make_unique<data::Connection>();
    conn_->Open("File Name=" + udl_path_);
  }
  return *conn_;
}

long long QuizDatabase::exec(const std::string& sql, const std::vector<Variant>& params) {
  if (skipped_) return 0;
  return connection().Execute(sql, params);
}

std::vector<std::vector<Variant>> QuizDatabase::rows(const std::string& sql, const std::vector<Variant>& params) {
  if (skipped_) return {};
  data::Recordset rs;
  rs.Open(sql, connection(), data::CursorType::Static, data::LockType::ReadOnly, params);
  std::vector<std::vector<Variant>> out;
  for (; !rs.Eof(); rs.MoveNext()) {
    std::vector<Variant> row;
    for (int i = 0; i < rs.FieldCount(); ++i) row.push_back(rs.Value(i));
    out.push_back(std::move(row));
  }
  return out;
}

Variant QuizDatabase::scalar(const std::string& sql, const std::vector<Variant>& params) {
  if (skipped_) return Variant();
  auto r = rows(sql, params);
  if (r.empty() || r[0].empty()) throw std::runtime_error("no value: " + sql);
  return r[0][0];
}

long long QuizDatabase::count(const std::string& table) {
  if (skipped_) return 0;
  return automation::to_i4(scalar("SELECT COUNT(*) FROM " + table));
}

// Both engines always: without a test server the PostgreSQL instances report themselves
// skipped, so a run that covered only SQLite says so.
std::vector<Engine> engines_under_test() { return {Engine::SQLite, Engine::PostgreSQL}; }

void ServerTest::SetUp() { quiz_ = std::make_unique<QuizDatabase>(GetParam()); }

server::Database& ServerTest::db() {
  if (!db_) db_ = quiz_->make_database();
  return *db_;
}

}  // namespace kelvo::test
