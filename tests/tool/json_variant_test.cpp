// The JSON form of Variants: typed round trips, plain request values, and what is refused.
#include <gtest/gtest.h>

#include "platform/automation/ole_date.h"
#include "platform/data/recordset.h"
#include "tools/kelvo/json_variant.h"

namespace kelvo::test {
namespace {

using automation::ArrayBound;
using automation::ComError;
using automation::SafeArray;
using automation::Variant;
using nlohmann::json;
namespace hr = automation::hr;

// The elements go in flat, row by row with the last dimension moving fastest, and each bound is a
// lower index and a count. Bounds {{0, 3}, {0, 2}} therefore take six elements, the first two
// being row 0. Nothing here compares the number of elements with the bounds, so the caller must
// make them agree.
Variant array_of(std::vector<ArrayBound> bounds, std::vector<Variant> elements) {
  SafeArray a(std::move(bounds));
  a.elements() = std::move(elements);
  return Variant::array(std::move(a));
}

// The inner array starts at index 1 and the outer one at 0, so a reader or writer that carried the
// outer bounds inwards would give the wrong result.
Variant nested_array() {
  return array_of({{0, 2}}, {Variant::i4(1), array_of({{1, 2}}, {Variant::text("x"), Variant::null()})});
}

// One value paired with its typed JSON. The name becomes the suffix of the test's name, so it has
// to be unique in its table and hold only letters, digits and underscores.
struct RoundTrip {
  const char* name;
  Variant value;
  const char* typed;  // the reply form, exactly
};

class TypedForm : public testing::TestWithParam<RoundTrip> {};

// The same JSON serves as the expected output and as the input, so an error made alike in writing
// and reading can't cancel itself out.
TEST_P(TypedForm, IsWrittenExactlyAndReadsBackTheSameValue) {
  // Parsing the expected text makes the comparison one of JSON values, so key order and the line
  // breaks inside the longer raw strings don't matter.
  const json expected = json::parse(GetParam().typed);
  EXPECT_EQ(tools::to_json(GetParam().value), expected);
  EXPECT_EQ(tools::from_json(expected), GetParam().value);
}

// JSON bounds are the lowest and highest index, both inclusive, while the C++ side gives lowest
// index and count: {-1, 2} is written [-1,0], and an empty dimension {0, 0} becomes [0,-1]. For
// {2147483647, 1} the highest index is 2147483647, although lower plus count, taken first, would
// leave the 32-bit range. With no rows, "v" is [] whatever the column count, so only the bounds
// can bring the four columns of {0, 4} back.
INSTANTIATE_TEST_SUITE_P(
    Table, TypedForm,
    testing::Values(
        RoundTrip{"empty", Variant(), R"({"vt":"Empty"})"},
        RoundTrip{"null", Variant::null(), R"({"vt":"Null"})"},
        RoundTrip{"i2", Variant::i2(-32768), R"({"vt":"I2","v":-32768})"},
        RoundTrip{"i4", Variant::i4(2147483647), R"({"vt":"I4","v":2147483647})"},
        RoundTrip{"r8", Variant::r8(1.5), R"({"vt":"R8","v":1.5})"},
        RoundTrip{"bool_true", Variant::boolean(true), R"({"vt":"Bool","v":true})"},
        RoundTrip{"bool_false", Variant::boolean(false), R"({"vt":"Bool","v":false})"},
        RoundTrip{"bstr_non_ascii", Variant::text("Prüfung \"1\"\r\n日本"), R"({"vt":"BStr","v":"Prüfung \"1\"\r\n日本"})"},
        RoundTrip{"date", Variant::date(automation::ole_date_from_fields({2026, 12, 15, 23, 40, 31})),
                  R"({"vt":"Date","v":"2026-12-15T23:40:31"})"},
        RoundTrip{"date_at_midnight", Variant::date(automation::ole_date_from_fields({2026, 1, 2, 0, 0, 0})),
                  R"({"vt":"Date","v":"2026-01-02T00:00:00"})"},
        RoundTrip{"error_missing_argument", Variant::missing(), R"({"vt":"Error","v":-2147352572})"},
        RoundTrip{"matrix_3_by_2",
                  array_of({{0, 3}, {0, 2}}, {Variant::i2(0), Variant::text(""), Variant::i4(7), Variant::null(),
                                              Variant::boolean(true), Variant::r8(2.5)}),
                  R"({"vt":"Array","bounds":[[0,2],[0,1]],"v":[[{"vt":"I2","v":0},{"vt":"BStr","v":""}],
                      [{"vt":"I4","v":7},{"vt":"Null"}],[{"vt":"Bool","v":true},{"vt":"R8","v":2.5}]]})"},
        RoundTrip{"vector_from_one", array_of({{1, 2}}, {Variant::i4(10), Variant::i4(20)}),
                  R"({"vt":"Array","bounds":[[1,2]],"v":[{"vt":"I4","v":10},{"vt":"I4","v":20}]})"},
        RoundTrip{"matrix_negative_and_high_bounds", array_of({{-1, 2}, {5, 1}}, {Variant::i4(1), Variant::i4(2)}),
                  R"({"vt":"Array","bounds":[[-1,0],[5,5]],"v":[[{"vt":"I4","v":1}],[{"vt":"I4","v":2}]]})"},
        RoundTrip{"array_inside_array", nested_array(),
                  R"({"vt":"Array","bounds":[[0,1]],"v":[{"vt":"I4","v":1},
                      {"vt":"Array","bounds":[[1,2]],"v":[{"vt":"BStr","v":"x"},{"vt":"Null"}]}]})"},
        RoundTrip{"empty_vector", array_of({{0, 0}}, {}), R"({"vt":"Array","bounds":[[0,-1]],"v":[]})"},
        RoundTrip{"rows_without_columns", array_of({{0, 2}, {0, 0}}, {}),
                  R"({"vt":"Array","bounds":[[0,1],[0,-1]],"v":[[],[]]})"},
        RoundTrip{"columns_without_rows", array_of({{0, 0}, {0, 4}}, {}),
                  R"({"vt":"Array","bounds":[[0,-1],[0,3]],"v":[]})"},
        RoundTrip{"array_with_no_array", Variant::empty_array(), R"({"vt":"Array","v":null})"},
        RoundTrip{"array_at_the_top_index", array_of({{2147483647, 1}}, {Variant::i4(1)}),
                  R"({"vt":"Array","bounds":[[2147483647,2147483647]],"v":[{"vt":"I4","v":1}]})"},
        RoundTrip{"empty_array_at_the_top_index", array_of({{2147483647, 0}}, {}),
                  R"({"vt":"Array","bounds":[[2147483647,2147483646]],"v":[]})"}),
    [](const auto& info) { return std::string(info.param.name); });

