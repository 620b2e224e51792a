// The bounds of the JSON front door: nesting, list elements, texts, keys, line and reply length.
// Each request beyond one gets an error reply that names the limit, and the loop goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>

#include "tests/tool/probe_dispatch.h"
#include "tools/kelvo/dispatch_loop.h"
#include "tools/kelvo/json_variant.h"

namespace kelvo::test {
namespace {

using automation::ComError;
using automation::SafeArray;
using automation::Variant;
using nlohmann::json;
namespace hr = automation::hr;

// Reserves the whole result before appending, so a piece repeated hundreds of thousands of times
// does not reallocate on the way. list_of passes count - 1, so its count must be at least 1.
std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// "[1,1,...]" with `count` elements.
std::string list_of(std::size_t count) { return "[" + repeated("1,", count - 1) + "1]"; }

// The argument is JSON text already, not a value to be quoted. The request object and the argument
// list add two levels of nesting around it, so an argument of 63 nested lists is 65 levels deep as
// the parser sees it.
std::string keep(const std::string& argument) { return R"({"member":"Keep","args":[)" + argument + "]}"; }

// Parses each output line as a JSON document of its own. A line that is not JSON makes json::parse
// throw, so a blank or broken reply fails the calling test instead of being skipped.
std::vector<json> replies_of(const std::string& out) {
  std::vector<json> replies;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) replies.push_back(json::parse(line));
  return replies;
}

// The ASSERT returns from this helper but not from the calling test, which goes on to its next
// check. Dumps are cut to 500 characters because a reply can repeat a very long argument.
void expect_error(const json& reply, const char* hresult, const std::string& description_part) {
  ASSERT_TRUE(reply.contains("error")) << reply.dump().substr(0, 500);
  EXPECT_EQ(reply["error"]["hresult"], hresult) << reply.dump().substr(0, 500);
  EXPECT_NE(reply["error"]["description"].get<std::string>().find(description_part), std::string::npos)
      << reply.dump().substr(0, 500);
}

// One request that must be refused. A row that gives {} for limits runs with the defaults; the
// others tighten one bound, so that a short line can pass it.
struct RefusedLine {
  const char* name;
  std::string line;
  tools::DispatchLimits limits;
  const char* hresult;
  const char* description_part;
};

class RefusedRequest : public testing::TestWithParam<RefusedLine> {};

// An error reply alone cannot tell a refusal before the call from one made after it, so the
// probe's own count of calls is checked as well.
TEST_P(RefusedRequest, GetsAnErrorReplyNamingTheLimitAndTheMemberIsNotCalled) {
  auto probe = make_probe();
  expect_error(tools::handle_request(*probe, GetParam().line, GetParam().limits), GetParam().hresult,
               GetParam().description_part);
  EXPECT_EQ(probe->target().calls, 0);
}

// Changes one bound and leaves the rest at their defaults, so the refusal comes from the bound the
// row is about.
tools::DispatchLimits with_elements(std::size_t n) {
  tools::DispatchLimits l;
  l.max_elements = n;
  return l;
}

tools::DispatchLimits with_text(std::size_t n) {
  tools::DispatchLimits l;
  l.max_text_bytes = n;
  return l;
}

// Far past the nesting limit: code that recursed once per level before checking the depth could
// run out of stack here instead of replying.
const std::size_t deep = 50000;

// Elements are counted over the whole request, the argument list included. Ten numbers in one list
// make 1 + 10 = 11, past 10; three lists of three make 1 + 3 + 9 = 13, past 12. The bounds row has
// 60 + 1 = 61 pairs, one dimension too many. In the last row "member", "args" and the letters a to
// g make nine keys, past 8. Sixty-one nested lists are within the depth limit and are refused for
// their dimensions, while 63 are refused for depth.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedRequest,
    testing::Values(
        RefusedLine{"plain_lists_50000_deep", keep(repeated("[", deep) + repeated("]", deep)), {}, "0x80070057",
                    "nested deeper"},
        RefusedLine{"typed_arrays_50000_deep", keep(repeated(R"({"vt":"Array","v":[)", deep) + repeated("]}", deep)),
                    {}, "0x80070057", "nested deeper"},
        RefusedLine{"objects_50000_deep", keep(repeated(R"({"vt":"Null","x":)", deep) + "1" + repeated("}", deep)),
                    {}, "0x80070057", "nested deeper"},
        RefusedLine{"in_out_5000_deep", keep(repeated("[", 5000) + "1" + repeated("]", 5000)), {}, "0x80070057",
                    "nested deeper"},
        RefusedLine{"just_past_the_depth", keep(repeated("[", 63) + repeated("]", 63)), {}, "0x80070057",
                    "nested deeper"},
        RefusedLine{"more_dimensions_than_an_array_has", keep(repeated("[", 61) + "1" + repeated("]", 61)), {},
                    "0x80070057", "more than 60 dimensions"},
        RefusedLine{"bounds_of_more_dimensions_than_an_array_has",
                    keep(R"({"vt":"Array","bounds":[)" + repeated("[0,-1],", 60) + R"([0,-1]],"v":[]})"), {},
                    "0x80070057", "more than 60 dimensions"},
        RefusedLine{"elements_past_the_default", keep(list_of(300000)), {}, "0x80070057", "list elements"},
        RefusedLine{"elements_past_a_set_limit", keep(list_of(10)), with_elements(10), "0x80070057", "list elements"},
        RefusedLine{"elements_counted_at_every_depth", keep("[[1,1,1],[1,1,1],[1,1,1]]"), with_elements(12),
                    "0x80070057", "more than 12 list elements"},
        RefusedLine{"typed_elements_counted", keep(R"({"vt":"Array","v":[{"vt":"I4","v":1},2,3,4,5,6,7,8,9,10]})"),
                    with_elements(10), "0x80070057", "list elements"},
        RefusedLine{"text_past_the_default", R"({"member":"Echo","args":[")" + std::string((1 << 20) + 1, 't') + "\"]}",
                    {}, "0x80070057", "text is longer than the limit of 1048576 bytes"},
        RefusedLine{"text_past_a_set_limit", R"({"member":"Echo","args":["123456789"]})", with_text(8), "0x80070057",
                    "text is longer"},
        RefusedLine{"key_past_the_text_limit", R"({"member":"Echo","args":[1],"123456789":0})", with_text(8),
                    "0x80070057", "text is longer"},
        RefusedLine{"member_name_past_the_text_limit", R"({"member":"EchoEchoEcho","args":[1]})", with_text(8),
                    "0x80070057", "text is longer"},
        RefusedLine{"object_with_too_many_keys",
                    R"({"member":"Echo","args":[1],"a":0,"b":0,"c":0,"d":0,"e":0,"f":0,"g":0})", {}, "0x80070057",
                    "more than 8 keys"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limits are not tighter than the values they exist for: an array of as many dimensions as
// an array may have, and a request of exactly the limits, come back whole.
TEST(WithinTheLimits, AnArrayOfSixtyDimensionsComesBackWhole) {
  // Sixty lists and the two levels added by keep make 62 levels, so the depth limit has to leave
  // room for the request around the largest array.
  auto probe = make_probe();
  json reply = tools::handle_request(*probe, keep(repeated("[", 60) + "7" + repeated("]", 60)));
  ASSERT_FALSE(reply.contains("error")) << reply.dump();
  const json& array = reply["args"][0];
  EXPECT_EQ(array["bounds"].size(), 60u);
  // Reads the reply's own encoding back, so the encoder and the decoder must both manage 60
  // dimensions.
  Variant back = tools::from_json(array);
  EXPECT_EQ(back.as_array()->dims(), 60u);
  // Each dimension holds one element, so the whole array has a single value, at index 0.
  EXPECT_EQ(back.as_array()->elements().at(0), Variant::i4(7));
}

TEST(WithinTheLimits, ARequestAtEveryLimitIsAnswered) {
  auto probe = make_probe();
  tools::DispatchLimits limits;
  limits.max_elements = 10;  // the argument list's one element and the list's nine
  limits.max_text_bytes = 6;  // "member"
  // The text "abcdef" is six bytes too, so a value as well as a key sits exactly on the text
  // limit. One element more, or one byte more in either, would be refused.
  json reply = tools::handle_request(*probe, R"({"member":"Keep","args":[[1,2,3,4,5,6,7,8,"abcdef"]]})", limits);
  ASSERT_FALSE(reply.contains("error")) << reply.dump();
  EXPECT_EQ(reply["args"][0]["v"].size(), 9u);
}

// Values built in code, not parsed from a line, are bounded the same way on both sides.
TEST(NestingBounds, HoldForValuesBuiltInCode) {
  // Each turn wraps the list made so far in a new one. Moving it in spares a copy of the whole
  // nest on each of the 100,000 turns.
  json lists = json::array();
  for (std::size_t i = 0; i < 100000; ++i) lists = json::array({std::move(lists)});
  try {
    tools::from_json(lists);
    FAIL() << "accepted";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), hr::invalid_arg);
  }

