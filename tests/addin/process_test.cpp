// Program start: the path is the program file and the arguments reach it untouched, nothing
// is awaited, no zombie stays behind, and a program that cannot start raises.
#include <sys/wait.h>

#include <cerrno>
#include <fstream>

#include "platform/automation/hresult.h"
#include "platform/process/process.h"
#include "support.h"

namespace kelvo::test {
namespace {

using automation::ComError;

class ProcessTest : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path record() const { return dir_.path() / "record.txt"; }
};

TEST_F(ProcessTest, PathIsTheProgramAndEachArgumentArrivesWhole) {
  fs::path program = dir_.path() / "my wizard" / "wiz.exe";  // a blank in the path
  write_recorder(program, record());
  // Shell syntax in an argument stays text: no shell ever parses it.
  const std::string argument = "new; touch " + (dir_.path() / "pwned").string() + " $(id)";
  auto started = process::start_program(program.string(), {argument});
  EXPECT_GT(started.process_id, 0);
  EXPECT_EQ(started.window_style, process::window_style_normal_focus);
  auto lines = wait_for_lines(record(), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], program.string() + "|" + argument);
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
}

TEST_F(ProcessTest, StartDoesNotWaitForTheProgram) {
  // The program waits until the test, after start_program has returned, lets it go; had
  // the start waited for it, the program would give up and record "timeout".
  fs::path program = dir_.path() / "waiter";
  fs::path go = dir_.path() / "go";
  {
    std::ofstream out(program);
    out << "#!/bin/sh\ni=0\nwhile [ ! -e '" << go.string() << "' ]; do\n"
        << "  i=$((i+1)); if [ $i -gt 300 ]; then echo timeout >> '" << record().string()
        << "'; exit 1; fi\n  sleep 0.1\ndone\necho went >> '" << record().string() << "'\n";
  }
  fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
  process::start_program(program.string(), {});
  { std::ofstream(go) << "x"; }
  auto lines = wait_for_lines(record(), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "went");
}

TEST_F(ProcessTest, StartedProgramsAreNeverOurChildren) {
  fs::path program = dir_.path() / "wiz";
  write_recorder(program, record());
  process::start_program(program.string(), {"a"});
  process::start_program(program.string(), {"b"});
  ASSERT_EQ(wait_for_lines(record(), 2).size(), 2u);
  // Nothing to reap: the helper process is waited for at once and the program belongs to
  // the system's reaper, so no zombie of ours can remain.
  int status = 0;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, ProgramsThatCannotStartRaise) {
  fs::path plain = dir_.path() / "plain.txt";
  { std::ofstream(plain) << "not a program"; }
  fs::path empty_script = dir_.path() / "noexec";  // executable bit but no format
  { std::ofstream(empty_script) << std::string("\x7f" "ELF garbage", 12); }
  fs::permissions(empty_script, fs::perms::owner_all, fs::perm_options::add);
  struct Case {
    std::string program;
    automation::HRESULT code;
  } cases[] = {
      {"", static_cast<automation::HRESULT>(0x80070002u)},
      {(dir_.path() / "missing.exe").string(), static_cast<automation::HRESULT>(0x80070002u)},
      {(dir_.path() / "no" / "such" / "dir").string(), static_cast<automation::HRESULT>(0x80070002u)},
      {plain.string(), static_cast<automation::HRESULT>(0x80070005u)},
      {dir_.path().string(), static_cast<automation::HRESULT>(0x80070005u)},
      {empty_script.string(), static_cast<automation::HRESULT>(0x800700C1u)},
  };
  int observed = 0;
  process::set_start_observer([&](const process::StartRecord&) { ++observed; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    try {
      process::start_program(c.program, {"new"});
      ADD_FAILURE() << "started";
    } catch (const ComError& e) {
      EXPECT_EQ(e.code(), c.code);
    }
  }
  process::set_start_observer({});
  EXPECT_EQ(observed, 0);
}

TEST_F(ProcessTest, ObserverSeesEachStartWithItsWindowStyle) {
  fs::path program = dir_.path() / "wiz";
  write_recorder(program, record());
  std::vector<process::StartRecord> seen;
  process::set_start_observer([&](const process::StartRecord& r) { seen.push_back(r); });
  process::start_program(program.string(), {"edit"});
  process::set_start_observer({});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].program, program.string());
  EXPECT_EQ(seen[0].arguments, std::vector<std::string>{"edit"});
  EXPECT_EQ(seen[0].window_style, 1);
  EXPECT_EQ(wait_for_lines(record(), 1).size(), 1u);
}

}  // namespace
}  // namespace kelvo::test