// These cases run in one direction only: to_json answers in the typed form, so the plain spelling
// doesn't come back from it.
struct PlainCase {
  const char* name;
  const char* plain;
  Variant expected;
};

class PlainForm : public testing::TestWithParam<PlainCase> {};

TEST_P(PlainForm, ReadsAsItsNaturalType) {
  EXPECT_EQ(tools::from_json(json::parse(GetParam().plain)), GetParam().expected);
}

// The spelling of a number picks its type: 5 is an I4, but 3.0 stays an R8 although its value is
// whole. Lists of equal length become one matrix, not an array of arrays: [[1,2,3],[4,5,6]] gives
// bounds {0, 2} and {0, 3} over six elements in reading order. The lowest I4 is spelled
// -2147483647 - 1 because 2147483648 alone doesn't fit a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Table, PlainForm,
    testing::Values(PlainCase{"string", R"("Unit 1")", Variant::text("Unit 1")},
                    PlainCase{"whole_number", "5", Variant::i4(5)},
                    PlainCase{"negative_whole_number", "-2147483648", Variant::i4(-2147483647 - 1)},
                    PlainCase{"fraction", "1.5", Variant::r8(1.5)},
                    PlainCase{"whole_number_written_as_fraction", "3.0", Variant::r8(3.0)},
                    PlainCase{"true", "true", Variant::boolean(true)},
                    PlainCase{"false", "false", Variant::boolean(false)},
                    PlainCase{"null", "null", Variant::null()},
                    PlainCase{"flat_list", R"([1,"a",null])",
                              array_of({{0, 3}}, {Variant::i4(1), Variant::text("a"), Variant::null()})},
                    PlainCase{"list_of_lists", "[[1,2,3],[4,5,6]]",
                              array_of({{0, 2}, {0, 3}}, {Variant::i4(1), Variant::i4(2), Variant::i4(3), Variant::i4(4),
                                                          Variant::i4(5), Variant::i4(6)})},
                    PlainCase{"empty_list", "[]", array_of({{0, 0}}, {})},
                    PlainCase{"typed_inside_plain", R"([{"vt":"I2","v":4},true])",
                              array_of({{0, 2}}, {Variant::i2(4), Variant::boolean(true)})}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  const char* text;
  // The code is part of the contract: wrong shape or kind is invalid_arg, a whole number outside
  // its type is overflow, and text that can't be read as a date is type_mismatch.
  automation::HRESULT code;
};

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, RaisesTheRightError) {
  try {
    // Only ComError is caught below. A table entry that isn't valid JSON throws the JSON library's
    // own exception and fails the test, so a typing slip can't pass for a refusal.
    Variant v = tools::from_json(json::parse(GetParam().text));
    // If the value is accepted, its typed form in the message shows what the text was taken for.
    FAIL() << "accepted as " << tools::to_json(v).dump();
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), GetParam().code) << e.description();
  }
}