  Variant nested = Variant::i4(1);
  for (std::size_t i = 0; i < 200; ++i) {
    SafeArray a = SafeArray::vector(1);
    // The old value must be moved into the new array before nested is assigned again, or the
    // levels built so far would be lost. After 200 turns nested is an array in an array, 200 deep,
    // around one number.
    a.elements()[0] = std::move(nested);
    nested = Variant::array(std::move(a));
  }
  try {
    tools::to_json(nested);
    FAIL() << "encoded";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), hr::invalid_arg);
  }
}

// ---- The reply ----

TEST(ReplyLimit, ACallWhoseReplyWouldBeTooLongIsAnsweredWithAnErrorAfterTheCall) {
  auto probe = make_probe();
  tools::DispatchLimits limits;
  // The written reply is what is measured. The 300 letters are too long by themselves; the 100
  // control characters become 600 bytes when escaped; the 100 letters fit together with the JSON
  // around them.
  limits.max_reply_bytes = 200;
  std::istringstream in(R"({"member":"Echo","args":[")" + std::string(300, 'x') + "\"]}\n" +
                        // Each control byte is written as six ("\u0001"): only the written
                        // length shows this reply is too long.
                        R"({"member":"Echo","args":[")" + repeated("\\u0001", 100) + "\"]}\n" +
                        R"({"member":"Echo","args":[")" + std::string(100, 'y') + "\"]}\n" + R"({"member":"Calls"})");
  std::ostringstream out;
  tools::run_dispatch_loop(*probe, in, out, limits);
  std::vector<json> replies = replies_of(out.str());
  // The last request has no newline after it and must still be answered, which makes four replies.
  ASSERT_EQ(replies.size(), 4u) << out.str();
  expect_error(replies[0], "0x8007000E", "longer than the limit of 200 bytes");
  expect_error(replies[1], "0x8007000E", "longer than the limit of 200 bytes");
  EXPECT_EQ(replies[2]["result"]["v"], std::string(100, 'y'));
  // The count of 3 covers the two Echo calls whose replies were refused: the reply limit is
  // applied after the member has run and does not undo it.
  EXPECT_EQ(replies[3]["result"], json::parse(R"({"vt":"I4","v":3})"));  // every call was made
  // The raw text is read again because parsing loses the written length. The error replies have to
  // fit the limit as well.
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 200u) << line;
}

