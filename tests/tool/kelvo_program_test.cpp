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
#include "tools/kelvo/dispatch_loop.h"

namespace kelvo::test {
namespace {

using nlohmann::json;

// Binary mode keeps the bytes as they are, which the byte-order-mark check below relies on. A file
// that can't be opened reads as an empty string, not as an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ProgramRun {
  // Stays -1 when the shell didn't exit normally, so it can't be mistaken for an exit code of the
  // program.
  int exit_code = -1;
  std::string out, err;
};

// Runs kelvo with the given arguments (each single-quoted for the shell) and standard input.
ProgramRun run_kelvo(const TempFolder& folder, const std::vector<std::string>& args, const std::string& input = "") {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the program opens it.
  std::ofstream(folder.file("stdin.txt"), std::ios::binary) << input;
  std::string command = std::string("'") + KELVO_PROGRAM + "'";
  // Inside single quotes the shell leaves spaces, semicolons and double quotes alone, but an
  // argument must not hold a single quote itself, as that would end the quoting.
  for (const auto& a : args) command += " '" + a + "'";
  // Standard input is a file even when the input is empty, so the program never finds a terminal
  // to ask questions on. Each run overwrites the output files of the one before.
  command += " <'" + folder.file("stdin.txt") + "' >'" + folder.file("stdout.txt") + "' 2>'" +
             folder.file("stderr.txt") + "'";
  int status = std::system(command.c_str());
  ProgramRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(folder.file("stdout.txt"));
  run.err = read_file(folder.file("stderr.txt"));
  return run;
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// json::parse throws on a line that isn't JSON, a blank one included, so any stray output on
// stdout fails the test.
std::vector<json> reply_lines(const std::string& out) {
  std::vector<json> replies;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) replies.push_back(json::parse(line));
  return replies;
}

// A single row in Tests acts as the marker: it must survive the refused init and be gone after the
// confirmed one.
TEST(KelvoProgram, InitWritesTheDataLinkAndTablesThenRefusesToRepeatWithoutForce) {
  TempFolder folder;
  const std::string udl = folder.file("Kelvo.udl");

  ProgramRun first = run_kelvo(folder, {"init", "--udl", udl});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string bytes = read_file(udl);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // The explicit length of 4 is needed because the literal holds zero bytes, at which the string
  // would otherwise end.
  EXPECT_EQ(bytes.substr(2, 4), std::string("[\0o\0", 4));  // UTF-16LE text
  EXPECT_EQ(data::read_udl_file(udl), "Provider=SQLite;Data Source=quiz.db");

  {
    // The inner block closes this connection before the next init works on the same database from
    // another process.
    data::Connection conn;
    conn.Open("File Name=" + udl);
    // The table list ends with a null pointer, not with a count.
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

  // Rows to delete and no terminal to ask on: --force alone deletes nothing, --yes confirms.
  ProgramRun unconfirmed = run_kelvo(folder, {"init", "--udl", udl, "--force"});
  // run_kelvo feeds standard input from a file, so init can't ask and has to stop with a hint at
  // --yes.
  EXPECT_EQ(unconfirmed.exit_code, 1);
  EXPECT_NE(unconfirmed.err.find("--yes"), std::string::npos) << unconfirmed.err;
  ProgramRun forced = run_kelvo(folder, {"init", "--udl", udl, "--force", "--yes"});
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
    // The row goes in by plain SQL rather than through the program, with the password as clear
    // text; the login in the seventh request must succeed against it.
    conn.Execute("INSERT INTO Users (Login, Password, Web) VALUES ('ann', 'pw', 'web1')");
  }

  // Two unusable lines stand between the failed login and ErrorMessage on purpose: they must
  // neither end the loop nor clear the message kept on the instance.
  ProgramRun run = run_kelvo(folder, {"dispatch", "--udl", udl},
                      "{\"member\":\"CheckRDS\"}\n"
                      "{\"member\":\"ValidateUser\",\"args\":[\"ann\",\"wrong\",\"web1\"]}\n"
                      "not json at all\n"
                      "\n"
                      "{\"member\":\"ErrorMessage\"}\n"
                      "{\"member\":\"NoSuchMember\"}\n"
                      "{\"member\":\"ValidateUser\",\"args\":[\"ann\",\"pw\",\"web1\"]}\n"
                      "{\"member\":\"CheckRDS\",\"args\":[1]}\n");
  // Errors in single requests are reported in their replies, so the program itself still ends with
  // 0.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<json> replies = reply_lines(run.out);
  // One reply per line, the blank one included.
  ASSERT_EQ(replies.size(), 8u) << run.out;

  EXPECT_EQ(replies[0]["result"]["vt"], "BStr");
  // rfind with position 0 is a prefix test; the time that follows differs from run to run.
  EXPECT_EQ(replies[0]["result"]["v"].get<std::string>().rfind("RDS check successful.  The time is:  ", 0), 0u);
  // A wrong password is an ordinary result of 0, not an error reply.
  EXPECT_EQ(replies[1]["result"], json::parse(R"({"vt":"I4","v":0})"));
  EXPECT_EQ(replies[2]["error"]["hresult"], "0x80070057");
  EXPECT_EQ(replies[3]["error"]["hresult"], "0x80070057");
  // The message the failed login left on the instance is still there for the next line.
  EXPECT_EQ(replies[4]["result"]["v"].get<std::string>().rfind("Logon ID and/or password did not match", 0), 0u)
      << replies[4].dump();
  EXPECT_EQ(replies[5]["error"]["hresult"], "0x80020006");
  EXPECT_EQ(replies[6]["result"]["vt"], "I4");
  EXPECT_GT(replies[6]["result"]["v"].get<int>(), 0);
  EXPECT_EQ(replies[6]["args"].size(), 3u);
  // The same member without arguments succeeded in the first request, so it is the extra argument
  // that is refused here.
  EXPECT_EQ(replies[7]["error"]["hresult"], "0x8002000E");
}

// Requests that once killed the process or held gigabytes: each is refused with an error reply
// and the process answers the next line.
TEST(KelvoProgram, DispatchRefusesRequestsBeyondItsLimitsAndGoesOn) {
  TempFolder folder;
  const std::string udl = folder.file("Kelvo.udl");
  ASSERT_EQ(run_kelvo(folder, {"init", "--udl", udl}).exit_code, 0);
  // Deep enough to overrun the stack of a parser that recurses without a limit, yet the longest
  // nested line, 50000 times 21 bytes or about 1.05 million, stays under the 1500000-byte limit
  // set below. The refusal must therefore come from the depth check.
  const std::size_t deep = 50000;
  struct Refused {
    std::string line;
    const char* description_part;
  };
  // The last two rows pass their limits narrowly or by plain count: 1 and 1500 more make 1501
  // elements against 1000, and 101 letters stand against 100 bytes of text.
  const std::vector<Refused> table = {
      {R"({"member":"GetUser","args":[)" + repeated("[", deep) + repeated("]", deep) + "]}", "nested deeper"},
      {R"({"member":"GetUser","args":[)" + repeated(R"({"vt":"Array","v":[)", deep) + repeated("]}", deep) + "]}",
       "nested deeper"},
      {R"({"member":"ValidateUser","args":["ann","pw","web1",)" + repeated("[", 5000) + "1" + repeated("]", 5000) + "]}",
       "nested deeper"},
      {R"({"member":"GetUser","args":[")" + repeated("x", 2000000) + "\"]}", "longer than the limit of 1500000 bytes"},
      {R"({"member":"ValidateUser","args":["ann","pw","web1",[1)" + repeated(",1", 1500) + "]]}", "list elements"},
      {R"({"member":"GetUsers","args":[")" + repeated("w", 101) + "\"]}", "text is longer"},
  };
  std::string input;
  // A harmless CheckRDS follows each refused line, so reply 2*i is the refusal and reply 2*i+1
  // proves that the process went on.
  for (const auto& r : table) input += r.line + "\n" + R"({"member":"CheckRDS"})" + "\n";
  ProgramRun run = run_kelvo(folder,
                             {"dispatch", "--udl", udl, "--max-line-bytes", "1500000", "--max-elements", "1000",
                              "--max-text-bytes", "100"},
                             input);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<json> replies = reply_lines(run.out);
  ASSERT_EQ(replies.size(), 2 * table.size()) << run.out.substr(0, 2000);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(replies[2 * i]["error"]["hresult"], "0x80070057") << i;
    EXPECT_NE(replies[2 * i]["error"]["description"].get<std::string>().find(table[i].description_part),
              std::string::npos)
        << replies[2 * i].dump();
    EXPECT_EQ(replies[2 * i + 1]["result"]["vt"], "BStr") << replies[2 * i + 1].dump();
  }
}

TEST(KelvoProgram, DispatchHelpStatesEveryLimitWithItsDefault) {
  TempFolder folder;
  ProgramRun run = run_kelvo(folder, {"dispatch", "--help"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const char* option : {"--max-line-bytes", "--max-elements", "--max-text-bytes", "--max-reply-bytes"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option << "\n" << run.out;
  // The expected numbers come from the default-constructed limits, so changing a default without
  // the help text following it fails here.
  const tools::DispatchLimits defaults;
  for (std::size_t value : {defaults.max_line_bytes, defaults.max_elements, defaults.max_text_bytes, defaults.max_reply_bytes})
    EXPECT_NE(run.out.find(std::to_string(value)), std::string::npos) << value << "\n" << run.out;
}

}  // namespace
}  // namespace kelvo::test
