// The PostgreSQL provider: value types both ways, placeholders, statement-level failure
// inside a transaction, column spelling, duplicate-key text, failure kinds in any server
// language, secrets kept out of error texts, prepared-statement reuse, one round trip per
// statement inside a transaction, statements prepared before a table changed, and recovery
// from a lost server connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>

#include "platform/automation/convert.h"
#include "platform/automation/ole_date.h"
#include "platform/data/pool.h"
#include "platform/data/recordset.h"
#include "platform/data/session.h"
#include "tests/server/fixture.h"

namespace kelvo::test {
namespace {

using automation::VarType;

std::string test_server() {
  const char* pg = std::getenv("KELVO_TEST_PG");
  return pg ? pg : "";
}

// A session on the test server's maintenance database, as its superuser.
std::unique_ptr<data::Session> superuser() {
  data::ConnectionTarget t;
  t.init_string = "Provider=PostgreSQL;Data Source=\"" + test_server() + "\"";
  t.properties = data::parse_init_string(t.init_string);
  return data::open_session(t);
}

class Postgres : public testing::Test {
 protected:
  void SetUp() override {
    if (test_server().empty())
      GTEST_SKIP() << "PostgreSQL half SKIPPED: KELVO_TEST_PG is not set (run under scripts/with-postgres.sh)";
    quiz_ = std::make_unique<QuizDatabase>(Engine::PostgreSQL);
    conn_.Open("File Name=" + quiz_->udl_path());
  }
  QuizDatabase& quiz() { return *quiz_; }
  data::Connection& conn() { return conn_; }

  std::vector<Variant> row(const std::string& sql, const std::vector<Variant>& params = {}) {
    data::Recordset rs;
    rs.Open(sql, conn_, data::CursorType::Static, data::LockType::ReadOnly, params);
    std::vector<Variant> out;
    if (!rs.Eof())
      for (int i = 0; i < rs.FieldCount(); ++i) out.push_back(rs.Value(i));
    return out;
  }

  std::unique_ptr<QuizDatabase> quiz_;
  data::Connection conn_;
};

struct TypeCase {
  const char* name;
  const char* expression;  // over the one row of Tests and UserTest
  VarType type;
  const char* text;  // automation text of the value
};

class PostgresTypes : public Postgres, public testing::WithParamInterface<TypeCase> {};

TEST_P(PostgresTypes, ColumnsComeBackTypedAsTheSchemaDeclares) {
  conn().Execute(
      "INSERT INTO Tests (Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder, Web) "
      "VALUES ('Unit 1', true, false, 'quiz1', 3, false, 'web1')");
  conn().Execute("INSERT INTO UserTest (UserID, TestID, Score, DateTaken) VALUES (1, 1, 85, '2026-12-15 23:40:31')");
  auto r = row(std::string("SELECT ") + GetParam().expression +
               " AS v FROM Tests INNER JOIN UserTest ON Tests.ID = UserTest.TestID");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].type(), GetParam().type);
  if (GetParam().type != VarType::Null) {
    EXPECT_EQ(automation::to_text(r[0]), GetParam().text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PostgresTypes,
    testing::Values(TypeCase{"id_is_i4", "Tests.ID", VarType::I4, "1"},
                    TypeCase{"smallint_is_i2", "QuestionSubsetCount", VarType::I2, "3"},
                    TypeCase{"score_is_i2", "Score", VarType::I2, "85"},
                    TypeCase{"boolean_true", "CanReview", VarType::Bool, "True"},
                    TypeCase{"boolean_false", "CanReTake", VarType::Bool, "False"},
                    TypeCase{"timestamp_is_date", "DateTaken", VarType::Date, "12/15/2026 11:40:31 PM"},
                    TypeCase{"text_is_text", "Name", VarType::BStr, "Unit 1"},
                    TypeCase{"count_fits_i4", "COUNT(*) OVER ()", VarType::I4, "1"},
                    TypeCase{"big_int8_is_r8", "3000000000::int8", VarType::R8, "3000000000"},
                    TypeCase{"float_is_r8", "2.5::float8", VarType::R8, "2.5"},
                    TypeCase{"numeric_is_r8", "1.25::numeric", VarType::R8, "1.25"},
                    TypeCase{"null_is_null", "CAST(NULL AS integer)", VarType::Null, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Postgres, BoundValuesOfEveryTypeAreWrittenAndReadBack) {
  const Variant when = Variant::date(automation::parse_iso_date("2026-03-01T08:05:09"));
  conn().Execute(
      "INSERT INTO Tests (Name, CanReview, CanReTake, QuestionSubsetCount, FolderName, Web) VALUES (?, ?, ?, ?, ?, ?)",
      {Variant::text("It's \"quoted\" ?"), Variant::boolean(true), Variant::boolean(false), Variant::i2(-7),
       Variant::null(), Variant::text("web1")});
  conn().Execute("INSERT INTO UserTest (UserID, TestID, Score, DateTaken) VALUES (?, ?, ?, ?)",
                 {Variant::i4(2147483647), Variant::i4(1), Variant::i2(100), when});
  auto t = row("SELECT Name, CanReview, CanReTake, QuestionSubsetCount, FolderName FROM Tests WHERE Web = ?",
               {Variant::text("web1")});
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].as_text(), "It's \"quoted\" ?");
  EXPECT_TRUE(t[1].as_bool());
  EXPECT_FALSE(t[2].as_bool());
  EXPECT_EQ(t[3].as_i2(), -7);
  EXPECT_TRUE(t[4].is_null());
  auto u = row("SELECT UserID, DateTaken FROM UserTest WHERE DateTaken = ?", {when});
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].as_i4(), 2147483647);
  EXPECT_EQ(u[1].as_date(), when.as_date());
}

