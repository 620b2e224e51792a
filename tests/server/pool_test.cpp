// The session pool under Connection::Open: reuse, keys, bounds, discarding failed sessions,
// rolling back what a call left open, and use from several threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "platform/automation/convert.h"
#include "platform/data/pool.h"
#include "platform/data/recordset.h"
#include "platform/data/setup.h"
#include "server/schema.h"
#include "tests/server/fixture.h"

namespace kelvo::test {
namespace {

using data::SessionPool;

// A session that only reports its state; its statements are never run.
class FakeSession : public data::Session {
 public:
  bool is_healthy = true;
  bool open_transaction = false;
  std::unique_ptr<data::Cursor> query(const std::string&, const std::vector<Variant>&) override {
    throw data::ProviderError("fake");
  }
  long long execute(const std::string&, const std::vector<Variant>&) override { return 0; }
  void begin(bool) override { open_transaction = true; }
  void commit() override { open_transaction = false; }
  void rollback() override { open_transaction = false; }
  bool in_transaction() const override { return open_transaction; }
  std::vector<std::string> primary_key(const std::string&) override { return {}; }
  bool healthy() const override { return is_healthy; }
};

// Every test starts from an empty pool with the default bounds and counters at zero.
class Pool : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    SessionPool& pool = SessionPool::instance();
    pool.set_enabled(true);
    pool.set_limits(SessionPool::Limits{});
    pool.clear();
    pool.reset_stats();
  }
  SessionPool& pool() { return SessionPool::instance(); }

  // A target for which a fresh session cannot be opened: a checkout that returns at all
  // returned a pooled one.
  static data::ConnectionTarget unreachable() {
    data::ConnectionTarget t;
    t.init_string = "Provider=SQLite;Data Source=/nonexistent/quiz.db";
    t.properties = data::parse_init_string(t.init_string);
    return t;
  }
};

// A quiz database file in folder, created as kelvo init does, named by a data-link file.
void make_sqlite_quiz(const TempFolder& folder, const std::string& file) {
  data::ConnectionTarget t;
  t.init_string = "Provider=SQLite;Data Source=" + file;
  t.properties = data::parse_init_string(t.init_string);
  t.base_folder = folder.path();
  std::vector<std::string> tables;
  for (const char* const* n = server::quiz_table_names(); *n; ++n) tables.emplace_back(*n);
  data::create_database(t, server::sqlite_schema_sql(), tables, false);
}

long long users_in(const std::string& udl) {
  data::Connection conn;
  conn.Open("File Name=" + udl);
  data::Recordset rs;
  rs.Open("SELECT COUNT(*) AS n FROM Users", conn);
  return automation::to_i4(rs.Value("n"));
}

void add_user(const std::string& udl, const std::string& login) {
  data::Connection conn;
  conn.Open("File Name=" + udl);
  conn.Execute("INSERT INTO Users (Login, Password, Web) VALUES (?, 'pw', 'web1')", {Variant::text(login)});
}

TEST_F(Pool, SecondOpenReusesTheSessionTheFirstGaveBack) {
  QuizDatabase quiz;
  for (int i = 0; i < 3; ++i) users_in(quiz.udl_path());
  auto s = pool().stats();
  EXPECT_EQ(s.opened, 1u);
  EXPECT_EQ(s.reused, 2u);
  EXPECT_EQ(s.idle, 1u);
}

TEST_F(Pool, DisabledPoolOpensEveryTimeAndKeepsNothing) {
  QuizDatabase quiz;
  pool().set_enabled(false);
  for (int i = 0; i < 3; ++i) users_in(quiz.udl_path());
  auto s = pool().stats();
  EXPECT_EQ(s.opened, 3u);
  EXPECT_EQ(s.reused, 0u);
  EXPECT_EQ(s.idle, 0u);
}

