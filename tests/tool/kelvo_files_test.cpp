// The kelvo program over awkward data-link paths, files that are no data-link file, and a
// registry hive that cannot be used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/server/fixture.h"

namespace kelvo::test {
namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  int exit_code = -1;  // -1 when the program did not exit by itself within the deadline
  std::string out, err;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs kelvo with exactly these arguments (no shell), extra environment variables, and an
// alarm that stops it after 30 s, so a program that waits for ever fails instead of hanging.
ProgramRun run_kelvo(const TempFolder& folder, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}) {
  const std::string out = folder.file("out.txt"), err = folder.file("err.txt");
  pid_t pid = ::fork();
  if (pid == 0) {
    int in_fd = ::open("/dev/null", O_RDONLY);
    int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(127);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(KELVO_PROGRAM)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::alarm(30);  // kept across exec
    ::execv(KELVO_PROGRAM, argv.data());
    ::_exit(127);
  }
  ProgramRun run;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

TEST(KelvoFiles, InitThenCallOverADataLinkPathWithSemicolonAndQuotes) {
  TempFolder folder;
  const std::string dir = folder.file("quiz;1 \"it's\" a=b");
  fs::create_directory(dir);
  const std::string udl = dir + "/Kelvo.udl";
  ProgramRun init = run_kelvo(folder, {"init", "--udl", udl});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  ProgramRun call = run_kelvo(folder, {"call", "--udl", udl, "CheckADO"});
  EXPECT_EQ(call.exit_code, 0) << call.err;
  EXPECT_NE(call.out.find("ADO check successful"), std::string::npos) << call.out;
  // The same file named through the environment instead.
  ProgramRun by_env = run_kelvo(folder, {"call", "CheckADO"}, {{"KELVO_UDL", udl}});
  EXPECT_NE(by_env.out.find("ADO check successful"), std::string::npos) << by_env.out;
}

TEST(KelvoFiles, InitWritesADataSourceHoldingBothQuotesThatReadsBack) {
  TempFolder folder;
  const std::string udl = folder.file("Kelvo.udl");
  ProgramRun init = run_kelvo(folder, {"init", "--udl", udl, "--data-source", "it's \"q\";1.db"});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  EXPECT_TRUE(fs::exists(folder.file("it's \"q\";1.db")));
  ProgramRun call = run_kelvo(folder, {"call", "--udl", udl, "CheckADO"});
  EXPECT_NE(call.out.find("ADO check successful"), std::string::npos) << call.out;
}

TEST(KelvoFiles, InitMakesAMissingFolderAndADatabaseOnlyItsOwnerCanRead) {
  TempFolder folder;
  const std::string udl = folder.file("srv/quiz/Kelvo.udl");
  ProgramRun init = run_kelvo(folder, {"init", "--udl", udl});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  // The database holds password hashes: no group or other bits.
  struct stat database {};
  ASSERT_EQ(::stat(folder.file("srv/quiz/quiz.db").c_str(), &database), 0);
  EXPECT_EQ(database.st_mode & 0777, 0600u);
  ProgramRun added = run_kelvo(folder, {"call", "--udl", udl, "AddUser", "ann", "pw", "web1"});
  EXPECT_EQ(added.exit_code, 0) << added.err;
  ASSERT_EQ(::stat(folder.file("srv/quiz/quiz.db").c_str(), &database), 0);
  EXPECT_EQ(database.st_mode & 0777, 0600u);
}

// Whether named on the command line or through KELVO_UDL, a device or a pipe is refused at once.
TEST(KelvoFiles, ADeviceOrPipeAsDataLinkFileIsRefusedAtOnce) {
  TempFolder folder;
  const std::string pipe = folder.file("pipe.udl");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), pipe}) {
    SCOPED_TRACE(path);
    for (bool by_env : {false, true}) {
      ProgramRun run = by_env ? run_kelvo(folder, {"call", "CheckADO"}, {{"KELVO_UDL", path}})
                       : run_kelvo(folder, {"call", "--udl", path, "CheckADO"});
      ASSERT_NE(run.exit_code, -1) << "did not end";
      EXPECT_NE(run.out.find("Data-link file " + path + " is not a regular file"), std::string::npos) << run.out;
    }
  }
}

// A corrupt hive: registration and creation by ProgID say so and name the file, nothing is
// written over it, and setting it aside keeps it and lets registration go on.
TEST(KelvoFiles, CorruptRegistryHiveIsReportedAndKept) {
  TempFolder folder;
  const std::string hive = folder.file("registry.json");
  { std::ofstream(hive) << "{\"HKEY_CURRENT_USER\": {\"keys\": "; }
  const std::map<std::string, std::string> env{{"KELVO_REGISTRY", hive}};

  ProgramRun reg = run_kelvo(folder, {"register"}, env);
  EXPECT_EQ(reg.exit_code, 1);
  EXPECT_NE(reg.err.find(hive + " is corrupt"), std::string::npos) << reg.err;
  EXPECT_EQ(read_file(hive), "{\"HKEY_CURRENT_USER\": {\"keys\": ");

  ProgramRun create = run_kelvo(folder, {"dispatch", "--progid", "KelvoServer.Database"}, env);
  EXPECT_EQ(create.exit_code, 1);
  EXPECT_NE(create.err.find(hive + " is corrupt"), std::string::npos) << create.err;
  EXPECT_EQ(create.err.find("not registered"), std::string::npos) << create.err;

  ProgramRun aside = run_kelvo(folder, {"register", "--set-aside-unusable-hive"}, env);
  EXPECT_EQ(aside.exit_code, 0) << aside.err;
  EXPECT_NE(aside.out.find(hive + ".bad.1"), std::string::npos) << aside.out;
  EXPECT_EQ(read_file(hive + ".bad.1"), "{\"HKEY_CURRENT_USER\": {\"keys\": ");
  EXPECT_NE(read_file(hive).find("KelvoServer.Database"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::test
