// The administrator's commands over real sites: kelvo link (a second data-link file for a site,
// which changes nothing in it), kelvo check (what a data-link file leads to, and what a server
// said when it did not let the login in), and the question kelvo init --force asks first.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/data/backup.h"
#include "platform/data/pool.h"
#include "platform/data/udl.h"
#include "tests/tool/site_support.h"
#include "tools/kelvo/site_commands.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

// Runs the built kelvo program as a child process and judges it by its exit status, its two output
// streams, and the files and tables it leaves behind. SQLite tests take a QuizDatabase, mostly
// filled by fill_site, and compare row counts, replies or file text taken before and after a
// command. The PostgresLogin tests first make a login role on the server named by KELVO_TEST_PG
// and reach it through data-link files built from conninfo. The question asked before a site is
// replaced is also tested in process, with string streams in place of a keyboard.
const char* const role_password = "Kv7-link-s3cret";

// Puts together by hand what is needed to find the database of a data-link file: the raw string,
// the properties parsed from it, and the file's own folder as base folder.
data::ConnectionTarget target_of_file(const std::string& udl) {
  data::ConnectionTarget target;
  target.init_string = data::read_udl_file(udl);
  target.properties = data::parse_init_string(target.init_string);
  target.base_folder = data::parent_folder(udl);
  return target;
}

// "5 tests, 4 users and 5 attempts", counted straight from the tables.
std::string counted_summary(QuizDatabase& site) {
  // Only a count of 1 goes without the plural: 0 gives "0 tests", 1 gives "1 test". The tests
  // search for the whole phrase, so this wording has to stay in step with the program's.
  auto n = [&](const char* table, const char* word) {
    const long long rows = site.count(table);
    return std::to_string(rows) + " " + word + (rows == 1 ? "" : "s");
  };
  return n("Tests", "test") + ", " + n("Users", "user") + " and " + n("UserTest", "attempt");
}

// The order is fixed, and the init test relies on Tests being at index 0. These are counts only;
// the link test compares the replies of both files as well, to see the contents.
std::vector<long long> all_counts(QuizDatabase& site) {
  std::vector<long long> counts;
  for (const char* t : {"Tests", "Questions", "Answers", "Users", "UserTest", "UserQuestion"})
    counts.push_back(site.count(t));
  return counts;
}

// The mask drops the file type and keeps the permission bits. A path that cannot be read gives 0,
// which never equals 0600, so a missing file fails the comparison too.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// A port of 127.0.0.1 where nothing listens, as after the server there stopped.
int closed_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port stays 0 and bind lets the kernel choose a free one; getsockname then reads
  // back which it was. The socket is closed without ever listening.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(s);
  // The port comes back in network byte order, while a connection string needs the plain number.
  return ntohs(address.sin_port);
}

