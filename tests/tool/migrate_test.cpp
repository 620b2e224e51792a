// Copying a quiz site between databases: the same replies from every reading member afterwards,
// the numbering carried on, refusals that leave the target as it was, unfit values, a copy that
// reads back differently, and a source that keeps being written during the copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "tests/tool/site_support.h"
#include "tools/kelvo/migrate_command.h"

namespace kelvo::test {
namespace {

using tools::MigrateError;
using tools::MigrateFailure;

struct Direction {
  Engine from, to;
};

std::string direction_name(const Direction& d) { return engine_name(d.from) + "To" + engine_name(d.to); }
void PrintTo(const Direction& d, std::ostream* os) { *os << direction_name(d); }

const Direction every_direction[] = {{Engine::SQLite, Engine::PostgreSQL},
                                     {Engine::PostgreSQL, Engine::SQLite},
                                     {Engine::SQLite, Engine::SQLite},
                                     {Engine::PostgreSQL, Engine::PostgreSQL}};

// The kind of the MigrateError the copy raised (and its text), or nothing when it succeeded.
struct Outcome {
  bool failed = false;
  MigrateFailure kind{};
  std::string text;
};

Outcome migrate(QuizDatabase& from, QuizDatabase& to, bool force = false, const tools::MigrateProgress& progress = {}) {
  Outcome outcome;
  try {
    tools::migrate_quiz_database({from.udl_path(), to.udl_path(), force}, progress);
  } catch (const MigrateError& e) {
    outcome = {true, e.kind(), e.description()};
  }
  return outcome;
}

std::map<std::string, long long> row_counts(QuizDatabase& quiz) {
  std::map<std::string, long long> counts;
  for (const auto& t : tools::quiz_tables()) counts[t.name] = quiz.count(t.name);
  return counts;
}

class MigrateSite : public testing::TestWithParam<Direction> {};

TEST_P(MigrateSite, EveryReadingMemberAnswersAlikeAndTheNumberingCarriesOn) {
  QuizDatabase source(GetParam().from), target(GetParam().to);
  if (source.skipped() || target.skipped()) return;
  const FilledSite site = fill_site(source);
  ASSERT_FALSE(HasFailure());
  const std::vector<json> calls = reading_requests(site);
  const std::vector<std::string> before = replies_of(source.udl_path(), calls);

  const Outcome copied = migrate(source, target);
  ASSERT_FALSE(copied.failed) << copied.text;

  EXPECT_EQ(replies_of(target.udl_path(), calls), before);
  EXPECT_EQ(replies_of(source.udl_path(), calls), before);  // the source is left as it was
  EXPECT_EQ(row_counts(target), row_counts(source));

  // The same additions on both give the same IDs: the next after the largest ever handed out,
  // also where the last test and the last question were deleted.
  auto on_source = source.make_database(), on_target = target.make_database();
  for (auto* db : {on_source.get(), on_target.get()}) {
    std::string folder = "quiz9";
    const std::int32_t test = db->AddTest("after", true, false, folder, 0, false, "web1");
    EXPECT_EQ(test, site.tests.back() + 1) << db->ErrorMessage();
    Variant ids = db->AddQuestion("web1", "quiz9", "n1.htm", 2, 1);
    ASSERT_TRUE(ids.is_array()) << db->ErrorMessage();
    EXPECT_EQ(db->AddUser("carol", "pw", "web1"), "True") << db->ErrorMessage();
    EXPECT_TRUE(db->AssignTestsToUsers(std::to_string(test), "1, 2")) << db->ErrorMessage();
  }
  std::vector<json> after_calls = calls;
  for (const char* member : {"GetTests", "GetUsers"}) after_calls.push_back({{"member", member}, {"args", {"web1"}}});
  after_calls.push_back({{"member", "GetAnswersForTest"}, {"args", {site.tests.back() + 1}}});
  EXPECT_EQ(replies_of(target.udl_path(), after_calls), replies_of(source.udl_path(), after_calls));
  EXPECT_EQ(target.scalar("SELECT MAX(ID) FROM Users"), source.scalar("SELECT MAX(ID) FROM Users"));
}

// A target that holds any quiz row is refused, and left exactly as it was, unless --force
// replaces its rows.
TEST_P(MigrateSite, ANonEmptyTargetIsRefusedUnlessForced) {
  QuizDatabase source(GetParam().from), target(GetParam().to);
  if (source.skipped() || target.skipped()) return;
  fill_site(source);
  ASSERT_FALSE(HasFailure());
  target.exec("INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID) VALUES (7, 7, 7, 0)");
  auto refused_counts = row_counts(target);

  Outcome refused = migrate(source, target);
  ASSERT_TRUE(refused.failed);
  EXPECT_EQ(refused.kind, MigrateFailure::TargetNotEmpty) << refused.text;
  EXPECT_NE(refused.text.find("UserQuestion"), std::string::npos) << refused.text;
  EXPECT_EQ(row_counts(target), refused_counts);

  Outcome forced = migrate(source, target, true);
  ASSERT_FALSE(forced.failed) << forced.text;
  EXPECT_EQ(row_counts(target), row_counts(source));
  EXPECT_EQ(target.count("UserQuestion WHERE UserID = 7"), 0);
}

// While the copy runs, the site goes on writing: the writer is not held up, and what it wrote
// after the copy began is not in the copy, which is the state of one moment.
TEST_P(MigrateSite, WritesDuringTheCopyAreNotInItAndAreNotHeldUp) {
  QuizDatabase source(GetParam().from), target(GetParam().to);
  if (source.skipped() || target.skipped()) return;
  fill_site(source);
  ASSERT_FALSE(HasFailure());
  const auto counts = row_counts(source);
  auto writer = source.make_database();
  std::map<std::pair<std::string, tools::MigratePhase>, long long> seen;
  std::string late_write;

  Outcome copied = migrate(source, target, false, [&](const std::string& table, tools::MigratePhase phase,
                                                      long long done, long long total) {
    auto& last = seen[{table, phase}];
    EXPECT_GE(done, last) << table;
    EXPECT_EQ(total, counts.at(table)) << table;
    last = done;
    if (table == "Tests" && phase == tools::MigratePhase::Copy && done == total && late_write.empty()) {
      late_write = writer->AddUser("late", "pw", "web1");
      std::string folder = "late";
      writer->AddTest("late", true, true, folder, 0, false, "web1");
    }
  });
  ASSERT_FALSE(copied.failed) << copied.text;
  EXPECT_EQ(late_write, "True") << writer->ErrorMessage();
  EXPECT_EQ(source.count("Users"), counts.at("Users") + 1);
  EXPECT_EQ(row_counts(target), counts);
  EXPECT_EQ(target.count("Users WHERE Login = 'late'"), 0);
  for (const auto& t : tools::quiz_tables()) {
    EXPECT_EQ((seen[{t.name, tools::MigratePhase::Copy}]), counts.at(t.name)) << t.name;
    EXPECT_EQ((seen[{t.name, tools::MigratePhase::Check}]), counts.at(t.name)) << t.name;
  }
}

// Rows arranged so the copy fills its batches exactly, overflows them by one, ends a streamed
// read on a full batch, and flushes early on long texts; the copy must equal the source row for
// row (repeated rows of a table without a key included).
TEST_P(MigrateSite, CopiesRowForRowAcrossBatchBoundaries) {
  QuizDatabase source(GetParam().from), target(GetParam().to);
  if (source.skipped() || target.skipped()) return;
  auto insert_rows = [&](const std::string& head, int rows, auto row_text) {
    for (int first = 0; first < rows; first += 500) {
      std::string sql = head + " VALUES ";
      for (int r = first; r < std::min(rows, first + 500); ++r) sql += (r > first ? ", " : "") + row_text(r);
      source.exec(sql);
    }
  };
  auto text = [](int n) { return std::to_string(n); };
  insert_rows("INSERT INTO Tests (Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder, Web)", 248,
              [&](int r) { return "('t" + text(r) + "', " + (r % 2 ? "true" : "false") + ", false, 'f', " + text(r % 7) +
                                  ", true, 'web1')"; });
  insert_rows("INSERT INTO Answers (QuestionID, Correct)", 4000,
              [&](int r) { return "(" + text(r / 4) + ", " + (r % 4 == 1 ? "true" : "false") + ")"; });
  insert_rows("INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID)", 4001,
              [&](int r) { return "(" + text(r % 50) + ", 1, " + text(r % 7) + ", " + text(r % 3) + ")"; });
  insert_rows("INSERT INTO UserTest (UserID, TestID, Score, DateTaken)", 300, [&](int r) {
    return "(" + text(r) + ", 1, " + text(r % 101) + ", " + (r % 3 ? "'2026-12-15 23:40:" + text(10 + r % 50) + "'" : "NULL") + ")";
  });
  for (char c : std::string("abc"))
    source.exec("INSERT INTO Users (Login, Password, Web) VALUES (?, ?, 'web1')",
                {Variant::text(std::string(600 * 1024, c)), Variant::text(hostile_text())});

  const Outcome copied = migrate(source, target);
  ASSERT_FALSE(copied.failed) << copied.text;
  for (const auto& table : tools::quiz_tables()) {
    std::string sql = "SELECT * FROM " + std::string(table.name) + " ORDER BY ";
    for (std::size_t i = 0; i < table.columns.size(); ++i) sql += (i ? ", " : "") + std::string(table.columns[i].name);
    const auto copied_rows = target.rows(sql), source_rows = source.rows(sql);
    EXPECT_EQ(copied_rows.size(), source_rows.size()) << table.name;
    EXPECT_TRUE(copied_rows == source_rows) << table.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, MigrateSite, testing::ValuesIn(every_direction),
                         [](const auto& info) { return direction_name(info.param); });

// Values another tool may have stored in an embedded database: those the target engine can
// hold exactly are copied byte for byte; those it cannot stop the copy, naming the row and the
// column, and the target keeps nothing of it (tables copied before the bad row included).
struct StoredValueCase {
  const char* name;
  const char* insert;  // on the SQLite source, after one ordinary test
  const char* column;
  bool fits_sqlite, fits_postgres;
};

const StoredValueCase stored_values[] = {
    {"NulInsideText", "INSERT INTO Users (Login, Password, Web) VALUES ('a' || char(0) || 'b', 'p', 'web1')", "Login",
     true, false},
    {"BytesThatAreNotUtf8", "INSERT INTO Users (Login, Password, Web) VALUES (CAST(X'61FF62' AS TEXT), 'p', 'web1')",
     "Login", true, false},
    {"SurrogateInUtf8", "INSERT INTO Users (Login, Password, Web) VALUES (CAST(X'EDA080' AS TEXT), 'p', 'web1')",
     "Login", true, false},
    {"IdBeyond32Bits", "INSERT INTO Answers (ID, QuestionID, Correct) VALUES (3000000000, 1, -1)", "ID", false, false},
    {"ScoreBeyond16Bits", "INSERT INTO UserTest (UserID, TestID, Score) VALUES (1, 1, 40000)", "Score", false, false},
    {"WordsInADateColumn", "INSERT INTO UserTest (UserID, TestID, DateTaken) VALUES (1, 1, 'yesterday')", "DateTaken",
     false, false},
    {"WordsInAnIdColumn", "INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID) VALUES (1, 1, 'abc', 0)",
     "QuestionID", false, false},
    {"FractionInAnIdColumn", "INSERT INTO Questions (TestID, FileName) VALUES (1.5, 'q.htm')", "TestID", false, false},
};

void PrintTo(const StoredValueCase& c, std::ostream* os) { *os << c.name; }

class MigrateStoredValue : public testing::TestWithParam<std::tuple<StoredValueCase, Engine>> {};

TEST_P(MigrateStoredValue, IsCopiedExactlyOrStopsTheCopyWhole) {
  const auto& [c, engine] = GetParam();
  QuizDatabase source(Engine::SQLite), target(engine);
  if (target.skipped()) return;
  source.exec("INSERT INTO Tests (Name, Web) VALUES ('kept', 'web1')");
  source.exec(c.insert);
  const bool fits = engine == Engine::SQLite ? c.fits_sqlite : c.fits_postgres;

  Outcome outcome = migrate(source, target);
  if (fits) {
    ASSERT_FALSE(outcome.failed) << outcome.text;
    EXPECT_EQ(target.rows("SELECT hex(Login) FROM Users"), source.rows("SELECT hex(Login) FROM Users"));
    return;
  }
  ASSERT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.kind, MigrateFailure::UnfitValue) << outcome.text;
  EXPECT_NE(outcome.text.find(std::string("column ") + c.column), std::string::npos) << outcome.text;
  for (const auto& [table, rows] : row_counts(target)) EXPECT_EQ(rows, 0) << table;
}

INSTANTIATE_TEST_SUITE_P(Cases, MigrateStoredValue,
                         testing::Combine(testing::ValuesIn(stored_values),
                                          testing::Values(Engine::SQLite, Engine::PostgreSQL)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "To" + engine_name(std::get<1>(info.param));
                         });

// A target whose engine gives back something other than what was written (here a trigger
// changes or drops rows) fails the read-back check, and the copy is rolled back.
struct ReadBackCase {
  const char* name;
  Engine engine;
  std::vector<const char*> setup;  // on the target
  const char* table;
};

const ReadBackCase read_back_cases[] = {
    {"ChangedTextOnSQLite", Engine::SQLite,
     {"CREATE TRIGGER mangle AFTER INSERT ON Users BEGIN UPDATE Users SET Login = Login || '!' WHERE ID = NEW.ID; END"},
     "Users"},
    {"DroppedRowOnSQLite", Engine::SQLite,
     {"CREATE TRIGGER drop_one AFTER INSERT ON Answers WHEN NEW.ID = 2 BEGIN DELETE FROM Answers WHERE ID = 2; END"},
     "Answers"},
    {"ChangedFlagOnPostgreSQL", Engine::PostgreSQL,
     {"CREATE FUNCTION flip() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN NEW.correct := NOT NEW.correct; "
      "RETURN NEW; END $$",
      "CREATE TRIGGER flip BEFORE INSERT ON Answers FOR EACH ROW EXECUTE FUNCTION flip()"},
     "Answers"},
    {"ShiftedDateOnPostgreSQL", Engine::PostgreSQL,
     {"CREATE FUNCTION shift() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN NEW.datetaken := NEW.datetaken + "
      "interval '1 second'; RETURN NEW; END $$",
      "CREATE TRIGGER shift BEFORE INSERT ON UserTest FOR EACH ROW EXECUTE FUNCTION shift()"},
     "UserTest"},
};

void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.name; }

class MigrateReadBack : public testing::TestWithParam<ReadBackCase> {};

TEST_P(MigrateReadBack, ACopyThatReadsBackDifferentlyIsRolledBack) {
  QuizDatabase source(Engine::SQLite), target(GetParam().engine);
  if (target.skipped()) return;
  fill_site(source);
  ASSERT_FALSE(HasFailure());
  for (const char* statement : GetParam().setup) target.exec(statement);

  Outcome outcome = migrate(source, target);
  ASSERT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.kind, MigrateFailure::Mismatch) << outcome.text;
  EXPECT_EQ(outcome.text.rfind(GetParam().table, 0), 0u) << outcome.text;
  for (const auto& [table, rows] : row_counts(target)) EXPECT_EQ(rows, 0) << table;
}

