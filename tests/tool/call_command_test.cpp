// `kelvo call`: arguments reach a member as the text typed, replies print as text and tables.
#include <gtest/gtest.h>

#include <sstream>

#include "server/database_dispatch.h"
#include "tests/server/fixture.h"
#include "tools/kelvo/call_command.h"
#include "tools/kelvo/json_variant.h"
#include "tools/kelvo/members_command.h"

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
  // Columns are headed by the names the member table gives them.
  Run table = call("GetTests", {"web1"});
  EXPECT_EQ(table.out,
            "   ID  Name    CanReview  CanReTake  FolderName  QuestionSubsetCount  RandomOrder\n"
            "-  --  ------  ---------  ---------  ----------  -------------------  -----------\n"
            "0   1  Unit 1  True       False      quiz1                         0  False\n"
            "(1 row)\n")
      << table.out;
  Run typed = call("GetTests", {"web1"}, false, true);
  EXPECT_NE(typed.out.find("\"vt\": \"Array\""), std::string::npos) << typed.out;
  Run json_args = call("GetTestFolderName", {"{\"vt\":\"I4\",\"v\":1}"}, true);
  EXPECT_EQ(json_args.out, "quiz1\n");
  Run bad_json = call("GetTestFolderName", {"{"}, true);
  EXPECT_EQ(bad_json.status, 2);
}

TEST_P(CallCommand, AnErrorMessageLeftByTheMemberGoesToStandardErrorWithStatusOne) {
  // Nothing found: the placeholder is printed (numbered columns: it is not the member's shape),
  // and the reason follows on standard error.
  Run none = call("GetTests", {"web9"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find("(1 row)"), std::string::npos) << none.out;
  EXPECT_EQ(none.err, "kelvo call: GetTests left an ErrorMessage:\nNo Tests found in Database\n");
  // A failure's text, with its line breaks printed as line breaks.
  auto broken = server::make_database_dispatch("/nowhere/Kelvo.udl");
  tools::CallOptions options;
  options.member = "AddTest";
  options.args = {"Unit", "true", "false", "quiz1", "0", "false", "web1"};
  std::ostringstream out, err;
  EXPECT_EQ(tools::run_call_command(*broken, options, out, err), 1);
  EXPECT_EQ(out.str(), "0\nargument 4: quiz1\n");
  EXPECT_EQ(err.str().rfind("kelvo call: AddTest left an ErrorMessage:\nUnexpected error in AddTest. ", 0), 0u)
      << err.str();
  EXPECT_EQ(err.str().find("\\x0D"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("\nConnection string = File Name=/nowhere/Kelvo.udl\n"), std::string::npos) << err.str();
}

TEST_P(CallCommand, ATextWithLineBreaksPrintsThemAsLineBreaks) {
  ASSERT_EQ(call("AddUser", {"line\r\nbreak", "pw", "web1"}).status, 0);
  Run user = call("GetUser", {"1"});
  EXPECT_EQ(user.out, "line\nbreak\n");
  // Other control characters are still shown escaped.
  ASSERT_EQ(call("AddUser", {"bell\x07", "pw", "web1"}).status, 0);
  EXPECT_EQ(call("GetUser", {"2"}).out, "bell\\x07\n");
}

KELVO_ON_EVERY_ENGINE(CallCommand);

TEST(MembersCommand, ListsEachMemberWithItsParametersResultAndColumns) {
  std::ostringstream out;
  tools::print_members(server::database_members(), out);
  const std::string listing = out.str();
  for (const char* line : {
           "AddTest(strTestName String, blnCanReview Boolean, blnCanRetake Boolean, strFolderName String in/out, "
           "intQuestionSubset Integer, blnRandom Boolean, strWeb String) -> Long  [DISPID 0x60030007]\n",
           "ValidateUser(sUserID String, sPassword String, strWeb String, vTestID Variant in/out optional) -> Long  "
           "[DISPID 0x60030011]\n",
           "Score (property) -> Integer  [DISPID 0x68030006]\n",
           "GetUsers(strWeb String) -> Variant  [DISPID 0x60030013]\n    columns: ID Login (empty) (empty) (empty)\n",
           "GetTestUserResults(sTestIDs String) -> Recordset  [DISPID 0x60030017]\n"
           "    columns: Login UserID DateTaken ...\n"}) {
    EXPECT_NE(listing.find(line), std::string::npos) << line << "\nin:\n" << listing;
  }
  // One line per member (and one more for each that names its columns), in the table's order.
  EXPECT_EQ(listing.rfind("AddTest(", 0), 0u);
  EXPECT_NE(listing.find("ReviewCorrectAnswers (property) -> Variant  [DISPID 0x68030000]\n    columns: CorrectAnswer\n"),
            std::string::npos);
}

}  // namespace
}  // namespace kelvo::test
