// The JSON-lines front door: replies, in/out arguments, omitted optional arguments, and error
// replies after which the loop goes on.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/automation/convert.h"
#include "server/database_dispatch.h"
#include "tests/server/fixture.h"
#include "tests/tool/probe_dispatch.h"
#include "tools/kelvo/dispatch_loop.h"

namespace kelvo::test {
namespace {

using nlohmann::json;
namespace hr = automation::hr;

// One row of the reply table. Both texts are parsed as JSON before they are compared, so spacing,
// line breaks and key order in the expected reply do not matter, while a missing or extra key
// does.
struct ReplyCase {
  const char* name;
  const char* request;
  const char* reply;  // exactly
};

class Reply : public testing::TestWithParam<ReplyCase> {};

// The reply's "args" has one entry per argument sent: null where nothing is passed back, a typed
// value where the member can change the argument. Echo with "hi" gives [null], while Bump with 41
// gives back I4 42.
TEST_P(Reply, IsTheTypedResultWithTheArgumentsAfterTheCall) {
  // A new probe per case keeps the table independent of order. The no_args_key case depends on it,
  // because Calls must still read 0.
  auto probe = make_probe();
  // The JSON library compares numbers by value, so 3 and 3.0 would count as equal here. The "vt"
  // text is what pins the type.
  EXPECT_EQ(tools::handle_request(*probe, GetParam().request), json::parse(GetParam().reply));
}

// Nested lists become one array of two dimensions: [[1],[2]] has two rows and one column, hence
// bounds [[0,1],[0,0]]. Leaving out Maybe's second argument shortens "args" to one entry, while
// sending null for it counts as given and comes back as "seen". For Typed, the text "12" arrives
// as I4 12, the number 1.5e-07 as the text 1.5E-07, and -1 as true. At the top index the lower and
// upper bounds are equal, so there is one element, and a 32-bit counter stepping past it would
// overflow.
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
        ReplyCase{"no_args_key", R"({"member":"Calls"})", R"({"result":{"vt":"I4","v":0},"args":[]})"},
        // Arguments reach a member coerced to its parameters' types.
        ReplyCase{"typed_parameters_coerced", R"({"member":"Typed","args":["12","3",1.5e-07,"true"]})",
                  R"({"result":{"vt":"Array","bounds":[[0,3]],"v":[{"vt":"I4","v":12},{"vt":"I2","v":3},
                      {"vt":"BStr","v":"1.5E-07"},{"vt":"Bool","v":true}]},"args":[null,null,null,null]})"},
        ReplyCase{"empty_for_typed_parameters",
                  R"({"member":"Typed","args":[{"vt":"Empty"},{"vt":"Empty"},{"vt":"Empty"},{"vt":"Empty"}]})",
                  R"({"result":{"vt":"Array","bounds":[[0,3]],"v":[{"vt":"I4","v":0},{"vt":"I2","v":0},
                      {"vt":"BStr","v":""},{"vt":"Bool","v":false}]},"args":[null,null,null,null]})"},
        ReplyCase{"large_exponents_as_text", R"({"member":"Typed","args":[1,1,1e+20,-1]})",
                  R"({"result":{"vt":"Array","bounds":[[0,3]],"v":[{"vt":"I4","v":1},{"vt":"I2","v":1},
                      {"vt":"BStr","v":"1E+20"},{"vt":"Bool","v":true}]},"args":[null,null,null,null]})"},
        ReplyCase{"typed_in_out_argument_left_as_passed", R"({"member":"Folder","args":[5]})",
                  R"({"result":{"vt":"Empty"},"args":[{"vt":"I4","v":5}]})"},
        // The highest bounds an array can have: its upper bound is the top 32-bit index.
        ReplyCase{"array_at_the_top_index",
                  R"({"member":"Keep","args":[{"vt":"Array","bounds":[[2147483647,2147483647]],"v":[1]}]})",
                  R"({"result":{"vt":"Empty"},"args":[{"vt":"Array","bounds":[[2147483647,2147483647]],
                      "v":[{"vt":"I4","v":1}]}]})"},
        ReplyCase{"array_at_the_bottom_index",
                  R"({"member":"Keep","args":[{"vt":"Array","bounds":[[-2147483648,-2147483647]],"v":[1,2]}]})",
                  R"({"result":{"vt":"Empty"},"args":[{"vt":"Array","bounds":[[-2147483648,-2147483647]],
                      "v":[{"vt":"I4","v":1},{"vt":"I4","v":2}]}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string request;
  // Compared as text, so the 0x prefix and the upper-case hex digits are part of what is expected.
  const char* hresult;
  // Looked for anywhere in the description, so wording around it can change without breaking the
  // case. An empty string here would match every description.
  const char* description_part;
};

