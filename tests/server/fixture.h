// Test fixtures for the data service: a fresh quiz database per test, on each engine.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/data/connection.h"
#include "server/database.h"

namespace kelvo::test {

using automation::Variant;

enum class Engine { SQLite, PostgreSQL };
std::string engine_name(Engine engine);

// A temporary folder, removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A new, empty quiz database (the six tables) and its data-link file in a temporary folder.
class QuizDatabase {
 public:
  // On PostgreSQL: a new database on the server that KELVO_TEST_PG names, created from
  // template0 with byte-order collation and dropped at the end. Without KELVO_TEST_PG the
  // current test is marked skipped (its body does not run) and the object does nothing.
  explicit QuizDatabase(Engine engine = Engine::SQLite);
  ~QuizDatabase();
  bool skipped() const { return skipped_; }

  Engine engine() const { return engine_; }
  const std::string& udl_path() const { return udl_path_; }
  const TempFolder& folder() const { return folder_; }

  // A Database instance over this database, as a caller would create one.
  std::unique_ptr<server::Database> make_database() const;

  // Direct access for arranging rows and checking what members wrote.
  long long exec(const std::string& sql, const std::vector<Variant>& params = {});
  std::vector<std::vector<Variant>> rows(const std::string& sql, const std::vector<Variant>& params = {});
  Variant scalar(const std::string& sql, const std::vector<Variant>& params = {});
  long long count(const std::string& table);

 private:
  data::Connection& connection();
  Engine engine_;
  TempFolder folder_;
  std::string udl_path_;
  std::string pg_database_;  // the throwaway database on the test server (PostgreSQL)
  bool skipped_ = false;
  std::unique_ptr<data::Connection> conn_;
};

// The engines a test run covers: both; PostgreSQL instances skip when KELVO_TEST_PG is unset.
std::vector<Engine> engines_under_test();

// A test over a fresh quiz database, run once per engine:
//   class AddTestTest : public ServerTest {};
//   TEST_P(AddTestTest, ...) { auto db = quiz().make_database(); ... }
//   KELVO_ON_EVERY_ENGINE(AddTestTest);
class ServerTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override;
  QuizDatabase& quiz() { return *quiz_; }
  // The instance under test, created over quiz() on first use.
  server::Database& db();

 private:
  std::unique_ptr<QuizDatabase> quiz_;
  std::unique_ptr<server::Database> db_;
};

}  // namespace kelvo::test

#define KELVO_ON_EVERY_ENGINE(Suite)                                                      \
  INSTANTIATE_TEST_SUITE_P(Engines, Suite,                                                \
                           ::testing::ValuesIn(::kelvo::test::engines_under_test()), \
                           [](const auto& info) { return ::kelvo::test::engine_name(info.param); })