INSTANTIATE_TEST_SUITE_P(Cases, MigrateReadBack, testing::ValuesIn(read_back_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Refusals before anything is written: a database copied onto itself (however its data-link
// files spell it), a side without the quiz tables, a table with a column the copy would lose.
class MigrateOntoItself : public testing::TestWithParam<Engine> {};

TEST_P(MigrateOntoItself, IsRefusedHoweverTheDataLinkFileSpellsIt) {
  const Engine engine = GetParam();
  QuizDatabase site(engine);
  if (site.skipped()) return;
  site.exec("INSERT INTO Tests (Name, Web) VALUES ('kept', 'web1')");
  const std::string other = site.folder().file("Other.udl");
  std::string init = data::read_udl_file(site.udl_path());
  // The same database, written differently: a path through the folder, or one more setting.
  init = engine == Engine::SQLite ? "Provider=SQLite;Data Source=./quiz.db"
                                  : init.substr(0, init.size() - 1) + " application_name=other\"";
  data::write_udl_file(other, init);
  try {
    tools::migrate_quiz_database({site.udl_path(), other, true});
    ADD_FAILURE() << "copied a database onto itself";
  } catch (const MigrateError& e) {
    EXPECT_EQ(e.kind(), MigrateFailure::SameDatabase) << e.description();
  }
  EXPECT_EQ(site.count("Tests"), 1);
}

KELVO_ON_EVERY_ENGINE(MigrateOntoItself);

TEST(MigrateRefusal, MissingTablesAndUnknownColumns) {
  struct Case {
    const char* name;
    const char* on_source;
    const char* on_target;
    MigrateFailure kind;
  };
  const Case cases[] = {
      {"TargetWithoutTheTable", nullptr, "DROP TABLE UserQuestion", MigrateFailure::MissingTables},
      {"SourceWithoutTheTable", "DROP TABLE Answers", nullptr, MigrateFailure::MissingTables},
      {"SourceWithAColumnOfItsOwn", "ALTER TABLE Users ADD COLUMN Email TEXT", nullptr, MigrateFailure::ColumnsDiffer},
      {"TargetWithoutAColumn", nullptr, "ALTER TABLE Tests DROP COLUMN RandomOrder", MigrateFailure::ColumnsDiffer},
      {"ColumnNamedToRecolourATerminal", "ALTER TABLE Answers ADD COLUMN \"x\x1b[31m\" TEXT", nullptr,
       MigrateFailure::ColumnsDiffer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuizDatabase source, target;
    source.exec("INSERT INTO Tests (Name, Web) VALUES ('kept', 'web1')");
    if (c.on_source) source.exec(c.on_source);
    if (c.on_target) target.exec(c.on_target);
    Outcome outcome = migrate(source, target, true);
    ASSERT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.kind, c.kind) << outcome.text;
    EXPECT_TRUE(std::none_of(outcome.text.begin(), outcome.text.end(),
                             [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }))
        << outcome.text;
    EXPECT_EQ(target.count("Tests"), 0);
  }
}

// The command as a user runs it: exit status and what it prints.
// A stop asked for in the middle of the copy (as SIGINT or SIGTERM ask it) leaves the target as
// it was, the rows it held before a --force copy included.
TEST(MigrateInterrupted, TheTargetKeepsWhatItHeld) {
  QuizDatabase source, target;
  fill_site(source);
  std::string folder = "kept";
  target.make_database()->AddTest("kept", true, false, folder, 0, false, "web1");
  ASSERT_FALSE(HasFailure());
  const auto before = row_counts(target);
  volatile std::sig_atomic_t stop = 0;
  tools::MigrateOptions options{source.udl_path(), target.udl_path(), true, &stop};
  int reports = 0;
  try {
    tools::migrate_quiz_database(options, [&](const std::string& table, tools::MigratePhase, long long, long long) {
      ++reports;
      if (table == "Users") stop = SIGINT;
    });
    FAIL() << "the copy was not stopped";
  } catch (const MigrateError& e) {
    EXPECT_EQ(e.kind(), MigrateFailure::Interrupted);
  }
  EXPECT_GT(reports, 0);
  EXPECT_EQ(row_counts(target), before);
  EXPECT_EQ(automation::to_text(target.scalar("SELECT Name FROM Tests")), "kept");
}

// Whether the process has a handler of its own for `signal` (from /proc/PID/status).
bool catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

// The kelvo program stopped by a signal in the middle of a copy says so, and that the target
// is as it was.
TEST(MigrateInterrupted, TheProgramSaysNothingWasCopied) {
  QuizDatabase source, target;
  source.exec("BEGIN");
  for (int first = 0; first < 150000; first += 1000) {
    std::string sql = "INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID) VALUES ";
    for (int r = first; r < first + 1000; ++r)
      sql += (r > first ? ", " : "") + std::string("(") + std::to_string(r) + ", 1, 2, 3)";
    source.exec(sql);
  }
  source.exec("COMMIT");
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    const std::string err_file = target.folder().file("migrate-err.txt");
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {KELVO_PROGRAM, "migrate", "--from", source.udl_path(), "--to", target.udl_path()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, KELVO_PROGRAM, &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!catches(child, sig) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string err = read_whole_file(err_file);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself; " << err;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig) << err;
    EXPECT_NE(err.find("nothing was copied: the target " + target.udl_path() + " is as it was"), std::string::npos)
        << err;
    EXPECT_EQ(target.count("UserQuestion"), 0);
  }
}

TEST(MigrateCommand, PrintsWhatItCopiedAndRefusesASecondCopy) {
  QuizDatabase source, target;
  fill_site(source);
  ASSERT_FALSE(HasFailure());
  ProgramRun first = run_kelvo(source.folder(), {"migrate", "--from", source.udl_path(), "--to", target.udl_path()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");  // not a terminal: no progress line
  // One line per table: its rows, checksum and, for numbered tables, the next ID.
  EXPECT_TRUE(std::regex_search(first.out, std::regex("\\n  Tests +4 rows  checksum [0-9a-f]{16}  next ID 6\\n")))
      << first.out;
  EXPECT_TRUE(std::regex_search(first.out, std::regex("\\n  Users +4 rows  checksum [0-9a-f]{16}  next ID 5\\n")))
      << first.out;

  ProgramRun second = run_kelvo(source.folder(), {"migrate", "--from", source.udl_path(), "--to", target.udl_path()});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("--force"), std::string::npos) << second.err;

  ProgramRun missing = run_kelvo(source.folder(), {"migrate", "--from", source.udl_path()});
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("--to"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace kelvo::test
