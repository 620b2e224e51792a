// Fresh quiz databases for tests.
#include "tests/server/fixture.h"

#include <cstdlib>
#include <filesystem>

#include "platform/automation/convert.h"
#include "platform/data/recordset.h"
#include "platform/data/setup.h"
#include "server/schema.h"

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

QuizDatabase::QuizDatabase(Engine engine) : engine_(engine) {
  udl_path_ = folder_.file("Kelvo.udl");
  if (engine != Engine::SQLite) throw std::runtime_error("PostgreSQL test databases are not available yet");
  const std::string init_string = "Provider=SQLite;Data Source=quiz.db";
  data::ConnectionTarget target;
  target.init_string = init_string;
  target.properties = data::parse_init_string(init_string);
  target.base_folder = folder_.path();
  std::vector<std::string> tables;
  for (const char* const* t = server::quiz_table_names(); *t; ++t) tables.emplace_back(*t);
  data::create_database(target, server::sqlite_schema_sql(), tables, false);
  data::write_udl_file(udl_path_, init_string);
}

QuizDatabase::~QuizDatabase() { conn_.reset(); }

std::unique_ptr<server::Database> QuizDatabase::make_database() const {
  return std::make_unique<server::Database>(udl_path_);
}

data::Connection& QuizDatabase::connection() {
  if (!conn_) {
    conn_ = std::make_unique<data::Connection>();
    conn_->Open("File Name=" + udl_path_);
  }
  return *conn_;
}

long long QuizDatabase::exec(const std::string& sql, const std::vector<Variant>& params) {
  return connection().Execute(sql, params);
}

std::vector<std::vector<Variant>> QuizDatabase::rows(const std::string& sql, const std::vector<Variant>& params) {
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
  auto r = rows(sql, params);
  if (r.empty() || r[0].empty()) throw std::runtime_error("no value: " + sql);
  return r[0][0];
}

long long QuizDatabase::count(const std::string& table) {
  return automation::to_i4(scalar("SELECT COUNT(*) FROM " + table));
}

std::vector<Engine> engines_under_test() {
  std::vector<Engine> engines{Engine::SQLite};
  if (const char* pg = std::getenv("KELVO_TEST_PG"); pg && *pg) engines.push_back(Engine::PostgreSQL);
  return engines;
}

void ServerTest::SetUp() { quiz_ = std::make_unique<QuizDatabase>(GetParam()); }

server::Database& ServerTest::db() {
  if (!db_) db_ = quiz_->make_database();
  return *db_;
}

}  // namespace kelvo::test