class ErrorReply : public testing::TestWithParam<ErrorCase> {};

// An error reply holds the single key "error", with neither "result" nor "args" beside it, and the
// error itself holds exactly a code and a description.
TEST_P(ErrorReply, NamesTheCodeAndWhatWentWrong) {
  auto probe = make_probe();
  json reply = tools::handle_request(*probe, GetParam().request);
  ASSERT_EQ(reply.size(), 1u) << reply.dump();
  ASSERT_TRUE(reply.contains("error")) << reply.dump();
  // The check above must come first: indexing a non-const JSON object with an absent key inserts a
  // null, and the lookups below would then throw instead of reporting a plain failure.
  const json& error = reply["error"];
  EXPECT_EQ(error.size(), 2u) << reply.dump();
  // The empty default turns an absent key into a failed comparison rather than an exception.
  EXPECT_EQ(error.value("hresult", ""), GetParam().hresult) << reply.dump();
  EXPECT_NE(error.value("description", "").find(GetParam().description_part), std::string::npos)
      << reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The rows follow the order in which a request is judged: the whole line as one JSON value, the
// member's name, the list of arguments, whether the member exists, the argument count, and last
// the arguments one by one. Reading and coercing are not two passes: with "abc" before an
// unreadable Currency, the mismatch on "abc" wins. The range cases use values that would turn into
// something plausible if cut down: 4294967295 and 18446744073709551615 both become -1 in 32 bits,
// and 70000 does not fit I2, whose top is 32767.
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
        ErrorCase{"argument_overflow", R"({"member":"Echo","args":[{"vt":"I2","v":70000}]})", "0x8002000A", "Overflow"},
        // The member and the argument count come before any argument is read.
        ErrorCase{"unknown_member_before_its_arguments", R"({"member":"Nope","args":[{"vt":"Currency"}]})",
                  "0x80020006", "Nope"},
        ErrorCase{"argument_count_before_the_arguments", R"({"member":"Echo","args":[{"vt":"Currency"},1]})",
                  "0x8002000E", "Echo takes 1"},
        // Arguments are read and coerced first to last: the first bad one is reported.
        ErrorCase{"first_bad_argument_mismatch", R"({"member":"Typed","args":["abc",70000,"a",true]})", "0x80020005",
                  "Type mismatch"},
        ErrorCase{"first_bad_argument_overflow", R"({"member":"Typed","args":[1,70000,"a","maybe"]})", "0x8002000A",
                  "Overflow"},
        ErrorCase{"first_bad_argument_before_an_unreadable_one",
                  R"({"member":"Typed","args":["abc",{"vt":"Currency"},"a",true]})", "0x80020005", "Type mismatch"},
        ErrorCase{"first_unreadable_argument", R"({"member":"Typed","args":[1,{"vt":"I2","v":70000},{"vt":"Currency"},"x"]})",
                  "0x8002000A", "Overflow"},
        // No typed parameter holds Null: automation refuses it as a type mismatch.
        ErrorCase{"null_for_a_long", R"({"member":"Typed","args":[null,1,"a",true]})", "0x80020005", "Type mismatch"},
        ErrorCase{"null_for_an_integer", R"({"member":"Typed","args":[1,null,"a",true]})", "0x80020005", "Type mismatch"},
        ErrorCase{"null_for_a_string", R"({"member":"Typed","args":[1,1,null,true]})", "0x80020005", "Type mismatch"},
        ErrorCase{"null_for_a_boolean", R"({"member":"Typed","args":[1,1,"a",null]})", "0x80020005", "Type mismatch"},
        ErrorCase{"null_for_an_in_out_string", R"({"member":"Folder","args":[null]})", "0x80020005", "Type mismatch"},
        ErrorCase{"missing_marker_for_a_required_long", R"({"member":"Typed","args":[{"vt":"Error","v":-2147352572},1,"a",true]})",
                  "0x80020005", "Type mismatch"},
        // Typed integers beyond their range, however large, are Overflow and never wrap.
        ErrorCase{"typed_i4_at_the_top_of_64_bits", R"({"member":"Echo","args":[{"vt":"I4","v":18446744073709551615}]})",
                  "0x8002000A", "Overflow"},
        ErrorCase{"typed_i2_at_the_top_of_64_bits", R"({"member":"Echo","args":[{"vt":"I2","v":18446744073709551615}]})",
                  "0x8002000A", "Overflow"},
        ErrorCase{"typed_error_beyond_32_bits", R"({"member":"Echo","args":[{"vt":"Error","v":4294967295}]})",
                  "0x8002000A", "Overflow"},
        ErrorCase{"plain_number_at_the_top_of_64_bits", R"({"member":"Echo","args":[18446744073709551615]})",
                  "0x8002000A", "Overflow"},
        ErrorCase{"bounds_past_the_top_index",
                  R"({"member":"Keep","args":[{"vt":"Array","bounds":[[2147483647,2147483648]],"v":[1,2]}]})",
                  "0x80070057", "bounds"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nine lines go to one probe, and the final Calls shows which of them reached a member. It reads
// 2, for Bump and the last Echo: the unknown member and the Echo with two arguments were refused
// before any call, and Calls does not count itself.
TEST(DispatchLoop, AnswersEveryLineOnOneInstanceAndGoesOnAfterErrors) {
  auto probe = make_probe();
  // The input mixes line ends on purpose. Splitting at the newline leaves a carriage return on two
  // of the lines: one must still count as blank, the other must still parse. In the third line the
  // byte C3 opens a two-byte UTF-8 sequence that 28 cannot continue.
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
  // Parsing line by line also proves that no reply spreads over several lines and that each is
  // valid JSON, since parse throws otherwise.
  for (std::string line; std::getline(lines, line);) replies.push_back(json::parse(line));
  // One reply per line, blank lines included, so a caller can pair them up.
  ASSERT_EQ(replies.size(), 9u) << out.str();
  EXPECT_EQ(replies[0]["args"][0], json::parse(R"({"vt":"I4","v":2})"));
  EXPECT_EQ(replies[1]["error"]["hresult"], "0x80070057");
  EXPECT_EQ(replies[2]["error"]["hresult"], "0x80070057");  // its bytes are replaced, not echoed raw
  // Indexes from zero: reply 3 answers the empty line, reply 4 the one with spaces and a carriage
  // return. Both share their code with malformed JSON, so the description is what tells them
  // apart.
  for (std::size_t blank : {3u, 4u}) {
    EXPECT_EQ(replies[blank]["error"]["hresult"], "0x80070057") << blank;
    EXPECT_NE(replies[blank]["error"]["description"].get<std::string>().find("blank"), std::string::npos) << blank;
  }
  EXPECT_EQ(replies[5]["error"]["hresult"], "0x80020006");
  EXPECT_EQ(replies[6]["error"]["hresult"], "0x8002000E");
  EXPECT_EQ(replies[7]["result"], json::parse(R"({"vt":"BStr","v":"last"})"));
  // The same instance answered throughout: two calls reached it.
  EXPECT_EQ(replies[8]["result"], json::parse(R"({"vt":"I4","v":2})"));
}

// Error replies say what was wrong without quoting the request: a malformed line may carry a
// password, with control bytes or broken UTF-8 that the parser's own message would echo.
class ErrorReplyQuotesNothing : public testing::TestWithParam<std::string> {};

// The two halves of the marker are searched for separately, so a reply that quotes just a piece of
// the request, or splits it at the space, is still caught.
TEST_P(ErrorReplyQuotesNothing, OfTheRequestText) {
  auto probe = make_probe();
  json reply = tools::handle_request(*probe, GetParam());
  ASSERT_TRUE(reply.contains("error")) << reply.dump(-1, ' ', false, json::error_handler_t::replace);
  // A plain dump throws on invalid UTF-8. Replacing the bad bytes lets the search run, and the
  // failure text print, even when a reply did carry raw bytes over.
  const std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
  EXPECT_EQ(text.find("Hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
}

// The first five texts fail in the parser: a raw control byte, broken UTF-8, a string that never
// ends, a bare word, and text after a complete request. The other four are valid JSON and fail
// later, on the member name, the type name, the date and the coercion to a number. Descriptions
// may name an ordinary unknown word, as the error table expects for GradeTest and Currency, but
// not names like these with spaces or control characters.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorReplyQuotesNothing,
    testing::Values(std::string("{\"member\":\"AddUser\",\"args\":[\"bob\",\"Hunter2Secret\x01\",\"web1\"]}"),
                    std::string("{\"member\":\"AddUser\",\"args\":[\"bob\",\"Hunter2Secret\xC3\x28\",\"web1\"]}"),
                    std::string("{\"member\":\"AddUser\",\"args\":[\"bob\",\"Hunter2Secret"),
                    std::string("{\"member\":\"AddUser\",\"args\":[\"bob\",Hunter2Secret]}"),
                    std::string("{\"member\":\"AddUser\",\"args\":[\"bob\",\"x\"]} Hunter2Secret"),
                    std::string("{\"member\":\"Hunter2 Secret\\u0001\",\"args\":[]}"),
                    std::string("{\"member\":\"Echo\",\"args\":[{\"vt\":\"Hunter2 Secret\",\"v\":1}]}"),
                    std::string("{\"member\":\"Echo\",\"args\":[{\"vt\":\"Date\",\"v\":\"Hunter2Secret\"}]}"),
                    std::string("{\"member\":\"Typed\",\"args\":[\"Hunter2Secret\",1,\"a\",true]}")));

// The Database's own table: ValidateUser's optional test ID, omitted and given.
class DatabaseRequests : public ServerTest {
 protected:
  json call(const std::string& request) { return tools::handle_request(*dispatch_, request); }
  // The dispatch is made from the same data-link path that quiz() works on, so rows written by SQL
  // here are seen by requests, and the effects of requests can be counted by SQL.
  void SetUp() override {
    ServerTest::SetUp();
    quiz().exec("INSERT INTO Users (Login, Password, Web) VALUES ('ann', 'pw', 'web1')");
    // The ID is read back rather than assumed, because the tests below compare replies with it.
    user_id_ = automation::to_i4(quiz().scalar("SELECT ID FROM Users WHERE Login = 'ann'"));
    dispatch_ = server::make_database_dispatch(quiz().udl_path());
  }
  std::int32_t user_id_ = 0;
  // Kept for the whole test: ErrorMessage reports on an earlier call, so both requests must reach
  // the same object.
  std::shared_ptr<server::DatabaseDispatch> dispatch_;
};

TEST_P(DatabaseRequests, ValidateUserWithTheTestIdOmittedLeavesItOut) {
  json reply = call(R"({"member":"ValidateUser","args":["ann","pw","web1"]})");
  // A braced list of pairs that start with a string becomes a JSON object, here the same shape as
  // a typed I4 value.
  EXPECT_EQ(reply["result"], json({{"vt", "I4"}, {"v", user_id_}})) << reply.dump();
  // By-value arguments are not echoed, so the password never appears in a reply.
  EXPECT_EQ(reply["args"], json::parse(R"([null,null,null])"));
  EXPECT_EQ(reply.dump().find("pw"), std::string::npos) << reply.dump();
}

// No row assigns ann to test 7, so the member runs and answers 0 instead of an ID. That is a
// normal result, not an error reply, and the reason has to be fetched with ErrorMessage. The test
// ID is the one argument passed back.
TEST_P(DatabaseRequests, ValidateUserWithATestIdEchoesItUnchanged) {
  json reply = call(R"({"member":"ValidateUser","args":["ann","pw","web1",7]})");
  EXPECT_EQ(reply["result"], json::parse(R"({"vt":"I4","v":0})")) << reply.dump();
  EXPECT_EQ(reply["args"].size(), 4u);
  EXPECT_EQ(reply["args"][3], json::parse(R"({"vt":"I4","v":7})"));
  json message = call(R"({"member":"ErrorMessage"})");
  EXPECT_NE(message["result"]["v"].get<std::string>().find("Test ID number 7."), std::string::npos) << message.dump();
}

// Null is refused while the arguments are being coerced, so the caller gets an error reply. The
// next test shows the other path, where the member itself receives the Null.
TEST_P(DatabaseRequests, NullForATypedParameterIsATypeMismatch) {
  json reply = call(R"({"member":"GetUser","args":[null]})");
  EXPECT_EQ(reply, json::parse(R"({"error":{"hresult":"0x80020005","description":"Type mismatch"}})")) << reply.dump();
  reply = call(R"({"member":"AddUser","args":["bob",null,"web1"]})");
  EXPECT_EQ(reply["error"]["hresult"], "0x80020005") << reply.dump();
  // The one row is ann from SetUp; bob was not added.
  EXPECT_EQ(quiz().count("Users"), 1);  // the member never ran
}

// The parameter takes any value, so Null passes the front door and fails inside the member: the
// reply has a result of 0, and the reason is in ErrorMessage.
TEST_P(DatabaseRequests, NullInAVariantParameterIsTheMembersOwnConversion) {
  json reply = call(R"({"member":"ValidateUser","args":["ann","pw","web1",null]})");
  EXPECT_EQ(reply["result"], json::parse(R"({"vt":"I4","v":0})")) << reply.dump();
  json message = call(R"({"member":"ErrorMessage"})");
  EXPECT_NE(message["result"]["v"].get<std::string>().find("Invalid use of Null"), std::string::npos) << message.dump();
}

// The two faults have different codes, 0x80020005 for a mismatch and 0x8002000A for an overflow,
// so the code shows which argument was met first. In the first request "abc" is argument 1 and
// 70000 argument 6; in the second "maybe" is argument 3 and 70000 argument 5.
TEST_P(DatabaseRequests, ArgumentsAreCoercedFirstToLast) {
  // lTestID cannot be a number; intQuestionSubset is too large. The first is reported.
  json reply = call(R"({"member":"UpdateTest","args":["abc","Unit",true,true,"quiz1",70000,true]})");
  EXPECT_EQ(reply["error"]["hresult"], "0x80020005") << reply.dump();
  reply = call(R"({"member":"AddTest","args":["Unit",true,"maybe","quiz1",70000,false,"web1"]})");
  EXPECT_EQ(reply["error"]["hresult"], "0x80020005") << reply.dump();
  EXPECT_EQ(quiz().count("Tests"), 0);
}

TEST_P(DatabaseRequests, ATypedIdBeyondItsRangeNeverWrapsToAnotherUser) {
  // This user is the trap: cut down to 32 bits, the first two numbers below become -1 and would
  // fetch this row. The third, 2147483648, would become -2147483648, which no user has, so for it
  // the overflow code is the check that counts.
  quiz().exec("INSERT INTO Users (ID, Login, Password, Web) VALUES (-1, 'minus', 'pw', 'web1')");
  for (const char* id : {"18446744073709551615", "4294967295", "2147483648"}) {
    json reply = call(std::string(R"({"member":"GetUser","args":[{"vt":"I4","v":)") + id + "}]}");
    EXPECT_EQ(reply["error"]["hresult"], "0x8002000A") << id << ": " << reply.dump();
    EXPECT_EQ(reply.dump().find("minus"), std::string::npos) << reply.dump();
  }
}

// The numbers are put into the request without quotes, so they arrive as JSON numbers and become
// text on the way to the member. The stored form has a capital E, a signed exponent and at least
// two exponent digits: 1.5e-07 becomes 1.5E-07 and 1e20 becomes 1E+20, while 0.001 stays without
// an exponent.
TEST_P(DatabaseRequests, ANumberForATextParameterIsStoredInItsAutomationText) {
  for (const char* login : {"1.5e-07", "1e20", "-2.5E+300", "0.001"}) {
    json reply = call(std::string(R"({"member":"AddUser","args":[)") + login + R"(,"pw","web2"]})");
    ASSERT_FALSE(reply.contains("error")) << reply.dump();
  }
  // Ordering by ID gives the order of insertion, which the expected list follows, and the web2
  // filter keeps ann out.
  auto rows = quiz().rows("SELECT Login FROM Users WHERE Web = 'web2' ORDER BY ID");
  std::vector<std::string> logins;
  for (const auto& row : rows) logins.push_back(row.at(0).as_text());
  EXPECT_EQ(logins, (std::vector<std::string>{"1.5E-07", "1E+20", "-2.5E+300", "0.001"}));
}

// The first number and 1e20 have the same value, and the JSON library holds both as the same
// double, so the value alone cannot decide between overflow and fraction. How the number was
// written has to be taken into account.
TEST_P(DatabaseRequests, APlainWholeNumberBeyond64BitsIsAnOverflow) {
  // Written without point or exponent, a whole number too large for 64 bits is still a whole
  // number: beyond I4 like 2147483648, not a fraction.
  for (const char* number : {"100000000000000000000", "-100000000000000000000", "2147483648"}) {
    json reply = call(std::string(R"({"member":"GetUsers","args":[)") + number + "]}");
    EXPECT_EQ(reply["error"]["hresult"], "0x8002000A") << number << ": " << reply.dump();
  }
  // Written as fractions they stay R8, and a typed R8 reads its value whatever the form.
  json fraction = call(R"({"member":"AddUser","args":[1e20,"pw","web3"]})");
  EXPECT_FALSE(fraction.contains("error")) << fraction.dump();
  // The explicit R8 settles the type, so this whole number is accepted although it has neither
  // point nor exponent.
  json typed = call(R"({"member":"AddUser","args":[{"vt":"R8","v":300000000000000000000},"pw","web3"]})");
  EXPECT_FALSE(typed.contains("error")) << typed.dump();
  auto rows = quiz().rows("SELECT Login FROM Users WHERE Web = 'web3' ORDER BY ID");
  // Stops the test here if a row is missing, before rows[1] is read out of range.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at(0).as_text(), "1E+20");
  EXPECT_EQ(rows[1].at(0).as_text(), "3E+20");
}

// The assignment row makes a wrong reading visible: if "True" were taken as -1, ann would be
// admitted and her ID returned instead of 0.
TEST_P(DatabaseRequests, ATestIdGivenAsABooleanWordIsNoTestId) {
  // "True" would read as -1 under the plain conversion; an assignment to test -1 must not admit.
  quiz().exec("INSERT INTO UserTest (UserID, TestID) VALUES (?, -1)", {Variant::i4(user_id_)});
  // Letter case and surrounding spaces must not let a boolean word through.
  for (const char* word : {"True", " false ", "TRUE"}) {
    json reply = call(std::string(R"j({"member":"ValidateUser","args":["ann","pw","web1",")j") + word + "\"]}");
    EXPECT_EQ(reply["result"], json::parse(R"({"vt":"I4","v":0})")) << word << ": " << reply.dump();
    json message = call(R"({"member":"ErrorMessage"})");
    EXPECT_EQ(message["result"]["v"], "Unexpected error in ValidateUser.  Type mismatch") << message.dump();
  }
  // Numeric text still names a test.
  json reply = call(R"({"member":"ValidateUser","args":["ann","pw","web1"," -1 "]})");
  // This also proves that the assignment is in force: the refusals above came from the word, not
  // from a missing row. The spaces around -1 are accepted.
  EXPECT_EQ(reply["result"], json({{"vt", "I4"}, {"v", user_id_}})) << reply.dump();
}

// Tests written with TEST_P run only once their suite is instantiated, so a new parameterised
// fixture needs a line like this as well.
KELVO_ON_EVERY_ENGINE(DatabaseRequests);

}  // namespace
}  // namespace kelvo::test