TEST(KelvoLink, WritesASecondDataLinkFileForTheSameSiteAndChangesNothingInIt) {
  QuizDatabase site;
  const FilledSite filled = fill_site(site);
  // A failed ASSERT inside fill_site's helpers only leaves that helper, so the test has to stop
  // here itself rather than go on with a half-filled site.
  ASSERT_FALSE(HasFailure());
  const std::vector<long long> before = all_counts(site);
  // Taken from the site's own data-link file, so the new file leads to the same database although
  // it lies in another folder.
  const std::string database = data::sqlite_database_path(target_of_file(site.udl_path()));
  TempFolder other;
  const std::string udl = other.file("Kelvo.udl");

  ProgramRun linked = run_kelvo(other, {"link", "--udl", udl, "--provider", "sqlite", "--data-source", database});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_NE(linked.out.find(counted_summary(site)), std::string::npos) << linked.out;
  EXPECT_EQ(all_counts(site), before);
  // One list of calls, built from the IDs fill_site handed out, goes through each file. replies_of
  // swaps the file's path for a placeholder, so error texts that carry it still compare equal.
  const std::vector<json> calls = reading_requests(filled);
  EXPECT_EQ(replies_of(udl, calls), replies_of(site.udl_path(), calls));

  // A second link never replaces the file.
  const std::string written = read_whole_file(udl);
  // The data source differs on purpose: had the file been written again, its text would change.
  ProgramRun again = run_kelvo(other, {"link", "--udl", udl, "--provider", "sqlite", "--data-source", "elsewhere.db"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(read_whole_file(udl), written);
}

TEST(KelvoLink, ADatabaseThatIsNotASiteIsRefusedAndNothingIsWrittenOrMade) {
  TempFolder folder;
  // A database with a table of its own and none of the quiz's.
  const std::string foreign = folder.file("other.db");
  {
    data::ConnectionTarget target;
    target.init_string = "Provider=SQLite;Data Source=\"" + foreign + "\"";
    target.properties = data::parse_init_string(target.init_string);
    // other.db does not exist yet, so opening it must be allowed to make it. The session is a
    // temporary and ends with its statement, before kelvo opens the file.
    target.create_if_missing = true;
    data::open_session(target)->execute("CREATE TABLE Notes (ID INTEGER)", {});
  }
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  };
  // Exit status 2 is for a provider name the command does not know; a database that is missing,
  // foreign or out of reach gives 1. The foreign database lacks all six tables, so the message
  // must list them all in this order.
  const Case cases[] = {
      {"no_such_file", {"--provider", "sqlite", "--data-source", folder.file("absent.db")}, 1, "Nothing was written"},
      {"no_quiz_tables", {"--provider", "sqlite", "--data-source", foreign}, 1,
       "lacks the quiz table(s) Tests, Questions, Answers, Users, UserTest, UserQuestion"},
      {"unknown_provider", {"--provider", "oracle", "--data-source", foreign}, 2, "unknown provider"},
      {"nothing_listens",
       {"--provider", "postgres", "--data-source", "host=127.0.0.1 port=" + std::to_string(closed_port()) + " dbname=quiz"},
       1, "no connection could be made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file name for each case, so that a file written by one case cannot be mistaken for
    // another's.
    const std::string udl = folder.file(std::string(c.name) + ".udl");
    std::vector<std::string> args = {"link", "--udl", udl};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramRun run = run_kelvo(folder, args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(udl));
  }
  // A plain SQLite open creates a missing file, so a refusal could still leave an empty database
  // behind.
  EXPECT_FALSE(fs::exists(folder.file("absent.db")));
  data::ConnectionTarget target;
  target.init_string = "Provider=SQLite;Data Source=\"" + foreign + "\"";
  target.properties = data::parse_init_string(target.init_string);
  auto session = data::open_session(target);
  // Notes has no AUTOINCREMENT column, so SQLite adds no table of its own and the untouched
  // database counts exactly 1.
  auto cursor = session->query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'", {});
  ASSERT_TRUE(cursor->next());
  EXPECT_EQ(automation::to_i4(cursor->value(0)), 1) << "a table was made";
}

// One row of the table below. The name also becomes the end of the test's name, so it must be
// unique and made of letters, digits and underscores.
struct CheckCase {
  const char* name;
  std::function<std::string(const TempFolder&, QuizDatabase&)> arrange;  // gives the data-link file to check
  const char* says;
};

class KelvoCheckRefuses : public testing::TestWithParam<CheckCase> {};

// The site and the folder are made in the body, so what one arrange function drops or writes
// cannot reach the next case.
TEST_P(KelvoCheckRefuses, WithExitStatusOneAndOneSentence) {
  QuizDatabase site;
  TempFolder folder;
  const std::string udl = GetParam().arrange(folder, site);
  ProgramRun run = run_kelvo(folder, {"check", "--udl", udl});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  // rfind from position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(run.err.rfind("kelvo check: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
  // Exactly one newline means one line of error text.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, KelvoCheckRefuses,
    testing::Values(
        CheckCase{"no_data_link_file", [](const TempFolder& f, QuizDatabase&) { return f.file("absent.udl"); },
                  "absent.udl"},
        CheckCase{"database_file_gone",
                  [](const TempFolder& f, QuizDatabase&) {
                    // The relative name points to a file that is never made.
                    const std::string udl = f.file("Gone.udl");
                    data::write_udl_file(udl, "Provider=SQLite;Data Source=gone.db");
                    return udl;
                  },
                  "gone.db"},
        CheckCase{"a_quiz_table_missing",
                  [](const TempFolder&, QuizDatabase& site) {
                    // The expected text has its full stop right after UserQuestion, so it matches
                    // only if no further table is listed as missing.
                    site.exec("DROP TABLE UserQuestion");
                    return site.udl_path();
                  },
                  "lacks the quiz table(s) UserQuestion."},
        CheckCase{"password_readable_by_others",
                  [](const TempFolder& f, QuizDatabase&) {
                    const std::string udl = f.file("Exposed.udl");
                    data::write_udl_file(udl, "Provider=PostgreSQL;Data Source=\"host=127.0.0.1 password=x\"");
                    // The read bits are added after writing, so the case does not depend on the
                    // mode the file was created with.
                    fs::permissions(udl, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
                    return udl;
                  },
                  "chmod 600 '"},
        CheckCase{"server_not_running",
                  [](const TempFolder& f, QuizDatabase&) {
                    const std::string udl = f.file("Down.udl");
                    // The port is picked when the test runs, not when the table of cases is built
                    // at program start, which leaves less time for something else to take it.
                    data::write_udl_file(udl, "Provider=PostgreSQL;Data Source=\"host=127.0.0.1 port=" +
                                                  std::to_string(closed_port()) + " dbname=quiz\"");
                    return udl;
                  },
                  "no connection could be made"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KelvoCheck, CountsTestsUsersAndAttempts) {
  QuizDatabase site;
  fill_site(site);
  ASSERT_FALSE(HasFailure());
  TempFolder folder;
  ProgramRun run = run_kelvo(folder, {"check", "--udl", site.udl_path()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("six quiz tables hold " + counted_summary(site) + "."), std::string::npos) << run.out;
}

// A role that logs in with its password over TCP (the throwaway server's pg_hba asks every
// role but the superuser for one), owning a filled site's tables.
class PostgresLogin : public testing::Test {
 protected:
  void SetUp() override {
    site_ = std::make_unique<QuizDatabase>(Engine::PostgreSQL);
    // Must come before getenv is used: a std::string built from a null pointer is undefined. After
    // this return address_ and database_ stay empty, which is why each test asks skipped() first.
    if (site_->skipped()) return;
    fill_site(*site_);
    const std::string server = std::getenv("KELVO_TEST_PG");
    // Keeps what stands before the user: "host=h port=5 user=u" gives "host=h port=5". Without "
    // user=" find returns npos and the whole string is kept. conninfo then adds its own user and
    // database.
    address_ = server.substr(0, server.find(" user="));
    database_ = automation::to_text(site_->scalar("SELECT current_database()"));
    // Roles belong to the whole server, not to one database, so one left by an earlier process
    // with the same ID would make CREATE ROLE fail.
    site_->exec("DROP ROLE IF EXISTS " + role());
    site_->exec("CREATE ROLE " + role() + " LOGIN PASSWORD '" + role_password + "'");
    // This form of GRANT covers only tables that exist at this moment, so it has to follow the
    // filling of the site. Sequences need a grant of their own.
    site_->exec("GRANT ALL ON ALL TABLES IN SCHEMA public TO " + role());
    site_->exec("GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO " + role());
  }
  // A session on the test server's maintenance database, as its superuser.
  static std::unique_ptr<data::Session> admin() {
    data::ConnectionTarget target;
    target.init_string = std::string("Provider=PostgreSQL;Data Source=\"") + std::getenv("KELVO_TEST_PG") + "\"";
    target.properties = data::parse_init_string(target.init_string);
    return data::open_session(target);
  }
  // The order matters. PostgreSQL refuses to drop a role while privileges in a database still
  // refer to it, so pooled sessions and the site are let go before DROP ROLE. PGPASSFILE is
  // cleared first because the environment is shared by the whole process and inherited by each
  // child.
  void TearDown() override {
    ::unsetenv("PGPASSFILE");
    if (!site_ || site_->skipped()) return;
    data::SessionPool::instance().clear();
    site_.reset();
    admin()->execute("DROP ROLE IF EXISTS " + role(), {});
  }
  bool skipped() const { return site_->skipped(); }
  // The process ID keeps test runs that share one server from dropping each other's role.
  static std::string role() { return "kelvo_link_" + std::to_string(::getpid()); }
  // The role's connection string, without a password unless one is given.
  std::string conninfo(const std::string& password = "") const {
    // Without a password the keyword is left out altogether, so libpq goes on to PGPASSWORD and
    // then the password file. Values are not quoted, so a password passed here must hold no space,
    // quote or backslash.
    return address_ + " user=" + role() + " dbname=" + database_ + (password.empty() ? "" : " password=" + password);
  }
  // A password file with one line for this server and role, with the given mode.
  std::string password_file(const TempFolder& folder, const std::string& password, mode_t mode) const {
    const std::string path = folder.file("pgpass");
    // The fields are host, port, database, user and password, with * matching anything. The stream
    // is a temporary, so the line is flushed and the file closed before chmod. Opening truncates,
    // so each call replaces the line of the call before.
    std::ofstream(path) << "*:*:*:" << role() << ":" << password << "\n";
    ::chmod(path.c_str(), mode);
    return path;
  }
  // Held by pointer so that TearDown can destroy the site before it drops the role.
  std::unique_ptr<QuizDatabase> site_;
  std::string address_, database_;
};

TEST_F(PostgresLogin, LinkWithAnInlinePasswordWritesAnOwnerOnlyFileThatChecks) {
  if (skipped()) return;
  TempFolder folder;
  const std::string udl = folder.file("Kelvo.udl");
  const std::vector<long long> before = all_counts(*site_);
  ProgramRun linked = run_kelvo(folder, {"link", "--udl", udl, "--provider", "postgres", "--data-source",
                                         conninfo(role_password)});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  // The file now holds the password, so nobody but the owner may read it.
  EXPECT_EQ(mode_of(udl), 0600u);
  EXPECT_EQ((linked.out + linked.err).find(role_password), std::string::npos);
  EXPECT_EQ(all_counts(*site_), before);
  // check turns down a password in a file others can read, so success here also shows that it
  // accepts the mode link chose.
  ProgramRun checked = run_kelvo(folder, {"check", "--udl", udl});
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_NE(checked.out.find(counted_summary(*site_)), std::string::npos) << checked.out;
}

TEST_F(PostgresLogin, CheckSaysWhatTheServerSaidAboutThePassword) {
  if (skipped()) return;
  TempFolder folder;
  // file must be the path password_file writes to, since the expected messages quote it.
  const std::string wrong = "Wrong-pw-77", file = folder.file("pgpass"), absent = folder.file("no-such-pgpass");
  struct Case {
    const char* name;
    const char* file_password;  // the password file's password, or none: no file
    mode_t file_mode;
    std::string inline_password;
    int exit_code;
    std::string says;
  };
  // With mode 0644 the password itself is right, but libpq ignores a password file that group or
  // others can access. PGPASSWORD must not be set when these run, as libpq takes it before the
  // file. The two wrong passwords differ only in their source, and the message has to name the
  // right one.
  const Case cases[] = {
      {"right_password_in_the_file", role_password, 0600, "", 0, "six quiz tables hold"},
      {"wrong_password_in_the_file", wrong.c_str(), 0600, "", 1,
       "the server refused the password from the password file " + file + " (SQLSTATE 28P01)"},
      {"file_others_can_read", role_password, 0644, "", 1,
       "the password file " + file + " is missing, has no line for this server"},
      {"no_password_file", nullptr, 0, "", 1,
       "none was found: the data-link file's connection string gives none, PGPASSWORD is not set, and the password "
       "file " + absent + " is missing"},
      {"wrong_inline_password", nullptr, 0, wrong, 1,
       "the server refused the password of the data-link file's connection string or PGPASSWORD (SQLSTATE 28P01)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("PGPASSFILE", c.file_password ? password_file(folder, c.file_password, c.file_mode).c_str() : absent.c_str(), 1);
    const std::string udl = folder.file(std::string(c.name) + ".udl");
    data::write_udl_file(udl, "Provider=PostgreSQL;Data Source=\"" + conninfo(c.inline_password) + "\"");
    ProgramRun run = run_kelvo(folder, {"check", "--udl", udl});
    // Success speaks on one stream and refusals on the other; joined, one search covers the
    // expected text and any password that slipped out.
    const std::string said = run.out + run.err;
    EXPECT_EQ(run.exit_code, c.exit_code) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    // Searched for in every case, also where that password was not used.
    EXPECT_EQ(said.find(wrong), std::string::npos) << said;
    EXPECT_EQ(said.find(role_password), std::string::npos) << said;
  }
}

TEST_F(PostgresLogin, BackupRunsPgDumpIntoAnOwnerOnlyDumpThatRestoresAndKeepsNoFailedOne) {
  if (skipped()) return;
  // The shell returns 0 only if both programs are found.
  if (std::system("command -v pg_dump >/dev/null && command -v pg_restore >/dev/null") != 0)
    GTEST_SKIP() << "pg_dump and pg_restore are not installed (Debian package postgresql-client)";
  TempFolder folder;
  ::setenv("PGPASSFILE", folder.file("none").c_str(), 1);  // the data-link file's password only
  const std::string udl = folder.file("Kelvo.udl"), dump = folder.file("site.dump");
  data::write_udl_file(udl, "Provider=PostgreSQL;Data Source=\"" + conninfo(role_password) + "\"");
  ProgramRun made = run_kelvo(folder, {"backup", "--udl", udl, "--to", dump});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The dump holds the site's users and attempts, so it gets the same mode as a data-link file
  // with a password.
  EXPECT_EQ(mode_of(dump), 0600u);
  EXPECT_EQ((made.out + made.err).find(role_password), std::string::npos);

  const std::string restored = "kelvo_restored_" + std::to_string(::getpid());
  // template1 may hold local additions that would clash with the restored objects; template0 holds
  // none.
  admin()->execute("CREATE DATABASE " + restored + " TEMPLATE template0", {});
  // When a keyword is repeated in a connection string, libpq takes the last one, so this dbname
  // wins over one already in KELVO_TEST_PG.
  const std::string restored_source = std::string(std::getenv("KELVO_TEST_PG")) + " dbname=" + restored;
  // With --no-owner the restored tables belong to the user who connects, not to the owner recorded
  // in the dump.
  EXPECT_EQ(std::system(("pg_restore --no-owner --dbname='" + restored_source + "' '" + dump + "'").c_str()), 0);
  const std::string restored_udl = folder.file("Restored.udl");
  data::write_udl_file(restored_udl, "Provider=PostgreSQL;Data Source=\"" + restored_source + "\"");
  ProgramRun checked = run_kelvo(folder, {"check", "--udl", restored_udl});
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_NE(checked.out.find(counted_summary(*site_)), std::string::npos) << checked.out;
  // PostgreSQL will not drop a database with open sessions: idle ones of this process are released
  // first, and FORCE ends those that remain.
  data::SessionPool::instance().clear();
  admin()->execute("DROP DATABASE " + restored + " WITH (FORCE)", {});

  // A password the server refuses: pg_dump fails and nothing of its file is left.
  const std::string wrong_udl = folder.file("Wrong.udl");
  data::write_udl_file(wrong_udl, "Provider=PostgreSQL;Data Source=\"" + conninfo("Wrong-pw-77") + "\"");
  ProgramRun refused = run_kelvo(folder, {"backup", "--udl", wrong_udl, "--to", folder.file("wrong.dump")});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("no dump was kept"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("Wrong-pw-77"), std::string::npos) << refused.err;
  // Matching the start of the name also catches a leftover under a longer name, such as
  // wrong.dump.tmp.
  for (const auto& entry : fs::directory_iterator(folder.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("wrong.dump")) << entry.path();
}

// ---- kelvo init --force on a site that holds rows ----

TEST(KelvoInitForce, WithoutATerminalOrYesItDeletesNothingAndSaysWhatItWouldDelete) {
  QuizDatabase site;
  fill_site(site);
  ASSERT_FALSE(HasFailure());
  const std::vector<long long> before = all_counts(site);
  TempFolder folder;
  // run_kelvo ties the child's input to /dev/null, so there is no terminal to ask on.
  ProgramRun refused = run_kelvo(folder, {"init", "--udl", site.udl_path(), "--force"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("deletes every row"), std::string::npos) << refused.err;
  // before[0] is the number of Tests rows, by the order in all_counts.
  EXPECT_NE(refused.err.find(std::to_string(before[0]) + " Tests"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;
  EXPECT_EQ(all_counts(site), before);

  ProgramRun confirmed = run_kelvo(folder, {"init", "--udl", site.udl_path(), "--force", "--yes"});
  EXPECT_EQ(confirmed.exit_code, 0) << confirmed.err;
  // The counts can be read, so the six tables are there again, now empty.
  EXPECT_EQ(all_counts(site), std::vector<long long>(6, 0));
}

TEST(KelvoInitForce, OnATerminalOnlyTheAnswerYesGoesOn) {
  QuizDatabase site;
  std::string quiz_folder = "quiz1";
  // One row is enough to make the site worth a question. The count is then shown as "1 Tests", the
  // table's name, unlike the singular in counted_summary.
  site.make_database()->AddTest("Unit 1", true, false, quiz_folder, 0, false, "web1");
  const std::string init = data::read_udl_file(site.udl_path());
  struct Case {
    const char* answer;
    bool goes_on;
  };
  // A Windows line end after yes is accepted. The empty string is input that ends at once, and
  // "yes please" shows that an answer merely starting with yes does not count.
  for (const Case& c : {Case{"yes\n", true}, Case{"yes\r\n", true}, Case{"no\n", false}, Case{"", false},
                        Case{"y\n", false}, Case{"yes please\n", false}}) {
    SCOPED_TRACE(c.answer);
    std::istringstream in(c.answer);
    std::ostringstream err;
    // Called directly, since no answer could be typed into a program started by run_kelvo.
    EXPECT_EQ(tools::confirm_replacing_site(site.udl_path(), init, false, in, true, err), c.goes_on);
    EXPECT_NE(err.str().find("1 Tests"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("Type yes"), std::string::npos) << err.str();
  }
  // An answer of any length is read no further than the question needs.
  std::istringstream flood(std::string(1 << 20, 'y'));
  std::ostringstream err;
  // The input is 1,048,576 times y with no line end, so waiting for one would read it all; the
  // answer is still no.
  EXPECT_FALSE(tools::confirm_replacing_site(site.udl_path(), init, false, flood, true, err));
  // An empty site is replaced without a question.
  site.exec("DELETE FROM Tests");
  std::istringstream none;
  std::ostringstream quiet;
  // The input is empty and the flag after it is now false, so the true result cannot come from an
  // answer.
  EXPECT_TRUE(tools::confirm_replacing_site(site.udl_path(), init, false, none, false, quiet));
  EXPECT_EQ(quiet.str(), "");
  // The function only decides; the table is still there to be counted.
  EXPECT_EQ(site.count("Tests"), 0);
}

}  // namespace
}  // namespace kelvo::test