TEST_F(Pool, ChangedDataLinkFileTakesEffectAtTheNextOpen) {
  TempFolder folder;
  make_sqlite_quiz(folder, "a.db");
  make_sqlite_quiz(folder, "b.db");
  const std::string udl = folder.file("Kelvo.udl");
  data::write_udl_file(udl, "Provider=SQLite;Data Source=a.db");
  add_user(udl, "alice");
  EXPECT_EQ(users_in(udl), 1);
  data::write_udl_file(udl, "Provider=SQLite;Data Source=b.db");
  EXPECT_EQ(users_in(udl), 0) << "a pooled session of the old file served the new one";
}

TEST_F(Pool, ReplacedDatabaseFileIsNotServedFromAStaleSession) {
  TempFolder folder;
  make_sqlite_quiz(folder, "quiz.db");
  const std::string udl = folder.file("Kelvo.udl");
  data::write_udl_file(udl, "Provider=SQLite;Data Source=quiz.db");
  add_user(udl, "alice");
  // Taken from the pool again, the session has had its file checked and is now watched.
  EXPECT_EQ(users_in(udl), 1);
  // The administrator replaces the database by a new, empty one under the same name.
  for (const char* f : {"quiz.db", "quiz.db-wal", "quiz.db-shm"}) std::filesystem::remove(folder.file(f));
  make_sqlite_quiz(folder, "quiz.db");
  add_user(udl, "bob");
  pool().set_enabled(false);  // a fresh session sees what the file itself holds
  EXPECT_EQ(users_in(udl), 1) << "bob went to the deleted file through a stale pooled session";
}

TEST_F(Pool, SameTextInTwoFoldersNamesTwoDatabases) {
  TempFolder one, two;
  for (const TempFolder* f : {&one, &two}) {
    make_sqlite_quiz(*f, "quiz.db");
    data::write_udl_file(f->file("Kelvo.udl"), "Provider=SQLite;Data Source=quiz.db");
  }
  add_user(one.file("Kelvo.udl"), "alice");
  EXPECT_EQ(users_in(one.file("Kelvo.udl")), 1);
  EXPECT_EQ(users_in(two.file("Kelvo.udl")), 0);
}

class PoolOnEngines : public ServerTest {
 protected:
  void SetUp() override {
    SessionPool::instance().clear();
    ServerTest::SetUp();
  }
};

TEST_P(PoolOnEngines, TransactionLeftOpenIsRolledBackBeforeReuse) {
  {
    data::Connection conn;
    conn.Open("File Name=" + quiz().udl_path());
    conn.BeginTrans(true);
    conn.Execute("INSERT INTO Users (Login, Password, Web) VALUES ('ghost', 'pw', 'web1')");
  }  // closed without commit
  EXPECT_EQ(quiz().count("Users"), 0);
  data::Connection conn;
  conn.Open("File Name=" + quiz().udl_path());
  EXPECT_FALSE(conn.lease()->session().in_transaction());
  conn.BeginTrans(true);  // would fail on a session still inside the old transaction
  conn.CommitTrans();
}