// ---- The line ----

struct LineCase {
  // One input with the reads expected from it in order. The text is what the line buffer holds
  // after the read, so it is empty for a line that was too long.
  const char* name;
  std::string input;
  std::size_t max;
  std::vector<std::pair<tools::LineRead, std::string>> reads;  // until end
};

class ReadRequestLine : public testing::TestWithParam<LineCase> {};

TEST_P(ReadRequestLine, KeepsAtMostTheLimitAndReadsPastALongLine) {
  std::istringstream in(GetParam().input);
  // The same string serves for all the reads, so whatever an earlier read left in it must be
  // replaced or cleared by the next.
  std::string line;
  for (const auto& [kind, text] : GetParam().reads) {
    // Stops at the first wrong kind, because the reads after it would be out of step with the
    // table.
    ASSERT_EQ(tools::read_request_line(in, line, GetParam().max), kind);
    EXPECT_EQ(line, text);
  }
  // One more read must report the end. After a long last line without a newline this also shows
  // that the line is reported once and not again.
  EXPECT_EQ(tools::read_request_line(in, line, GetParam().max), tools::LineRead::end);
}

using tools::LineRead;

// The newline does not count towards the limit: "abcde" fits a limit of 5 and "abcdef" does not. A
// carriage return is kept as part of the line, as the blank lines show.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadRequestLine,
    testing::Values(
        LineCase{"lines", "ab\ncd\n", 5, {{LineRead::line, "ab"}, {LineRead::line, "cd"}}},
        LineCase{"last_line_without_newline", "ab\ncd", 5, {{LineRead::line, "ab"}, {LineRead::line, "cd"}}},
        LineCase{"blank_lines_are_lines", "\n \r\n", 5, {{LineRead::line, ""}, {LineRead::line, " \r"}}},
        LineCase{"exactly_the_limit", "abcde\nx\n", 5, {{LineRead::line, "abcde"}, {LineRead::line, "x"}}},
        LineCase{"one_past_the_limit", "abcdef\nx\n", 5, {{LineRead::too_long, ""}, {LineRead::line, "x"}}},
        LineCase{"long_last_line", "x\nabcdefgh", 5, {{LineRead::line, "x"}, {LineRead::too_long, ""}}},
        LineCase{"nothing", "", 5, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream of `size` bytes made on demand, so a line far beyond the limit is never in memory
// in the test either.
class Filler : public std::streambuf {
 public:
  Filler(std::size_t size, std::string tail) : left_(size), tail_(std::move(tail)) {}

 protected:
  // The stream calls this when its buffer is used up. It hands out the 'x' bytes in pieces of at
  // most 4096, then the tail once, then the end of input.
  int_type underflow() override {
    if (left_ > 0) {
      const std::size_t n = std::min(left_, sizeof chunk_);
      std::fill(chunk_, chunk_ + n, 'x');
      left_ -= n;
      // Points the stream at the fresh piece. The first character is returned but not consumed, as
      // underflow requires.
      setg(chunk_, chunk_, chunk_ + n);
      return traits_type::to_int_type(chunk_[0]);
    }
    if (!tail_done_) {
      tail_done_ = true;
      // The stream reads straight out of tail_, so the string must stay unchanged while it is
      // being read.
      setg(tail_.data(), tail_.data(), tail_.data() + tail_.size());
      return tail_.empty() ? traits_type::eof() : traits_type::to_int_type(tail_[0]);
    }
    return traits_type::eof();
  }

 private:
  std::size_t left_;
  std::string tail_;
  bool tail_done_ = false;
  char chunk_[4096];
};

TEST(LineLimit, ALineFarBeyondTheLimitIsNeverHeldWhole) {
  Filler source(16u << 20, "\n{\"member\":\"Calls\"}\n");
  std::istream in(&source);
  std::string line;
  ASSERT_EQ(tools::read_request_line(in, line, 1024), LineRead::too_long);
  // Capacity is checked and not size: a line that was gathered and then cleared would have size 0
  // but keep its large buffer. The bound of 4096 leaves a limit of 1024 some room for the string's
  // growth.
  EXPECT_LE(line.capacity(), 4096u) << "the long line was gathered in memory";
  ASSERT_EQ(tools::read_request_line(in, line, 1024), LineRead::line);
  EXPECT_EQ(line, R"({"member":"Calls"})");
}

TEST(LineLimit, TheLoopRefusesALongLineAndAnswersTheNext) {
  auto probe = make_probe();
  tools::DispatchLimits limits;
  limits.max_line_bytes = 1024;
  // A long line, a good one and a long last line without a newline: the loop has to answer all
  // three, and the good one must not be lost behind the first.
  Filler source(10u << 20, "\n{\"member\":\"Echo\",\"args\":[1]}\n" + std::string(2000, 'y'));
  std::istream in(&source);
  std::ostringstream out;
  tools::run_dispatch_loop(*probe, in, out, limits);
  std::vector<json> replies = replies_of(out.str());
  ASSERT_EQ(replies.size(), 3u) << out.str();
  expect_error(replies[0], "0x80070057", "longer than the limit of 1024 bytes");
  EXPECT_EQ(replies[1]["result"], json::parse(R"({"vt":"I4","v":1})"));
  expect_error(replies[2], "0x80070057", "longer than the limit of 1024 bytes");
}

TEST(LineLimit, TheDefaultRefusesALineOfMoreThanEightMegabytes) {
  auto probe = make_probe();
  // The size is taken from the default limit itself, so the line stays exactly one byte too long
  // if that default changes.
  Filler source(tools::DispatchLimits{}.max_line_bytes + 1, "\n");
  std::istream in(&source);
  std::ostringstream out;
  tools::run_dispatch_loop(*probe, in, out);
  std::vector<json> replies = replies_of(out.str());
  ASSERT_EQ(replies.size(), 1u);
  expect_error(replies[0], "0x80070057", "line is longer than the limit");
}

}  // namespace
}  // namespace kelvo::test
