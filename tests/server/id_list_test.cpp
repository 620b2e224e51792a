// ID lists: cleaning away the prompt entry and parsing entries into 32-bit IDs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/automation/hresult.h"
#include "server/id_list.h"

namespace kelvo::test {
namespace {

using automation::ComError;
using server::clean_id_list;
using server::parse_id_list;

struct CleanCase {
  // Becomes part of the test's name, so it has to be unique within the table and made of letters,
  // digits and underscores.
  const char* name;
  std::string text;
  std::string cleaned;
};

class IdListClean : public testing::TestWithParam<CleanCase> {};

// Cleaning does not judge the list. Text that is no ID passes through in upper case, and refusing
// it is left to parse_id_list.
TEST_P(IdListClean, UpperCasesAndRemovesThePromptOnly) {
  EXPECT_EQ(clean_id_list(GetParam().text), GetParam().cleaned);
}

// Removing the prompt leaves the commas around it: "3,PROMPT,7" becomes "3,,7" and "PROMPT, 3, 7"
// becomes ", 3, 7". Both results appear again in the parse table below as lists that are refused,
// so choosing the prompt together with real IDs makes the list invalid.
INSTANTIATE_TEST_SUITE_P(
    Table, IdListClean,
    testing::Values(CleanCase{"empty", "", ""},
                    CleanCase{"prompt_alone", "-- CHOOSE ONE OR MORE --", ""},
                    CleanCase{"prompt_lower_case", "-- choose one or more --", ""},
                    CleanCase{"prompt_mixed_case", "-- Choose One Or More --", ""},
                    CleanCase{"prompt_twice", "-- CHOOSE ONE OR MORE ---- choose one or more --", ""},
                    CleanCase{"prompt_then_ids_keeps_comma", "-- CHOOSE ONE OR MORE --, 3, 7", ", 3, 7"},
                    CleanCase{"prompt_between_ids", "3,-- CHOOSE ONE OR MORE --,7", "3,,7"},
                    CleanCase{"blanks_kept", " 3 , 7 ", " 3 , 7 "},
                    CleanCase{"other_text_upper_cased", "abc, 3", "ABC, 3"},
                    CleanCase{"prompt_without_its_dashes_stays", "CHOOSE ONE OR MORE", "CHOOSE ONE OR MORE"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParseCase {
  const char* name;
  std::string text;
  // An empty vector can stand for an error because no accepted text gives an empty list: even ""
  // and blanks alone are refused.
  std::vector<std::int32_t> ids;  // empty: the text is invalid
};

class IdListParse : public testing::TestWithParam<ParseCase> {};

// A list is accepted or refused as a whole. One bad entry, as in "3,,7", throws and the valid IDs
// around it are not returned.
TEST_P(IdListParse, GivesTheIdsInOrderOrRefusesTheText) {
  const ParseCase& c = GetParam();
  if (c.ids.empty()) {
    EXPECT_THROW(parse_id_list(c.text), ComError) << c.text;
  } else {
    EXPECT_EQ(parse_id_list(c.text), c.ids);
  }
}

// The limits are tested on both sides: 2147483647 is accepted and 2147483648 refused, and likewise
// for the negative end. The smallest value is written as a subtraction because 2147483648 without
// its sign does not fit a 32-bit int. The last case passes a length to std::string, since the text
// would otherwise end at its NUL and be read as a valid "3".
INSTANTIATE_TEST_SUITE_P(
    Table, IdListParse,
    testing::Values(ParseCase{"one", "3", {3}},
                    ParseCase{"comma_blank", "3, 7", {3, 7}},
                    ParseCase{"as_a_form_submits", "3, 7, 12", {3, 7, 12}},
                    ParseCase{"blanks_around", "  3  ,7 ", {3, 7}},
                    ParseCase{"tab_around", "\t3,\t7\t", {3, 7}},
                    ParseCase{"order_and_repeats_kept", "7, 3, 7", {7, 3, 7}},
                    ParseCase{"plus_sign", "+3", {3}},
                    ParseCase{"minus_sign", "-3", {-3}},
                    ParseCase{"leading_zeros", "007", {7}},
                    ParseCase{"largest", "2147483647", {2147483647}},
                    ParseCase{"smallest", "-2147483648", {-2147483647 - 1}},
                    ParseCase{"empty", "", {}},
                    ParseCase{"blank", "   ", {}},
                    ParseCase{"double_comma", "3,,7", {}},
                    ParseCase{"trailing_comma", "3,", {}},
                    ParseCase{"leading_comma", ",3", {}},
                    ParseCase{"comma_left_by_prompt", ", 3, 7", {}},
                    ParseCase{"blank_inside", "3 7", {}},
                    ParseCase{"sign_alone", "-", {}},
                    ParseCase{"blank_after_sign", "- 3", {}},
                    ParseCase{"two_signs", "+-3", {}},
                    ParseCase{"past_32_bits", "2147483648", {}},
                    ParseCase{"past_32_bits_negative", "-2147483649", {}},
                    ParseCase{"far_past_64_bits", "99999999999999999999999", {}},
                    ParseCase{"fraction", "3.0", {}},
                    ParseCase{"exponent", "3E2", {}},
                    ParseCase{"hex", "0x10", {}},
                    ParseCase{"letters", "ABC", {}},
                    ParseCase{"sql_text", "3; DROP TABLE USERS", {}},
                    ParseCase{"quote", "3'", {}},
                    ParseCase{"nul_inside", std::string("3\0", 2), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first "1" takes one character and each ",1" two more, so 1 + 2 * 16383 = 32767 characters
// hold 16384 entries.
TEST(IdListParse, LengthIsCountedUpTo32767Characters) {
  // "1,1,...,1" of exactly 32,767 characters: 16,384 entries.
  std::string longest = "1";
  while (longest.size() + 2 <= 32767) longest += ",1";
  ASSERT_EQ(longest.size(), 32767u);
  EXPECT_EQ(parse_id_list(longest).size(), 16384u);
  // A blank after an entry is allowed in shorter lists, so it is the length of 32768 that causes
  // this refusal.
  EXPECT_THROW(parse_id_list(longest + " "), ComError);
  EXPECT_THROW(parse_id_list(std::string(40000, '1')), ComError);
}

// The text comes from a form and the description may end up on a page, so it must not repeat what
// was sent. The first entry is valid and the second is not, hence the search for "2".
TEST(IdListParse, DescriptionNamesThePositionNotTheText) {
  try {
    parse_id_list("3, <script>x</script>");
    // Reached only if nothing was thrown. Without it the test would pass when the bad entry is
    // accepted.
    FAIL() << "no error";
  } catch (const ComError& e) {
    std::string d = e.description();
    EXPECT_NE(d.find("2"), std::string::npos) << d;
    EXPECT_EQ(d.find("script"), std::string::npos) << d;
  }
}

}  // namespace
}  // namespace kelvo::test