// Bounds have to fit the data exactly: [0,5] promises six elements where two are given. They also
// need checking before they are narrowed. Cut to 32 bits, 4294967296 and 4294967297 would turn
// into 0 and 1 and seem to fit two elements, and the span from -2147483648 to 2147483647 holds
// 2^32 elements, a count that wraps to 0. Text and numbers aren't converted into each other, so
// "5" is no I4 and 1 is no Bool.
INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    testing::Values(
        RefusedCase{"ragged_rows", "[[1,2],[3]]", hr::invalid_arg},
        RefusedCase{"list_and_value_mixed", "[[1],2]", hr::invalid_arg},
        RefusedCase{"value_then_list", "[1,[2]]", hr::invalid_arg},
        RefusedCase{"ragged_depth", "[[[1]],[2]]", hr::invalid_arg},
        RefusedCase{"ragged_depth_later", "[[1],[[2]]]", hr::invalid_arg},
        RefusedCase{"empty_row_among_full", "[[],[1]]", hr::invalid_arg},
        RefusedCase{"object_without_vt", R"({"v":1})", hr::invalid_arg},
        RefusedCase{"unknown_vt", R"({"vt":"Currency","v":1})", hr::invalid_arg},
        RefusedCase{"recordset_in_a_request", R"({"vt":"Recordset","v":null})", hr::invalid_arg},
        RefusedCase{"i2_out_of_range", R"({"vt":"I2","v":32768})", hr::overflow},
        RefusedCase{"i4_out_of_range", R"({"vt":"I4","v":-2147483649})", hr::overflow},
        RefusedCase{"plain_number_out_of_range", "2147483648", hr::overflow},
        RefusedCase{"plain_negative_out_of_range", "-2147483649", hr::overflow},
        RefusedCase{"i4_as_text", R"({"vt":"I4","v":"5"})", hr::invalid_arg},
        RefusedCase{"i4_without_value", R"({"vt":"I4"})", hr::invalid_arg},
        RefusedCase{"bool_as_number", R"({"vt":"Bool","v":1})", hr::invalid_arg},
        RefusedCase{"date_not_a_date", R"({"vt":"Date","v":"15/12/2026"})", hr::type_mismatch},
        RefusedCase{"bounds_do_not_match", R"({"vt":"Array","bounds":[[0,5]],"v":[1,2]})", hr::invalid_arg},
        RefusedCase{"bounds_of_other_dims", R"({"vt":"Array","bounds":[[0,1],[0,0]],"v":[1,2]})", hr::invalid_arg},
        RefusedCase{"bounds_beyond_32_bits", R"({"vt":"Array","bounds":[[4294967296,4294967297]],"v":[1,2]})",
                    hr::invalid_arg},
        RefusedCase{"bounds_spanning_everything", R"({"vt":"Array","bounds":[[-2147483648,2147483647]],"v":[1]})",
                    hr::invalid_arg},
        RefusedCase{"bounds_not_numbers", R"({"vt":"Array","bounds":[["0","1"]],"v":[1,2]})", hr::invalid_arg},
        // Integers beyond their type, however large, are Overflow: none wraps to a small value.
        RefusedCase{"i4_at_the_top_of_64_bits", R"({"vt":"I4","v":18446744073709551615})", hr::overflow},
        RefusedCase{"i4_past_the_top_of_64_bit_signed", R"({"vt":"I4","v":9223372036854775808})", hr::overflow},
        RefusedCase{"i2_at_the_top_of_64_bits", R"({"vt":"I2","v":18446744073709551615})", hr::overflow},
        RefusedCase{"i2_below_its_range", R"({"vt":"I2","v":-32769})", hr::overflow},
        RefusedCase{"error_past_32_bits", R"({"vt":"Error","v":4294967295})", hr::overflow},
        RefusedCase{"error_below_32_bits", R"({"vt":"Error","v":-2147483649})", hr::overflow},
        RefusedCase{"plain_number_at_the_top_of_64_bits", "18446744073709551615", hr::overflow}),
    [](const auto& info) { return std::string(info.param.name); });

