// The built kelvo program, run as a user runs it: init, a refused second init, and dispatch.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/automation/convert.h"
#include "platform/data/connection.h"
#include "platform/data/recordset.h"
#include "platform/data/udl.h"
#include "server/schema.h"
#include "tests/server/fixture.h"

namespace kelvo::test {
namespace {

using nlohmann::json;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ProgramRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs kelvo with the given arguments (each single-quoted for the shell) and standard input.
ProgramRun run_kelvo(const TempFolder& folder, const std::vector<std::string>& args, const std::string& input = "") {
  std::ofstream(folder.file("stdin.txt"), std::ios::binary) << input;
  std::string command = std::string("'") + KELVO_PROGRAM + "'";
  for (const auto& a : args) command += " '" + a + "'";
  command += " <'" + folder.file("stdin.txt") + "' >'" + folder.file("stdout.txt") + "' 2>'" +
             folder.file("stderr.txt") + "'";
  int status = std::system(command.c_str());
  ProgramRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(folder.file("stdout.txt"));
  run.err = read_file(folder.file("stderr.txt"));
  return run;
}

std::vector<json> reply_lines(const std::string& out) {
  std::vector<json> replies;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) replies.push_back(json::parse(line));
  return replies;
}

TEST(KelvoProgram, InitWritesTheDataLinkAndTablesThenRefusesToRepeatWithoutForce) {
  TempFolder folder;
  const std::string udl = folder.file("Kelvo.udl");

  ProgramRun first = run_kelvo(folder, {"init", "--udl", udl});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string bytes = read_file(udl);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(bytes.substr(2, 4), std::string("[\0o\0", 4));  // UTF-16LE text
  EXPECT_EQ(data::read_udl_file(udl), "Provider=SQLite;Data Source=quiz.db");

  {
    data::Connection conn;
    conn.Open("File Name=" + udl);
    for (const char* const* t = server::quiz_table_names(); *t; ++t) {
      data::Recordset rs;
      EXPECT_NO_THROW(rs.Open(std::string("SELECT * FROM ") + *t, conn)) << *t;
    }
    conn.Execute("INSERT INTO Tests (Name, Web) VALUES ('kept', 'web1')");
  }

  ProgramRun second = run_kelvo(folder, {"init", "--udl", udl});
  EXPECT_NE(second.exit_code, 0);
  EXPECT_NE(second.err.find("already holds"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("--force"), std::string::npos) << second.err;
  {
    data::Connection conn;
    conn.Open("File Name=" + udl);
    data::Recordset rs;
    rs.Open("SELECT COUNT(*) FROM Tests", conn);
    EXPECT_EQ(automation::to_i4(rs.Value(0)), 1);
  }

  ProgramRun forced = run_kelvo(folder, {"init", "--udl", udl, "--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  data::Connection conn;
  conn.Open("File Name=" + udl);
  data::Recordset rs;
  rs.Open("SELECT COUNT(*) FROM Tests", conn);
  EXPECT_EQ(automation::to_i4(rs.Value(0)), 0);
}

TEST(KelvoProgram, DispatchAnswersEachLineOnOneInstance) {
  TempFolder folder;
  const std::string udl = folder.file("Kelvo.udl");
  ASSERT_EQ(run_kelvo(folder, {"init", "--udl", udl}).exit_code, 0);
  {
    data::Connection conn;
    conn.Open("File Name=" + udl);
    conn.Execute("INSERT INTO Users (Login, Password, Web) VALUES ('ann', 'pw', 'web1')");
  }

  ProgramRun run = run_kelvo(folder, {"dispatch", "--udl", udl},
                      "{\"member\":\"CheckRDS\"}\n"
                      "{\"member\":\"ValidateUser\",\"args\":[\"ann\",\"wrong\",\"web1\"]}\n"
                      "not json at all\n"
                      "\n"
                      "{\"member\":\"ErrorMessage\"}\n"
                      "{\"member\":\"NoSuchMember\"}\n"
                      "{\"member\":\"ValidateUser\",\"args\":[\"ann\",\"pw\",\"web1\"]}\n"
                      "{\"member\":\"CheckRDS\",\"args\":[1]}\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<json> replies = reply_lines(run.out);
  ASSERT_EQ(replies.size(), 7u) << run.out;

  EXPECT_EQ(replies[0]["result"]["vt"], "BStr");
  EXPECT_EQ(replies[0]["result"]["v"].get<std::string>().rfind("RDS check successful.  The time is:  ", 0), 0u);
  EXPECT_EQ(replies[1]["result"], json::parse(R"({"vt":"I4","v":0})"));
  EXPECT_EQ(replies[2]["error"]["hresult"], "0x80070057");
  // The message the failed login left on the instance is still there for the next line.
  EXPECT_EQ(replies[3]["result"]["v"].get<std::string>().rfind("Logon ID and/or password did not match", 0), 0u)
      << replies[3].dump();
  EXPECT_EQ(replies[4]["error"]["hresult"], "0x80020006");
  EXPECT_EQ(replies[5]["result"]["vt"], "I4");
  EXPECT_GT(replies[5]["result"]["v"].get<int>(), 0);
  EXPECT_EQ(replies[5]["args"].size(), 3u);
  EXPECT_EQ(replies[6]["error"]["hresult"], "0x8002000E");
}

}  // namespace
}  // namespace kelvo::test