TEST_P(PoolOnEngines, ManyThreadsShareThePoolWithinItsBounds) {
  SessionPool::instance().set_limits({2, 4, std::chrono::seconds(300)});
  const std::string udl = quiz().udl_path();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        try {
          add_user(udl, "user" + std::to_string(t) + "_" + std::to_string(i));
          users_in(udl);
        } catch (const std::exception& e) {
          ++failures;
          ADD_FAILURE() << e.what();
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(quiz().count("Users"), 100);
  EXPECT_LE(SessionPool::instance().stats().idle, 2u);
}

KELVO_ON_EVERY_ENGINE(PoolOnEngines);

TEST_F(Pool, FailedSessionIsClosedNotKept) {
  auto failed = std::make_unique<FakeSession>();
  failed->is_healthy = false;
  pool().give_back("k", std::move(failed));
  EXPECT_EQ(pool().stats().idle, 0u);
  EXPECT_EQ(pool().stats().discarded, 1u);
}

TEST_F(Pool, SessionThatFailedWhileIdleIsSkippedAtCheckout) {
  auto fake = std::make_unique<FakeSession>();
  FakeSession* raw = fake.get();
  pool().give_back("k", std::move(fake));
  raw->is_healthy = false;  // the server went away while the session sat in the pool
  EXPECT_THROW(pool().checkout(unreachable(), "k"), automation::ComError);
  EXPECT_EQ(pool().stats().discarded, 1u);
  EXPECT_EQ(pool().stats().idle, 0u);
}

TEST_F(Pool, CheckoutGivesTheIdleSessionOfItsOwnKeyOnly) {
  auto fake = std::make_unique<FakeSession>();
  data::Session* raw = fake.get();
  pool().give_back("k", std::move(fake));
  EXPECT_THROW(pool().checkout(unreachable(), "other"), automation::ComError);
  EXPECT_EQ(pool().checkout(unreachable(), "k").get(), raw);
}

TEST_F(Pool, OpenTransactionIsRolledBackOnReturn) {
  auto fake = std::make_unique<FakeSession>();
  fake->open_transaction = true;
  FakeSession* raw = fake.get();
  pool().give_back("k", std::move(fake));
  auto again = pool().checkout(unreachable(), "k");
  EXPECT_EQ(again.get(), raw);
  EXPECT_FALSE(raw->open_transaction);
}

struct BoundCase {
  const char* name;
  SessionPool::Limits limits;
  std::vector<std::string> returned_keys;
  std::size_t idle_after;
};

class PoolBounds : public Pool, public testing::WithParamInterface<BoundCase> {};

TEST_P(PoolBounds, IdleSessionsStayWithinTheLimits) {
  pool().set_limits(GetParam().limits);
  for (const auto& key : GetParam().returned_keys) pool().give_back(key, std::make_unique<FakeSession>());
  EXPECT_EQ(pool().stats().idle, GetParam().idle_after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PoolBounds,
    testing::Values(BoundCase{"per_key", {2, 10, std::chrono::seconds(300)}, {"a", "a", "a", "b"}, 3},
                    BoundCase{"total", {5, 3, std::chrono::seconds(300)}, {"a", "b", "c", "d", "e"}, 3},
                    BoundCase{"both", {1, 2, std::chrono::seconds(300)}, {"a", "a", "b", "b", "c"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A session whose close waits until the test lets it finish, as closing a session on a
// server that does not answer may wait.
class SlowToClose : public FakeSession {
 public:
  SlowToClose(std::promise<void>& closing, std::shared_future<void> finish)
      : closing_(closing), finish_(std::move(finish)) {}
  ~SlowToClose() override {
    closing_.set_value();
    finish_.wait();
  }

 private:
  std::promise<void>& closing_;
  std::shared_future<void> finish_;
};

TEST_F(Pool, SlowCloseOfADiscardedSessionHoldsNoOtherCallerUp) {
  std::promise<void> closing, finish;
  auto healthy = std::make_unique<FakeSession>();
  data::Session* kept = healthy.get();
  auto slow = std::make_unique<SlowToClose>(closing, finish.get_future().share());
  FakeSession* failed = slow.get();
  pool().give_back("k", std::move(healthy));
  pool().give_back("k", std::move(slow));
  failed->is_healthy = false;  // the newest idle session is tried first, found failed, closed

  auto checkout = std::async(std::launch::async, [&] { return pool().checkout(unreachable(), "k"); });
  closing.get_future().wait();
  // While the failed session is being closed, another caller still gets the pool.
  auto other = std::async(std::launch::async, [&] { return pool().stats().discarded; });
  // A bound only so that a pool that blocks fails the test rather than hanging it.
  const bool answered = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  finish.set_value();
  EXPECT_TRUE(answered) << "the pool's lock was held while a session was being closed";
  EXPECT_EQ(checkout.get().get(), kept);
  EXPECT_EQ(other.get(), 1u);
}

// Where a session's own object fails while the pool handles it.
enum class SessionFault { None, HealthCheck, TransactionState, Rollback };

class ThrowingSession : public FakeSession {
 public:
  explicit ThrowingSession(SessionFault f) : fault(f) {
    if (fault == SessionFault::Rollback) open_transaction = true;
  }
  bool healthy() const override {
    if (fault == SessionFault::HealthCheck) throw std::runtime_error("health check failed");
    return FakeSession::healthy();
  }
  bool in_transaction() const override {
    if (fault == SessionFault::TransactionState) throw std::runtime_error("state unknown");
    return FakeSession::in_transaction();
  }
  void rollback() override {
    if (fault == SessionFault::Rollback) throw data::ProviderError("connection lost");
    FakeSession::rollback();
  }
  SessionFault fault;
};

std::string fault_name(SessionFault fault) {
  switch (fault) {
    case SessionFault::None: return "None";
    case SessionFault::HealthCheck: return "HealthCheck";
    case SessionFault::TransactionState: return "TransactionState";
    case SessionFault::Rollback: return "Rollback";
  }
  return "?";
}

class PoolReturnFault : public Pool, public testing::WithParamInterface<SessionFault> {};

TEST_P(PoolReturnFault, FailureWhileReturningASessionDiscardsItAndNeverThrows) {
  // The lease gives its session back from a destructor, where a throw ends the process.
  EXPECT_EXIT(
      {
        { data::SessionLease lease(std::make_unique<ThrowingSession>(GetParam()), "k"); }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  if (HasFailure()) return;
  { data::SessionLease lease(std::make_unique<ThrowingSession>(GetParam()), "k"); }
  EXPECT_NO_THROW(pool().give_back("k", std::make_unique<ThrowingSession>(GetParam())));
  EXPECT_EQ(pool().stats().idle, 0u);
  EXPECT_EQ(pool().stats().discarded, 2u);
}

INSTANTIATE_TEST_SUITE_P(Faults, PoolReturnFault,
                         testing::Values(SessionFault::HealthCheck, SessionFault::TransactionState,
                                         SessionFault::Rollback),
                         [](const auto& info) { return fault_name(info.param); });

TEST_F(Pool, IdleSessionWhoseHealthCheckThrowsIsDiscardedAtCheckout) {
  auto good = std::make_unique<FakeSession>();
  data::Session* kept = good.get();
  auto flaky = std::make_unique<ThrowingSession>(SessionFault::None);
  ThrowingSession* raw = flaky.get();
  pool().give_back("k", std::move(good));
  pool().give_back("k", std::move(flaky));
  raw->fault = SessionFault::HealthCheck;  // fails only later, while it sits in the pool
  EXPECT_EQ(pool().checkout(unreachable(), "k").get(), kept);
  EXPECT_EQ(pool().stats().discarded, 1u);
}

// Built before the pool is first used, so let go at exit after the pool's own static objects.
std::unique_ptr<data::SessionLease> g_lease_held_until_exit;

TEST_F(Pool, SessionLetGoDuringExitIsClosedSafely) {
  EXPECT_EXIT(
      {
        g_lease_held_until_exit = std::make_unique<data::SessionLease>(std::make_unique<FakeSession>(), "k");
        pool().give_back("idle", std::make_unique<FakeSession>());
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(Pool, SessionIdleTooLongIsClosedAtTheNextCheckout) {
  pool().set_limits({4, 16, std::chrono::seconds(0)});
  pool().give_back("k", std::make_unique<FakeSession>());
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_THROW(pool().checkout(unreachable(), "k"), automation::ComError);
  EXPECT_EQ(pool().stats().discarded, 1u);
}

}  // namespace
}  // namespace kelvo::test