TEST_F(Postgres, BooleansCompareWithABoundBooleanOrWithZero) {
  conn().Execute("INSERT INTO Answers (QuestionID, Correct) VALUES (1, ?), (1, ?), (1, ?)",
                 {Variant::boolean(true), Variant::boolean(false), Variant::boolean(true)});
  EXPECT_EQ(automation::to_i4(row("SELECT COUNT(*) FROM Answers WHERE Correct = ?", {Variant::boolean(true)})[0]), 2);
  EXPECT_EQ(automation::to_i4(row("SELECT COUNT(*) FROM Answers WHERE Correct <> ?", {Variant::boolean(true)})[0]), 1);
}

struct PlaceholderCase {
  const char* name;
  const char* sql;
  std::vector<Variant> params;
  const char* expected;  // text of the one value
};

class PostgresPlaceholders : public Postgres, public testing::WithParamInterface<PlaceholderCase> {};

TEST_P(PostgresPlaceholders, OnlyMarksOutsideLiteralsAndCommentsAreParameters) {
  auto r = row(GetParam().sql, GetParam().params);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(automation::to_text(r[0]), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PostgresPlaceholders,
    testing::Values(
        PlaceholderCase{"plain", "SELECT ? || ?", {Variant::text("a"), Variant::text("b")}, "ab"},
        PlaceholderCase{"in_literal", "SELECT 'why?' || ?", {Variant::text("!")}, "why?!"},
        PlaceholderCase{"doubled_quote", "SELECT 'it''s?' || ?", {Variant::text("x")}, "it's?x"},
        PlaceholderCase{"escape_string", "SELECT E'a\\'?' || ?", {Variant::text("b")}, "a'?b"},
        PlaceholderCase{"quoted_name", "SELECT ? AS \"what?\"", {Variant::text("v")}, "v"},
        PlaceholderCase{"line_comment", "SELECT ? -- really?\n", {Variant::text("c")}, "c"},
        PlaceholderCase{"block_comment", "SELECT /* ? */ ?", {Variant::text("d")}, "d"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Postgres, WrongParameterCountIsRefused) {
  EXPECT_THROW(row("SELECT ?", {}), data::ProviderError);
  EXPECT_THROW(row("SELECT ?", {Variant::i4(1), Variant::i4(2)}), data::ProviderError);
}

TEST_F(Postgres, TextWithNulIsRefusedNotCut) {
  EXPECT_THROW(conn().Execute("INSERT INTO Users (Login, Password, Web) VALUES (?, 'p', 'w')",
                              {Variant::text(std::string("ab\0cd", 5))}),
               data::ProviderError);
  EXPECT_EQ(quiz().count("Users"), 0);
}

TEST_F(Postgres, UniqueKeyRefusalSaysDuplicate) {
  conn().Execute("INSERT INTO UserTest (UserID, TestID) VALUES (1, 2)");
  try {
    conn().Execute("INSERT INTO UserTest (UserID, TestID) VALUES (1, 2)");
    FAIL() << "the second row was accepted";
  } catch (const data::ProviderError& e) {
    EXPECT_NE(std::string(e.what()).find("duplicate"), std::string::npos) << e.what();
    ASSERT_FALSE(conn().Errors().empty());
    EXPECT_NE(conn().Errors()[0].find("duplicate"), std::string::npos);
  }
}

// ---- failure kinds, whatever language the server answers in ----

struct Language {
  const char* name;
  const char* lc_messages;  // "" for the server's own setting (English here)
};

const Language english{"english", ""};
const Language german{"german", "de_DE.UTF-8"};

// The quiz database's sessions answer in `language`: new sessions take the database's setting.
// False when the server machine lacks the locale.
bool speak(QuizDatabase& quiz, data::Connection& conn, const Language& language) {
  if (!*language.lc_messages) return true;
  const std::string database = automation::to_text(quiz.scalar("SELECT current_database()"));
  try {
    superuser()->execute("ALTER DATABASE " + database + " SET lc_messages = '" + language.lc_messages + "'", {});
  } catch (const data::ProviderError&) {
    return false;
  }
  conn.Close();
  data::SessionPool::instance().clear();
  conn.Open("File Name=" + quiz.udl_path());
  return true;
}

class PostgresInGerman : public Postgres {
 protected:
  void SetUp() override {
    Postgres::SetUp();
    if (IsSkipped()) return;
    if (!speak(quiz(), conn(), german))
      GTEST_SKIP() << "German half SKIPPED: the server machine has no de_DE.UTF-8 locale "
                      "(localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
    // The server really answers in German: otherwise every test below would prove nothing.
    try {
      row("SELECT 1 / 0");
      FAIL() << "no failure";
    } catch (const data::ProviderError& e) {
      ASSERT_EQ(e.description(), "Division durch Null");
    }
  }
};

TEST_F(PostgresInGerman, UniqueKeyRefusalStillSaysDuplicate) {
  conn().Execute("INSERT INTO UserTest (UserID, TestID) VALUES (1, 2)");
  try {
    conn().Execute("INSERT INTO UserTest (UserID, TestID) VALUES (1, 2)");
    FAIL() << "the second row was accepted";
  } catch (const data::ProviderError& e) {
    EXPECT_EQ(e.kind(), data::FailureKind::Duplicate);
    EXPECT_EQ(e.description(), "duplicate key value violates unique constraint \"usertest_pkey\"");
    ASSERT_FALSE(conn().Errors().empty());
    EXPECT_EQ(conn().Errors()[0], e.description());
  }
}

TEST_F(PostgresInGerman, AddUserKnowsTheKeysRefusal) {
  // Another caller's row arrives between AddUser's check and its insert (a trigger stands in).
  quiz().exec(
      "CREATE FUNCTION users_first() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.Password <> 'other' AND NOT EXISTS (SELECT 1 FROM Users WHERE Web = NEW.Web AND Login = NEW.Login) "
      "THEN INSERT INTO Users (Login, Password, Web) VALUES (NEW.Login, 'other', NEW.Web); END IF; "
      "RETURN NEW; END $$");
  quiz().exec("CREATE TRIGGER users_first BEFORE INSERT ON Users FOR EACH ROW EXECUTE FUNCTION users_first()");
  auto db = quiz().make_database();
  EXPECT_EQ(db->AddUser("alice", "pw", "web1"), "Duplicate") << db->ErrorMessage();
  EXPECT_EQ(db->ErrorMessage(), "");
}

struct KindCase {
  const char* name;
  const char* sql;
  data::FailureKind kind;
  const char* sqlstate;
};

class PostgresFailureKinds : public Postgres,
                             public testing::WithParamInterface<std::tuple<Language, KindCase>> {};

TEST_P(PostgresFailureKinds, CarryTheKindTheSqlstateAndTheStatement) {
  const auto& [language, c] = GetParam();
  if (!speak(quiz(), conn(), language)) GTEST_SKIP() << "the server machine has no " << language.lc_messages << " locale";
  conn().Execute("INSERT INTO UserTest (UserID, TestID) VALUES (1, 1)");
  conn().Execute(
      "CREATE FUNCTION answers_refused() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "RAISE EXCEPTION 'duplicate answers are refused'; END $$");
  conn().Execute("CREATE TRIGGER answers_refused BEFORE INSERT ON Answers FOR EACH ROW EXECUTE FUNCTION answers_refused()");
  // Another session holds a lock on Questions, so a lock that must not wait is refused.
  auto holder = data::open_session(data::resolve_connection_string("File Name=" + quiz().udl_path()));
  holder->begin(false);
  holder->execute("LOCK TABLE Questions IN SHARE MODE", {});
  data::Transaction tx(conn());
  try {
    conn().Execute(c.sql);
    FAIL() << "no failure";
  } catch (const data::ProviderError& e) {
    EXPECT_EQ(e.kind(), c.kind) << e.description();
    EXPECT_EQ(e.engine_code(), (data::EngineCode{data::Engine::PostgreSQL, 0, c.sqlstate})) << e.description();
    EXPECT_EQ(e.statement(), c.sql);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PostgresFailureKinds,
    testing::Combine(
        testing::Values(english, german),
        testing::Values(
            KindCase{"primary_key", "INSERT INTO UserTest (UserID, TestID) VALUES (1, 1)", data::FailureKind::Duplicate, "23505"},
            KindCase{"unique_index", "INSERT INTO Users (Login, Password, Web) VALUES ('a', 'p', 'w'), ('a', 'q', 'w')",
                     data::FailureKind::Duplicate, "23505"},
            KindCase{"not_null", "INSERT INTO UserTest (UserID, TestID) VALUES (NULL, 2)", data::FailureKind::Constraint, "23502"},
            KindCase{"trigger_refusal_that_says_duplicate", "INSERT INTO Answers (QuestionID) VALUES (1)",
                     data::FailureKind::Other, "P0001"},
            KindCase{"no_such_table", "DELETE FROM NoSuchTable", data::FailureKind::Statement, "42P01"},
            KindCase{"syntax", "DELETE Items WHERE", data::FailureKind::Statement, "42601"},
            KindCase{"division_by_zero", "SELECT 1 / 0", data::FailureKind::Value, "22012"},
            KindCase{"lock_not_granted", "LOCK TABLE Questions IN EXCLUSIVE MODE NOWAIT", data::FailureKind::Busy, "55P03"})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST_F(Postgres, FailedStatementInsideATransactionIsUndoneAloneAndTheRestCommits) {
  conn().Execute("INSERT INTO UserTest (UserID, TestID) VALUES (1, 1)");
  data::Transaction tx(conn());
  conn().Execute("INSERT INTO UserTest (UserID, TestID) VALUES (1, 2)");
  EXPECT_THROW(conn().Execute("INSERT INTO UserTest (UserID, TestID) VALUES (1, 1)"), data::ProviderError);
  conn().Execute("INSERT INTO UserTest (UserID, TestID) VALUES (1, 3)");
  tx.commit();
  EXPECT_EQ(quiz().count("UserTest"), 3);
}

// Every way one statement inside a transaction can fail: the server refuses its text, its
// values, or the provider refuses it before sending. Each is undone alone, the statements
// before and after it commit, and the session stays fit for the next caller.
struct FencedFailure {
  const char* name;
  const char* sql;
  std::vector<Variant> params;
};

class PostgresFencedFailure : public Postgres, public testing::WithParamInterface<FencedFailure> {};

TEST_P(PostgresFencedFailure, IsUndoneAloneAndTheTransactionCommits) {
  conn().Execute("INSERT INTO UserTest (UserID, TestID) VALUES (1, 1)");
  {
    data::Transaction tx(conn());
    conn().Execute("INSERT INTO UserTest (UserID, TestID) VALUES (?, ?)", {Variant::i4(1), Variant::i4(2)});
    for (int time = 1; time <= 2; ++time)  // the second time from the session's statement cache, if it kept it
      EXPECT_THROW(conn().Execute(GetParam().sql, GetParam().params), data::ProviderError) << "time " << time;
    conn().Execute("INSERT INTO UserTest (UserID, TestID) VALUES (?, ?)", {Variant::i4(1), Variant::i4(3)});
    tx.commit();
  }
  EXPECT_EQ(quiz().count("UserTest"), 3);
  EXPECT_TRUE(conn().lease()->session().healthy());
  EXPECT_FALSE(conn().lease()->session().in_transaction());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PostgresFencedFailure,
    testing::Values(FencedFailure{"duplicate_key", "INSERT INTO UserTest (UserID, TestID) VALUES (?, ?)",
                                  {Variant::i4(1), Variant::i4(1)}},
                    FencedFailure{"syntax", "INSERT INTO UserTest (UserID TestID) VALUES (?, ?)",
                                  {Variant::i4(1), Variant::i4(4)}},
                    FencedFailure{"no_such_table", "DELETE FROM NoSuchTable WHERE ID = ?", {Variant::i4(1)}},
                    FencedFailure{"value", "UPDATE UserTest SET Score = 1 / ? WHERE UserID = 1", {Variant::i4(0)}},
                    FencedFailure{"not_preparable", "LOCK TABLE NoSuchTable", {}},
                    FencedFailure{"parameter_count", "DELETE FROM UserTest WHERE UserID = ?", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A statement inside a transaction and the savepoint that fences it go to the server together:
// one exchange per statement, whether it is prepared on the way or already held.
TEST_F(Postgres, StatementInsideATransactionCostsOneRoundTrip) {
  data::Transaction tx(conn());
  for (int user = 1; user <= 3; ++user) {
    const std::uint64_t before = data::server_round_trips();
    EXPECT_EQ(conn().Execute("INSERT INTO UserTest (UserID, TestID) VALUES (?, ?)", {Variant::i4(user), Variant::i4(1)}), 1);
    EXPECT_EQ(data::server_round_trips() - before, 1u) << "user " << user;
  }
  tx.commit();
  EXPECT_EQ(quiz().count("UserTest"), 3);
}

TEST_F(Postgres, UncommittedTransactionLeavesNothing) {
  {
    data::Transaction tx(conn());
    conn().Execute("INSERT INTO UserTest (UserID, TestID) VALUES (1, 2)");
  }
  EXPECT_EQ(quiz().count("UserTest"), 0);
}

TEST_F(Postgres, ReadingTransactionSeesOneSnapshot) {
  conn().BeginTrans(false);
  EXPECT_EQ(automation::to_i4(row("SELECT COUNT(*) FROM Users")[0]), 0);
  quiz().exec("INSERT INTO Users (Login, Password, Web) VALUES ('alice', 'pw', 'web1')");  // another session
  EXPECT_EQ(automation::to_i4(row("SELECT COUNT(*) FROM Users")[0]), 0);
  conn().CommitTrans();
  EXPECT_EQ(automation::to_i4(row("SELECT COUNT(*) FROM Users")[0]), 1);
}

TEST_F(Postgres, WritingTransactionsRunOneAtATime) {
  conn().BeginTrans(true);
  std::atomic<bool> second_began{false};
  std::thread other([&] {
    data::Connection c;
    c.Open("File Name=" + quiz().udl_path());
    c.BeginTrans(true);  // waits for the first writer
    second_began = true;
    c.CommitTrans();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(second_began);
  conn().CommitTrans();
  other.join();
  EXPECT_TRUE(second_began);
}

TEST_F(Postgres, ResultColumnsKeepTheStatementsSpelling) {
  conn().Execute("INSERT INTO Users (Login, Password, Web) VALUES ('alice', 'pw', 'web1')");
  data::Recordset rs;
  rs.Open("SELECT Users.Login, ID, Web AS WebName FROM Users", conn());
  EXPECT_EQ(rs.FieldNames(), (std::vector<std::string>{"Login", "ID", "WebName"}));
  data::Recordset all;
  all.Open("SELECT * FROM Users", conn());
  EXPECT_EQ(all.Value("LOGIN").as_text(), "alice");  // names from the table: found in any spelling
}

TEST_F(Postgres, AddNewReadsBackTheNewIdAndKeysetEditsByTheCompositeKey) {
  data::Recordset add;
  add.Open("SELECT * FROM Tests WHERE ID = 0", conn(), data::CursorType::Keyset, data::LockType::Optimistic);
  for (int i = 1; i <= 2; ++i) {
    add.AddNew();
    add.SetValue("Name", Variant::text("T" + std::to_string(i)));
    add.Update();
    EXPECT_EQ(add.Value("ID").as_i4(), i);
  }
  conn().Execute("INSERT INTO UserTest (UserID, TestID) VALUES (4, 1), (4, 2)");
  data::Recordset edit;
  edit.Open("SELECT * FROM UserTest WHERE UserID = 4 AND TestID = 2", conn(), data::CursorType::Keyset,
            data::LockType::Optimistic);
  edit.SetValue("Score", Variant::i2(90));
  edit.Update();
  EXPECT_EQ(automation::to_i4(quiz().scalar("SELECT Score FROM UserTest WHERE TestID = 2")), 90);
  EXPECT_EQ(automation::to_i4(quiz().scalar("SELECT Score FROM UserTest WHERE TestID = 1")), 0);
}

TEST_F(Postgres, PooledSessionKeepsItsPreparedStatement) {
  conn().Close();
  data::SessionPool::instance().clear();
  const std::string udl = quiz().udl_path();
  const std::string sql = "SELECT COUNT(*) FROM Tests WHERE Web = ? AND Name <> 'prepared-marker'";
  for (int i = 0; i < 3; ++i) {
    data::Connection c;
    c.Open("File Name=" + udl);
    data::Recordset rs;
    rs.Open(sql, c, data::CursorType::ForwardOnly, data::LockType::ReadOnly, {Variant::text("web1")});
  }
  data::Connection c;
  c.Open("File Name=" + udl);
  data::Recordset rs;
  rs.Open("SELECT COUNT(*) AS n FROM pg_prepared_statements WHERE statement LIKE '%prepared' || '-marker%'", c);
  EXPECT_EQ(automation::to_i4(rs.Value("n")), 1);
}

TEST_F(Postgres, CallAfterTheServerDroppedAPooledSessionSucceeds) {
  conn().Close();
  data::SessionPool::instance().clear();
  const std::string udl = quiz().udl_path();
  auto backend = [&] {
    data::Connection c;
    c.Open("File Name=" + udl);
    data::Recordset rs;
    rs.Open("SELECT pg_backend_pid() AS pid", c);
    return automation::to_i4(rs.Value("pid"));
  };
  std::int32_t first = backend();
  EXPECT_EQ(backend(), first) << "the pool did not reuse the session";
  // What a server restart does to every idle session: the server ends it.
  superuser()->query("SELECT pg_terminate_backend(?, 10000)", {Variant::i4(first)})->next();
  std::int32_t after = 0;
  EXPECT_NO_THROW(after = backend());
  EXPECT_NE(after, first);
  EXPECT_GE(data::SessionPool::instance().stats().discarded, 1u);
}

// A statement the session prepared before another connection changed its table: the server
// refuses the old plan, and the statement is prepared again and runs exactly once.
TEST_F(Postgres, StatementPreparedBeforeATableChangeRunsOnceInsideATransaction) {
  const std::string add = "INSERT INTO Tests (Name, CanReview, Web) VALUES (?, ?, 'web1') RETURNING *";
  const std::string list = "SELECT * FROM Tests WHERE Web = ? ORDER BY ID";
  conn().Execute("INSERT INTO Tests (Name, CanReview, Web) VALUES ('before', false, 'web1')");
  row(list, {Variant::text("web1")});
  {
    data::Recordset added;
    added.Open(add, conn(), data::CursorType::Static, data::LockType::ReadOnly,
               {Variant::text("warm-up"), Variant::boolean(false)});
  }
  auto other = data::open_session(data::resolve_connection_string("File Name=" + quiz().udl_path()));
  other->execute("ALTER TABLE Tests DROP COLUMN CanReview", {});
  other->execute("ALTER TABLE Tests ADD COLUMN CanReview boolean", {});

  data::Transaction tx(conn());
  data::Recordset added;
  added.Open(add, conn(), data::CursorType::Static, data::LockType::ReadOnly,
             {Variant::text("during"), Variant::boolean(true)});
  EXPECT_EQ(added.Value("Name").as_text(), "during");
  EXPECT_TRUE(added.Value("CanReview").as_bool());
  data::Recordset listed;
  listed.Open(list, conn(), data::CursorType::Static, data::LockType::ReadOnly, {Variant::text("web1")});
  EXPECT_EQ(listed.FieldIndex("CanReview"), listed.FieldCount() - 1);  // the column moved to the end
  tx.commit();
  EXPECT_EQ(quiz().count("Tests"), 3) << "the insert ran more or less than once";
  EXPECT_EQ(automation::to_i4(quiz().scalar("SELECT COUNT(*) FROM Tests WHERE Name = 'during'")), 1);
}

// The server lets go of every prepared statement (as a connection pooler's reset does): a
// statement the session still thinks prepared is prepared again and runs exactly once.
TEST_F(Postgres, StatementTheServerNoLongerHoldsIsPreparedAgainAndRunsOnce) {
  const std::string add = "INSERT INTO UserTest (UserID, TestID) VALUES (?, ?)";
  conn().Execute(add, {Variant::i4(1), Variant::i4(1)});
  for (bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "in a transaction" : "alone");
    conn().Execute("DEALLOCATE ALL");
    const int user = in_transaction ? 3 : 2;
    if (in_transaction) conn().BeginTrans(true);
    EXPECT_EQ(conn().Execute(add, {Variant::i4(user), Variant::i4(1)}), 1);
    if (in_transaction) conn().CommitTrans();
    EXPECT_EQ(automation::to_i4(quiz().scalar("SELECT COUNT(*) FROM UserTest WHERE UserID = ?", {Variant::i4(user)})), 1);
  }
}

// A role that must log in with its password, as a production data-link file would hold it.
class PostgresSecrets : public Postgres {
 protected:
  static constexpr const char* password = "Kv7-s3cret-pw";
  // A role of this process's own: ctest runs tests in parallel, and one test's teardown must
  // not drop the role another test is still using.
  static std::string role() { return "kelvo_pw_" + std::to_string(::getpid()); }
  void SetUp() override {
    Postgres::SetUp();
    if (IsSkipped()) return;
    auto su = superuser();
    su->execute("DROP ROLE IF EXISTS " + role(), {});
    su->execute("CREATE ROLE " + role() + " LOGIN PASSWORD '" + password + "'", {});
    su->execute("GRANT ALL ON ALL TABLES IN SCHEMA public TO " + role(), {});
  }
  void TearDown() override {
    if (test_server().empty()) return;
    conn().Close();
    data::SessionPool::instance().clear();
    quiz_.reset();
    superuser()->execute("DROP ROLE IF EXISTS " + role(), {});
  }
  // "host=... port=...": the test server's address without its superuser.
  static std::string address() { return test_server().substr(0, test_server().find(" user=")); }
  std::string conninfo_as_role(const std::string& pw, const std::string& dbname) {
    return address() + " user=" + role() + " password=" + pw + " dbname=" + dbname;
  }
  std::string quiz_database() { return automation::to_text(quiz().scalar("SELECT current_database()")); }
};

TEST_F(PostgresSecrets, PasswordFromTheDataLinkFileWorks) {
  TempFolder folder;
  std::string udl = folder.file("Kelvo.udl");
  data::write_udl_file(udl, "Provider=PostgreSQL;Data Source=" + conninfo_as_role(password, quiz_database()));
  server::Database db(udl);
  std::string result = db.CheckADO();
  EXPECT_EQ(result.rfind("ADO check successful.", 0), 0u) << result;
}

struct SecretCase {
  const char* name;
  std::string data_source;  // "{pw}" stands for the password, "{db}" for the quiz database
};

class PostgresSecretTexts : public PostgresSecrets, public testing::WithParamInterface<SecretCase> {};

TEST_P(PostgresSecretTexts, FailureTextsNeverShowThePassword) {
  std::string source = GetParam().data_source;
  auto put = [&](const std::string& mark, const std::string& value) {
    for (auto at = source.find(mark); at != std::string::npos; at = source.find(mark)) source.replace(at, mark.size(), value);
  };
  put("{base}", address());
  put("{role}", role());
  put("{pw}", password);
  put("{db}", quiz_database());
  TempFolder folder;
  std::string udl = folder.file("Kelvo.udl");
  data::write_udl_file(udl, "Provider=PostgreSQL;Data Source=" + source);
  server::Database db(udl);
  std::string check = db.CheckADO();
  EXPECT_EQ(check.find("ADO check successful"), std::string::npos) << "the bad source connected";
  EXPECT_EQ(check.find(password), std::string::npos) << check;
  EXPECT_EQ(db.GetTestFolderName(1), "");
  EXPECT_EQ(db.ErrorMessage().find(password), std::string::npos) << db.ErrorMessage();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PostgresSecretTexts,
    testing::Values(
        SecretCase{"wrong_password", "{base} user={role} password=not-{pw} dbname={db}"},
        SecretCase{"password_names_the_database", "{base} user={role} password={pw} dbname={pw}"},
        SecretCase{"password_names_the_user", "{base} user={pw} password={pw} dbname={db}"},
        SecretCase{"malformed_string", "{base} user={role} password={pw} dbname={db} '{pw}"},
        SecretCase{"uri_form", "postgresql://{pw}:{pw}@127.0.0.1:1/{db}"}),
    [](const auto& info) { return std::string(info.param.name); });

// A connection failure's text is built from what failed (host, port, the server's SQLSTATE),
// never from the connection string's other parts: a password (or a name) that occurs in
// libpq's own words changes nothing in the text, and nothing in it is masked.
struct FailureTextCase {
  const char* name;
  std::string data_source;  // "{value}" is the part that varies; {base}, {role}, {pw}, {db} as above
  const char* says;         // what the text tells of the failure
};

class PostgresConnectFailureText : public PostgresSecrets, public testing::WithParamInterface<FailureTextCase> {
 protected:
  // CheckADO's text for the data source with `value` put in, from a data-link file at one path.
  std::string text_with(const TempFolder& folder, const std::string& value) {
    std::string source = GetParam().data_source;
    auto put = [&](const std::string& mark, const std::string& with) {
      for (auto at = source.find(mark); at != std::string::npos; at = source.find(mark)) source.replace(at, mark.size(), with);
    };
    put("{base}", address());
    put("{role}", role());
    put("{pw}", password);
    put("{db}", quiz_database());
    put("{value}", value);
    const std::string udl = folder.file("Kelvo.udl");
    data::write_udl_file(udl, "Provider=PostgreSQL;Data Source=" + source);
    server::Database db(udl);
    return db.CheckADO();
  }
};

TEST_P(PostgresConnectFailureText, DependsOnNothingButWhatFailed) {
  TempFolder folder;
  const std::string reference = text_with(folder, "Zq-reference-9");
  EXPECT_EQ(reference.find("ADO check successful"), std::string::npos) << reference;
  EXPECT_NE(reference.find(GetParam().says), std::string::npos) << reference;
  EXPECT_NE(reference.find("127.0.0.1"), std::string::npos) << reference;
  for (const char* value : {"server", "a", "at", "to", "failed", "port", "127.0.0.1", "FATAL", "for", "user",
                            "authentication", "connection", "Kv7-other-pw"}) {
    const std::string text = text_with(folder, value);
    EXPECT_EQ(text, reference) << "with " << value;
    EXPECT_EQ(text.find("****"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PostgresConnectFailureText,
    testing::Values(
        FailureTextCase{"wrong_password", "{base} user={role} password={value} dbname={db}",
                        "password authentication failed for the role: the server refused the password of the data-link "
                        "file's connection string or PGPASSWORD (SQLSTATE 28P01)"},
        FailureTextCase{"password_names_the_user", "{base} user={value} password={value} dbname={db}", "(SQLSTATE 28P01)"},
        FailureTextCase{"database_named_like_the_password", "{base} user={role} password={pw} dbname={value}",
                        "the database does not exist (SQLSTATE 3D000)"},
        FailureTextCase{"no_password_given", "{base} user={role} dbname={db} application_name={value}",
                        "the server asks for the role's password and none was found"},
        FailureTextCase{"nothing_listens", "host=127.0.0.1 port=1 user={role} password={value} dbname={db}",
                        "127.0.0.1 port 1: no connection could be made"},
        FailureTextCase{"uri_form", "postgresql://{role}:{value}@127.0.0.1:1/{db}", "127.0.0.1 port 1: "}),
    [](const auto& info) { return std::string(info.param.name); });

// A port on 127.0.0.1 that takes connections and never answers: the kernel completes them
// from the listening socket's backlog. Needs no database server.
class SilentListener {
 public:
  SilentListener() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(socket_, 8) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(socket_); }
  int port() const { return port_; }

 private:
  int socket_;
  int port_ = 0;
};

TEST(PostgresConnect, AServerThatNeverAnswersIsGivenUpAtTheTimeout) {
  SilentListener silent;
  data::ConnectionTarget target;
  target.init_string = "Provider=PostgreSQL;Data Source=\"host=127.0.0.1 port=" + std::to_string(silent.port()) +
                       " connect_timeout=2 password=server\"";
  target.properties = data::parse_init_string(target.init_string);
  try {
    data::open_session(target);
    FAIL() << "connected";
  } catch (const data::ProviderError& e) {
    EXPECT_EQ(e.kind(), data::FailureKind::Connection);
    EXPECT_EQ(e.description(), "Cannot connect to the database server at 127.0.0.1 port " +
                                   std::to_string(silent.port()) + ": no answer within 2 seconds.");
  }
}

// The output of a shell command, standard error included.
std::string run_command(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  status = ::pclose(pipe);
  return out;
}

TEST_F(PostgresSecrets, KelvoInitCreatesTheTablesAndKeepsThePasswordToTheFile) {
  const std::string database = "kelvo_init_" + std::to_string(::getpid());
  superuser()->execute("CREATE DATABASE " + database + " OWNER " + role() + " TEMPLATE template0", {});
  TempFolder folder;
  const std::string udl = folder.file("Kelvo.udl");
  int status = -1;
  std::string out = run_command(std::string(KELVO_PROGRAM) + " init --provider postgres --udl " + udl +
                                    " --data-source '" + conninfo_as_role(password, database) + "'",
                                status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find(password), std::string::npos) << out;
  EXPECT_EQ(std::filesystem::status(udl).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  {
    server::Database db(udl);
    std::string folder_name = "quiz1";
    EXPECT_EQ(db.AddTest("Unit 1", true, false, folder_name, 0, false, "web1"), 1) << db.ErrorMessage();
  }
  // A second init refuses to replace the tables; a wrong password is refused without an echo.
  out = run_command(std::string(KELVO_PROGRAM) + " init --provider postgres --udl " + udl + " --data-source '" +
                        conninfo_as_role(password, database) + "'",
                    status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("--force"), std::string::npos) << out;
  out = run_command(std::string(KELVO_PROGRAM) + " init --provider postgres --udl " + folder.file("Other.udl") +
                        " --data-source '" + conninfo_as_role(std::string("x") + password, database) + "'",
                    status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(out.find(password), std::string::npos) << out;
  data::SessionPool::instance().clear();
  superuser()->execute("DROP DATABASE " + database + " WITH (FORCE)", {});
}

}  // namespace
}  // namespace kelvo::test
