// Backups: an online SQLite copy taken while writing processes run, the backup command's files
// and their restore, and the pg_dump command it prints for a server (quoting, no secrets, and
// a dump that restores).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/data/backup.h"
#include "platform/data/pool.h"
#include "platform/data/udl.h"
#include "tests/tool/site_support.h"
#include "tools/kelvo/backup_command.h"
#include "tools/kelvo/json_variant.h"
#include "tools/kelvo/migrate_command.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

std::set<std::int32_t> taken_users(QuizDatabase& quiz) {
  std::set<std::int32_t> users;
  for (const auto& row : quiz.rows("SELECT UserID FROM UserTest WHERE DateTaken IS NOT NULL"))
    users.insert(automation::to_i4(row[0]));
  return users;
}

// Waits, up to a minute, until `done` holds; false when it never did.
template <typename Done>
bool wait_for(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A database file opened on its own, as whoever restores a backup would.
std::unique_ptr<data::Session> open_file(const std::string& path) {
  data::ConnectionTarget target;
  target.init_string = "Provider=SQLite;Data Source=\"" + path + "\"";
  target.properties = data::parse_init_string(target.init_string);
  return data::open_session(target);
}

TEST(OnlineBackup, TakenWhileWritersRunItHoldsWhatWasCommittedBeforeAndNothingAfter) {
  constexpr int writers = 3, submissions_per_writer = 40, questions = 10;
  QuizDatabase site;
  auto db = site.make_database();
  std::string folder = "quiz1";
  const std::int32_t test = db->AddTest("Unit 1", true, true, folder, 0, false, "web1");
  for (int q = 1; q <= questions; ++q) db->AddQuestion("web1", "quiz1", "q" + std::to_string(q) + ".htm", 3, 2);
  std::vector<std::int32_t> users;
  for (int u = 0; u < writers * submissions_per_writer; ++u) {
    site.exec("INSERT INTO Users (Login, Password, Web) VALUES (?, 'pw', 'web1')", {Variant::text("user" + std::to_string(u))});
    users.push_back(user_id(site, "user" + std::to_string(u), "web1"));
  }
  ASSERT_TRUE(db->AssignTestsToUsers(std::to_string(test), id_list(users))) << db->ErrorMessage();
  const json questions_json = tools::to_json(db->GetQuestionsForTest(test));
  const json answers_json = tools::to_json(db->AnswersForTest());

  // Each writer is a kelvo dispatch process submitting its users' answer sheets one by one.
  std::vector<FILE*> running;
  for (int w = 0; w < writers; ++w) {
    const std::string requests = site.folder().file("writer" + std::to_string(w) + ".in");
    std::ofstream lines(requests);
    for (int k = 0; k < submissions_per_writer; ++k) {
      const std::int32_t user = users[static_cast<std::size_t>(w * submissions_per_writer + k)];
      lines << json{{"member", "SaveResults"}, {"args", {user, test, questions_json, answers_json}}}.dump() << '\n';
    }
    lines.close();
    const std::string command = std::string("'") + KELVO_PROGRAM + "' dispatch --udl '" + site.udl_path() + "' <'" +
                                requests + "' >'" + site.folder().file("writer" + std::to_string(w) + ".out") + "'";
    running.push_back(::popen(command.c_str(), "r"));
    ASSERT_NE(running.back(), nullptr);
  }
  ASSERT_TRUE(wait_for([&] { return !taken_users(site).empty(); })) << "no writer committed anything";

  const std::set<std::int32_t> before = taken_users(site);
  std::set<std::int32_t> at_first_step, later;
  const std::string copy = site.folder().file("backup.db");
  data::sqlite_online_backup(site.folder().file("quiz.db"), copy, 1, [&](const data::BackupProgress&) {
    if (!at_first_step.empty()) return;
    // The snapshot is taken: whatever commits from now on must stay out of the copy, and the
    // writers must be able to commit while the copy is made.
    at_first_step = taken_users(site);
    EXPECT_TRUE(wait_for([&] { return taken_users(site).size() > at_first_step.size(); }))
        << "no writer could commit while the backup ran";
    for (std::int32_t u : taken_users(site))
      if (!at_first_step.count(u)) later.insert(u);
  });
  for (FILE* process : running) EXPECT_EQ(::pclose(process), 0);
  for (int w = 0; w < writers; ++w) {
    const std::string replies = read_whole_file(site.folder().file("writer" + std::to_string(w) + ".out"));
    std::size_t saved = 0;
    for (std::size_t at = replies.find("\"result\":{\"v\":true,\"vt\":\"Bool\"}"); at != std::string::npos;
         at = replies.find("\"result\":{\"v\":true,\"vt\":\"Bool\"}", at + 1))
      ++saved;
    EXPECT_EQ(saved, static_cast<std::size_t>(submissions_per_writer)) << replies;
  }
  ASSERT_FALSE(later.empty());

  auto backup = open_file(copy);
  auto check = backup->query("PRAGMA integrity_check", {});
  ASSERT_TRUE(check->next());
  EXPECT_EQ(check->value(0).as_text(), "ok");
  check.reset();
  std::set<std::int32_t> in_copy;
  auto rows = backup->query(
      "SELECT UserTest.UserID, (SELECT COUNT(*) FROM UserQuestion WHERE UserQuestion.UserID = UserTest.UserID) "
      "FROM UserTest WHERE DateTaken IS NOT NULL", {});
  while (rows->next()) {
    in_copy.insert(automation::to_i4(rows->value(0)));
    EXPECT_EQ(automation::to_i4(rows->value(1)), questions) << "a submission only partly in the copy";
  }
  for (std::int32_t u : before) EXPECT_TRUE(in_copy.count(u)) << "user " << u << " committed before the backup";
  for (std::int32_t u : later) EXPECT_FALSE(in_copy.count(u)) << "user " << u << " committed during the backup";
  EXPECT_EQ(taken_users(site).size(), users.size());
}

TEST(BackupCommand, WritesAPrivateCopyAndADataLinkFileThatRestoreTheSite) {
  QuizDatabase site, restored;
  const FilledSite filled = fill_site(site);
  ASSERT_FALSE(HasFailure());
  TempFolder out;
  const std::string copy = out.file("site backup.db");

  ProgramRun made = run_kelvo(out, {"backup", "--udl", site.udl_path(), "--to", copy});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.err, "");
  struct stat info {};
  ASSERT_EQ(::stat(copy.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // it holds the site's passwords
  EXPECT_EQ(data::read_udl_file(copy + ".udl"), "Provider=SQLite;Data Source=site backup.db");
  EXPECT_NE(made.out.find("kelvo migrate --from '" + copy + ".udl'"), std::string::npos) << made.out;

  // The restore the command names: a copy from the backup's data-link file.
  ProgramRun restore =
      run_kelvo(out, {"migrate", "--from", copy + ".udl", "--to", restored.udl_path(), "--force"});
  ASSERT_EQ(restore.exit_code, 0) << restore.err;
  const std::vector<json> calls = reading_requests(filled);
  EXPECT_EQ(replies_of(restored.udl_path(), calls), replies_of(site.udl_path(), calls));

  // A backup never replaces a file, and a name the data-link file could not carry is refused
  // before anything is written.
  const auto size = fs::file_size(copy);
  ProgramRun again = run_kelvo(out, {"backup", "--udl", site.udl_path(), "--to", copy});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(fs::file_size(copy), size);
  fs::remove(copy);
  ProgramRun beside = run_kelvo(out, {"backup", "--udl", site.udl_path(), "--to", copy});
  EXPECT_EQ(beside.exit_code, 1) << "the data-link file beside it is still there";
  EXPECT_FALSE(fs::exists(copy));
  for (const char* name : {"a;b.db", "it's.db", "say \"hi\".db", " lead.db", "tab\t.db"}) {
    ProgramRun refused = run_kelvo(out, {"backup", "--udl", site.udl_path(), "--to", out.file(name)});
    EXPECT_EQ(refused.exit_code, 2) << name;
    EXPECT_FALSE(fs::exists(out.file(name))) << name;
  }
}

// The printed pg_dump command, run by a shell whose pg_dump only records its arguments: the
// arguments arrive exactly, the connection settings parse back to the site's, no secret is
// printed, and nothing in the values runs.
struct ServerCase {
  const char* name;
  const char* conninfo;
  std::vector<const char*> secrets;
};

const ServerCase server_cases[] = {
    {"Keywords", "host=db.example port=5433 user=kelvo dbname=quiz password=s3cret", {"s3cret"}},
    {"Uri", "postgresql://kelvo:s3cret@db.example:5433/quiz?sslmode=require", {"s3cret"}},
    {"QuotedValues",
     "host='/var/run/post gres' user='o\\'brien' dbname='quiz; rm -rf ~ \\\\' password='pa ss' sslpassword=keypass",
     {"pa ss", "keypass"}},
    {"ShellInValues", "host=h dbname='$(touch pwned)`touch pwned`' user=\"u\" password=x'y", {"x'y"}},
    // Characters that libpq, unlike the shell, takes for blanks between settings.
    {"FormFeedAndVerticalTab", "host='a\fb' dbname='q\vz' user=kelvo password='p\fw'", {"p\fw"}},
};

void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class PgDumpCommand : public testing::TestWithParam<ServerCase> {};

TEST_P(PgDumpCommand, ArgumentsArriveExactlyAndNoSecretIsPrinted) {
  TempFolder folder;
  const std::string file = folder.file("dump 'it' $(touch pwned).dump");
  const auto settings = data::postgres_public_settings(GetParam().conninfo);
  const std::string command = tools::pg_dump_command(settings, file);
  for (const char* secret : GetParam().secrets) EXPECT_EQ(command.find(secret), std::string::npos) << command;

  ::setenv("KELVO_PRINTED", command.c_str(), 1);
  const std::string args_file = folder.file("args");
  const std::string shell = "cd '" + folder.path() + "' && sh -c 'pg_dump() { printf \"%s\\0\" \"$@\" > args; }; eval \"$KELVO_PRINTED\"'";
  ASSERT_EQ(std::system(shell.c_str()), 0);
  ::unsetenv("KELVO_PRINTED");
  EXPECT_FALSE(fs::exists(folder.file("pwned")));

  std::vector<std::string> args;
  const std::string recorded = read_whole_file(args_file);
  for (std::size_t start = 0, end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1)
    args.push_back(recorded.substr(start, end - start));
  ASSERT_EQ(args.size(), 3u) << command;
  EXPECT_EQ(args[0], "--format=custom");
  EXPECT_EQ(args[1], "--file=" + file);
  ASSERT_EQ(args[2].rfind("--dbname=", 0), 0u);
  EXPECT_EQ(data::postgres_public_settings(args[2].substr(9)), settings);
}

INSTANTIATE_TEST_SUITE_P(Cases, PgDumpCommand, testing::ValuesIn(server_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// kelvo backup running pg_dump itself, with a pg_dump of the test's own first on PATH that
// records what it was given (its arguments, PGPASSWORD, the mode of the file it writes into)
// and then does as the case says.
struct DumpRunCase {
  const char* name;
  const char* behaviour;  // ok: writes a dump; fail: writes half of one, exits 1; empty: writes nothing
  int exit_code;
  const char* says;
};

class PgDumpRun : public testing::TestWithParam<DumpRunCase> {};

TEST_P(PgDumpRun, TheDumpIsOwnerOnlyThePasswordStaysOffTheCommandLineAndAFailureLeavesNoFile) {
  TempFolder folder;
  const std::string bin = folder.file("bin");
  fs::create_directory(bin);
  std::ofstream(bin + "/pg_dump") << "#!/bin/sh\n"
                                     "printf '%s\\0' \"$@\" > \"$KELVO_FAKE_DIR/args\"\n"
                                     "printf '%s' \"${PGPASSWORD-unset}\" > \"$KELVO_FAKE_DIR/password\"\n"
                                     "for a; do case \"$a\" in --file=*) f=\"${a#--file=}\";; esac; done\n"
                                     "stat -c %a \"$f\" > \"$KELVO_FAKE_DIR/mode\"\n"
                                     "case \"$KELVO_FAKE_DUMP\" in\n"
                                     "  ok) printf DUMP > \"$f\";;\n"
                                     "  fail) printf half > \"$f\"; echo 'pg_dump: error: it broke' >&2; exit 1;;\n"
                                     "esac\n";
  fs::permissions(bin + "/pg_dump", fs::perms::owner_all);
  const std::string secret = "pa ss'w\"ord";
  const std::string udl = folder.file("Kelvo.udl");
  data::write_udl_file(udl, "Provider=PostgreSQL;Data Source=\"host=db.example user=kelvo dbname=quiz password='pa ss\\'w\"\"ord'\"");
  const std::string dump = folder.file("site.dump");

  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin + ":" + path).c_str(), 1);
  ::setenv("KELVO_FAKE_DIR", folder.path().c_str(), 1);
  ::setenv("KELVO_FAKE_DUMP", GetParam().behaviour, 1);
  ::setenv("PGPASSWORD", "stale", 1);
  ProgramRun run = run_kelvo(folder, {"backup", "--udl", udl, "--to", dump});
  ::setenv("PATH", path.c_str(), 1);
  ::unsetenv("PGPASSWORD");

  EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.err;
  EXPECT_NE((run.out + run.err).find(GetParam().says), std::string::npos) << run.out << run.err;
  EXPECT_EQ((run.out + run.err).find("pa ss"), std::string::npos);
  const std::string args = read_whole_file(folder.file("args"));
  EXPECT_EQ(args.find("pa ss"), std::string::npos) << "the password was on pg_dump's command line";
  EXPECT_NE(args.find(std::string("--no-password\0", 14)), std::string::npos);
  EXPECT_EQ(read_whole_file(folder.file("password")), secret);
  EXPECT_EQ(read_whole_file(folder.file("mode")), "600\n") << "pg_dump wrote into a file others could read";
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    if (entry.path().filename().string().starts_with("site.dump")) left.push_back(entry.path().filename().string());
  if (GetParam().exit_code == 0) {
    EXPECT_EQ(left, std::vector<std::string>{"site.dump"});
    EXPECT_EQ(read_whole_file(dump), "DUMP");
    EXPECT_EQ(fs::status(dump).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  } else {
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PgDumpRun,
                         testing::Values(DumpRunCase{"dump_made", "ok", 0, "4 bytes"},
                                         DumpRunCase{"pg_dump_fails", "fail", 1, "pg_dump failed (exit status 1"},
                                         DumpRunCase{"pg_dump_writes_nothing", "empty", 1, "pg_dump wrote nothing"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PgDumpRun, AnExistingFileIsNeverReplacedAndAMissingPgDumpIsSaid) {
  TempFolder folder;
  const std::string udl = folder.file("Kelvo.udl");
  data::write_udl_file(udl, "Provider=PostgreSQL;Data Source=\"host=db.example dbname=quiz\"");
  const std::string dump = folder.file("site.dump");
  std::ofstream(dump) << "older";
  ProgramRun taken = run_kelvo(folder, {"backup", "--udl", udl, "--to", dump});
  EXPECT_EQ(taken.exit_code, 1);
  EXPECT_EQ(read_whole_file(dump), "older");

  const std::string path = std::getenv("PATH");
  ::setenv("PATH", folder.path().c_str(), 1);
  ProgramRun missing = run_kelvo(folder, {"backup", "--udl", udl, "--to", folder.file("new.dump")});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("pg_dump could not be run"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(folder.file("new.dump")));
}

// The documented round trip on a real server: the printed command makes a dump, pg_restore puts
// it into a new database, and the site there answers as the original does.
TEST(PgDumpCommand, MakesADumpThatRestoresTheSite) {
  QuizDatabase site(Engine::PostgreSQL);
  if (site.skipped()) return;
  if (std::system("command -v pg_dump >/dev/null && command -v pg_restore >/dev/null") != 0)
    GTEST_SKIP() << "pg_dump and pg_restore are not installed (Debian package postgresql-client)";
  const FilledSite filled = fill_site(site);
  ASSERT_FALSE(HasFailure());
  TempFolder folder;
  const std::string dump = folder.file("site.dump");

  ProgramRun printed = run_kelvo(folder, {"backup", "--udl", site.udl_path(), "--to", dump, "--print-command"});
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  EXPECT_NE(printed.err.find("~/.pgpass"), std::string::npos) << printed.err;
  ::setenv("KELVO_PRINTED", printed.out.c_str(), 1);
  ASSERT_EQ(std::system("sh -c \"$KELVO_PRINTED\""), 0) << printed.out;
  ::unsetenv("KELVO_PRINTED");

  const std::string server = std::getenv("KELVO_TEST_PG");
  const std::string database = "kelvo_restored_" + std::to_string(::getpid());
  data::ConnectionTarget admin;
  admin.init_string = "Provider=PostgreSQL;Data Source=\"" + server + "\"";
  admin.properties = data::parse_init_string(admin.init_string);
  data::open_session(admin)->execute("CREATE DATABASE " + database + " TEMPLATE template0", {});
  const std::string restore = "pg_restore --no-owner --dbname='" + server + " dbname=" + database + "' '" + dump + "'";
  EXPECT_EQ(std::system(restore.c_str()), 0) << restore;

  const std::string restored_udl = folder.file("Restored.udl");
  data::write_udl_file(restored_udl, "Provider=PostgreSQL;Data Source=\"" + server + " dbname=" + database + "\"");
  const std::vector<json> calls = reading_requests(filled);
  EXPECT_EQ(replies_of(restored_udl, calls), replies_of(site.udl_path(), calls));
  data::SessionPool::instance().clear();
  data::open_session(admin)->execute("DROP DATABASE " + database + " WITH (FORCE)", {});
}

}  // namespace
}  // namespace kelvo::test
