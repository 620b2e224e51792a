// The JSON-lines front door: replies, in/out arguments, omitted optional arguments, and error
// replies after which the loop goes on.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/automation/convert.h"
#include "server/database_dispatch.h"
#include "tests/server/fixture.h"
#include "tools/kelvo/dispatch_loop.h"

namespace kelvo::test {
namespace {

using automation::InvokeKind;
using automation::MemberInfo;
using nlohmann::json;
namespace hr = automation::hr;

// A small object behind a dispatch table, standing in for any automation server.
struct Probe {
  int calls = 0;
};
using ProbeDispatch = automation::DispatchTable<Probe>;
using Args = std::vector<Variant>;

std::shared_ptr<ProbeDispatch> make_probe() {
  using Entry = ProbeDispatch::Entry;
  auto entries = std::make_shared<const std::vector<Entry>>(std::vector<Entry>{
      Entry{MemberInfo{"Echo", 1, InvokeKind::Method, 1, 0, {false}},
            [](Probe& p, Args& a) { ++p.calls; return a[0]; }},
      // In/out: adds one to its argument.
      Entry{MemberInfo{"Bump", 2, InvokeKind::Method, 1, 0, {true}},
            [](Probe& p, Args& a) {
              ++p.calls;
              a[0] = Variant::i4(automation::to_i4(a[0]) + 1);
              return Variant::boolean(true);
            }},
      // An optional in/out argument: tells whether it was given, and writes to it when it was.
      Entry{MemberInfo{"Maybe", 3, InvokeKind::Method, 1, 1, {false, true}},
            [](Probe& p, Args& a) {
              ++p.calls;
              const bool given = !a[1].is_missing();
              if (given) a[1] = Variant::text("seen");
              return Variant::boolean(given);
            }},
      Entry{MemberInfo{"Later", 4, InvokeKind::Method, 0, 0, {}},
            [](Probe&, Args&) -> Variant { throw automation::ComError(hr::not_implemented, "Not implemented: Later"); }},
      Entry{MemberInfo{"Calls", 5, InvokeKind::PropertyGet, 0, 0, {}},
            [](Probe& p, Args&) { return Variant::i4(p.calls); }},
  });
  return std::make_shared<ProbeDispatch>(entries, std::make_shared<Probe>());
}

struct ReplyCase {
  const char* name;
  const char* request;
  const char* reply;  // exactly
};

class Reply : public testing::TestWithParam<ReplyCase> {};

TEST_P(Reply, IsTheTypedResultWithTheArgumentsAfterTheCall) {
  auto probe = make_probe();
  EXPECT_EQ(tools::handle_request(*probe, GetParam().request), json::parse(GetParam().reply));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reply,
    testing::Values(
        ReplyCase{"plain_argument", R"({"member":"Echo","args":["hi"]})",
                  R"({"result":{"vt":"BStr","v":"hi"},"args":[null]})"},
        ReplyCase{"typed_argument", R"({"member":"Echo","args":[{"vt":"I2","v":3}]})",
                  R"({"result":{"vt":"I2","v":3},"args":[null]})"},
        ReplyCase{"name_in_any_case", R"({"member":"eCHO","args":[[[1],[2]]]})",
                  R"({"result":{"vt":"Array","bounds":[[0,1],[0,0]],"v":[[{"vt":"I4","v":1}],[{"vt":"I4","v":2}]]},
                      "args":[null]})"},
        ReplyCase{"in_out_argument_echoed", R"({"member":"Bump","args":[41]})",
                  R"({"result":{"vt":"Bool","v":true},"args":[{"vt":"I4","v":42}]})"},
        ReplyCase{"optional_argument_given", R"({"member":"Maybe","args":[1,null]})",
                  R"({"result":{"vt":"Bool","v":true},"args":[null,{"vt":"BStr","v":"seen"}]})"},
        ReplyCase{"optional_argument_omitted", R"({"member":"Maybe","args":[1]})",
                  R"({"result":{"vt":"Bool","v":false},"args":[null]})"},
        ReplyCase{"no_args_key", R"({"member":"Calls"})", R"({"result":{"vt":"I4","v":0},"args":[]})"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string request;
  const char* hresult;
  const char* description_part;
};

class ErrorReply : public testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorReply, NamesTheCodeAndWhatWentWrong) {
  auto probe = make_probe();
  json reply = tools::handle_request(*probe, GetParam().request);
  ASSERT_EQ(reply.size(), 1u) << reply.dump();
  ASSERT_TRUE(reply.contains("error")) << reply.dump();
  const json& error = reply["error"];
  EXPECT_EQ(error.size(), 2u) << reply.dump();
  EXPECT_EQ(error.value("hresult", ""), GetParam().hresult) << reply.dump();
  EXPECT_NE(error.value("description", "").find(GetParam().description_part), std::string::npos)
      << reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorReply,
    testing::Values(
        ErrorCase{"not_json", "AddTest(1)", "0x80070057", "Malformed request"},
        ErrorCase{"json_then_garbage", R"({"member":"Echo","args":[1]} x)", "0x80070057", "Malformed request"},
        ErrorCase{"invalid_utf8", "{\"member\":\"Echo\",\"args\":[\"\xC3\x28\"]}", "0x80070057", "Malformed request"},
        ErrorCase{"not_an_object", "[1,2]", "0x80070057", "names its member"},
        ErrorCase{"no_member", R"({"args":[]})", "0x80070057", "names its member"},
        ErrorCase{"member_not_text", R"({"member":5})", "0x80070057", "names its member"},
        ErrorCase{"args_not_a_list", R"({"member":"Echo","args":5})", "0x80070057", "\"args\""},
        ErrorCase{"bad_argument_value", R"({"member":"Echo","args":[{"vt":"Currency"}]})", "0x80070057", "Currency"},
        ErrorCase{"unknown_member", R"({"member":"GradeTest","args":[]})", "0x80020006", "GradeTest"},
        ErrorCase{"too_few_arguments", R"({"member":"Echo","args":[]})", "0x8002000E", "Echo takes 1"},
        ErrorCase{"too_many_arguments", R"({"member":"Maybe","args":[1,2,3]})", "0x8002000E", "1 to 2"},
        ErrorCase{"not_implemented_member", R"({"member":"Later","args":[]})", "0x80004001", "Not implemented: Later"},
        ErrorCase{"argument_overflow", R"({"member":"Echo","args":[{"vt":"I2","v":70000}]})", "0x8002000A", "Overflow"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DispatchLoop, AnswersEveryLineOnOneInstanceAndGoesOnAfterErrors) {
  auto probe = make_probe();
  std::istringstream in(
      "{\"member\":\"Bump\",\"args\":[1]}\n"
      "this is not JSON\n"
      "{\"member\":\"Echo\",\"args\":[\"\xC3\x28\"]}\n"
      "\n"
      "   \r\n"
      "{\"member\":\"Nope\"}\r\n"
      "{\"member\":\"Echo\",\"args\":[1,2]}\n"
      "{\"member\":\"Echo\",\"args\":[\"last\"]}\n"
      "{\"member\":\"Calls\"}");  // no newline at the end
  std::ostringstream out;
  tools::run_dispatch_loop(*probe, in, out);

  std::vector<json> replies;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) replies.push_back(json::parse(line));
  ASSERT_EQ(replies.size(), 7u) << out.str();
  EXPECT_EQ(replies[0]["args"][0], json::parse(R"({"vt":"I4","v":2})"));
  EXPECT_EQ(replies[1]["error"]["hresult"], "0x80070057");
  EXPECT_EQ(replies[2]["error"]["hresult"], "0x80070057");  // its bytes are replaced, not echoed raw
  EXPECT_EQ(replies[3]["error"]["hresult"], "0x80020006");
  EXPECT_EQ(replies[4]["error"]["hresult"], "0x8002000E");
  EXPECT_EQ(replies[5]["result"], json::parse(R"({"vt":"BStr","v":"last"})"));
  // The same instance answered throughout: two calls reached it.
  EXPECT_EQ(replies[6]["result"], json::parse(R"({"vt":"I4","v":2})"));
}

// The Database's own table: ValidateUser's optional test ID, omitted and given.
class DatabaseRequests : public ServerTest {
 protected:
  json call(const std::string& request) { return tools::handle_request(*dispatch_, request); }
  void SetUp() override {
    ServerTest::SetUp();
    quiz().exec("INSERT INTO Users (Login, Password, Web) VALUES ('ann', 'pw', 'web1')");
    user_id_ = automation::to_i4(quiz().scalar("SELECT ID FROM Users WHERE Login = 'ann'"));
    dispatch_ = server::make_database_dispatch(quiz().udl_path());
  }
  std::int32_t user_id_ = 0;
  std::shared_ptr<server::DatabaseDispatch> dispatch_;
};

TEST_P(DatabaseRequests, ValidateUserWithTheTestIdOmittedLeavesItOut) {
  json reply = call(R"({"member":"ValidateUser","args":["ann","pw","web1"]})");
  EXPECT_EQ(reply["result"], json({{"vt", "I4"}, {"v", user_id_}})) << reply.dump();
  // By-value arguments are not echoed, so the password never appears in a reply.
  EXPECT_EQ(reply["args"], json::parse(R"([null,null,null])"));
  EXPECT_EQ(reply.dump().find("pw"), std::string::npos) << reply.dump();
}

TEST_P(DatabaseRequests, ValidateUserWithATestIdEchoesItUnchanged) {
  json reply = call(R"({"member":"ValidateUser","args":["ann","pw","web1",7]})");
  EXPECT_EQ(reply["result"], json::parse(R"({"vt":"I4","v":0})")) << reply.dump();
  EXPECT_EQ(reply["args"].size(), 4u);
  EXPECT_EQ(reply["args"][3], json::parse(R"({"vt":"I4","v":7})"));
  json message = call(R"({"member":"ErrorMessage"})");
  EXPECT_NE(message["result"]["v"].get<std::string>().find("Test ID number 7."), std::string::npos) << message.dump();
}

KELVO_ON_EVERY_ENGINE(DatabaseRequests);

}  // namespace
}  // namespace kelvo::test