// Serializing starts at the cursor rather than at the first row, and it moves the cursor as it
// goes.
TEST(RecordsetForm, GivesFieldsAndTheRowsFromTheCurrentOne) {
  auto rs = data::Recordset::FromRows(
      {"Login", "ID"}, {{Variant::text("ann"), Variant::i4(1)}, {Variant::text("bob"), Variant::i4(2)},
                        {Variant::null(), Variant::i4(3)}});
  // Steps past ann, so the reply must begin with bob.
  rs->MoveNext();
  EXPECT_EQ(tools::to_json(Variant::object(rs)), json::parse(R"({"vt":"Recordset","fields":["Login","ID"],
      "rows":[[{"vt":"BStr","v":"bob"},{"vt":"I4","v":2}],[{"vt":"Null"},{"vt":"I4","v":3}]]})"));
  // Writing the reply uses the recordset up: a caller that still needs the rows has to reposition
  // it afterwards.
  EXPECT_TRUE(rs->Eof());
}

// A null object pointer still gives a Recordset reply, with a null "v" and neither "fields" nor
// "rows".
TEST(RecordsetForm, NoRecordsetIsNull) {
  EXPECT_EQ(tools::to_json(Variant::object(nullptr)), json::parse(R"({"vt":"Recordset","v":null})"));
}

// Unlike the null case, an empty set keeps its field names, so a client can tell a query without
// matches from no recordset at all.
TEST(RecordsetForm, AnEmptySetHasItsFieldsAndNoRows) {
  auto rs = data::Recordset::FromRows({"TestID"}, {});
  EXPECT_EQ(tools::to_json(Variant::object(rs)), json::parse(R"({"vt":"Recordset","fields":["TestID"],"rows":[]})"));
}

}  // namespace
}  // namespace kelvo::test
