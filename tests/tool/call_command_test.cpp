// `kelvo call`: arguments reach a member as the text typed, replies print as text and tables.
#include <gtest/gtest.h>

#include <sstream>

#include "server/database_dispatch.h"
#include "tests/server/fixture.h"
#include "tools/kelvo/call_command.h"
#include "tools/kelvo/json_variant.h"

namespace kelvo::test {
namespace {

class CallCommand : public ServerTest {
 protected:
  struct Run {
    int status;
    std::string out, err;
  };
  Run call(const std::string& member, std::vector<std::string> args, bool json_args = false,
           bool json_reply = false) {
    tools::CallOptions options;
    options.member = member;
    options.args = std::move(args);
    options.json_args = json_args;
    options.json_reply = json_reply;
    std::ostringstream out, err;
    int status = tools::run_call_command(*target_, options, out, err);
    return {status, out.str(), err.str()};
  }
  void SetUp() override {
    ServerTest::SetUp();
    target_ = server::make_database_dispatch(quiz().udl_path());
  }
  std::shared_ptr<automation::Dispatch> target_;
};

TEST_P(CallCommand, StringParametersTakeTheTextExactlyAsTyped) {
  // Each password would be changed or refused if the argument were read as JSON first.
  int id = 0;
  for (const std::string password : {"1.50", "null", "true", "[1]", "\"q\"", "007", "\xc3\xa9t\xc3\xa9"}) {
    SCOPED_TRACE(password);
    const std::string login = "carl" + std::to_string(++id);
    Run added = call("AddUser", {login, password, "webC"});
    ASSERT_EQ(added.out, "True\n") << added.err;
    // Checked against the exact text in the typed form, so a password stored altered fails.
    const std::string exact = tools::to_json(automation::Variant::text(password))
                                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    Run valid = call("ValidateUser", {"\"" + login + "\"", exact, "\"webC\""}, true);
    EXPECT_EQ(valid.out, std::to_string(id) + "\n") << valid.err;
    Run typed_as_given = call("ValidateUser", {login, password, "webC"});
    EXPECT_EQ(typed_as_given.out, std::to_string(id) + "\n") << typed_as_given.err;
  }
}

TEST_P(CallCommand, NumberAndBooleanParametersAreConvertedFromTheText) {
  Run added = call("AddTest", {"Unit 1", "True", "0", "quiz1", "2.5", "false", "web1"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "1\nargument 4: quiz1\n");
  Run refused = call("GetTestFolderName", {"one"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "kelvo call: Type mismatch (0x80020005)\n");
}

TEST_P(CallCommand, ArraysPrintAsTablesAndJsonOnRequest) {
  ASSERT_EQ(call("AddTest", {"Unit 1", "true", "false", "quiz1", "0", "false", "web1"}).status, 0);
  Run table = call("GetTests", {"web1"});
  EXPECT_EQ(table.out,
            "   0  1       2     3      4      5  6\n"
            "-  -  ------  ----  -----  -----  -  -----\n"
            "0  1  Unit 1  True  False  quiz1  0  False\n"
            "(1 row)\n")
      << table.out;
  Run typed = call("GetTests", {"web1"}, false, true);
  EXPECT_NE(typed.out.find("\"vt\": \"Array\""), std::string::npos) << typed.out;
  Run json_args = call("GetTestFolderName", {"{\"vt\":\"I4\",\"v\":1}"}, true);
  EXPECT_EQ(json_args.out, "quiz1\n");
  Run bad_json = call("GetTestFolderName", {"{"}, true);
  EXPECT_EQ(bad_json.status, 2);
}

KELVO_ON_EVERY_ENGINE(CallCommand);

}  // namespace
}  // namespace kelvo::test
