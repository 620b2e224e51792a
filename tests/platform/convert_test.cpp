// Automation conversions: numeric text, Booleans, rounding half to even, overflow, mismatch.
#include <gtest/gtest.h>

#include "platform/automation/convert.h"
#include "platform/automation/number_text.h"

using namespace kelvo::automation;

namespace {

// One row of the to_i2 table. The name becomes the last part of the gtest test name, here and in
// the other tables below, so it must be unique within its table and hold only letters, digits and
// underscores.
struct I2Case {
  const char* name;
  Variant in;
  std::int16_t expected;
};

class ToI2 : public testing::TestWithParam<I2Case> {};

TEST_P(ToI2, Converts) { EXPECT_EQ(to_i2(GetParam().in), GetParam().expected); }

// Ties separate half-to-even from the simpler roundings: 12.5 gives 12, where rounding halves up
// would give 13, and 37.5 gives 38, where truncation would give 37. Numeric text follows the same
// rule, so "2.5" gives 2. True is -1, not 1, whether it comes as a Boolean or as text. The range
// is judged after rounding: 32767.4 lies above the largest 16-bit value but still converts.
INSTANTIATE_TEST_SUITE_P(
    Table, ToI2,
    testing::Values(I2Case{"empty", Variant(), 0}, I2Case{"i4", Variant::i4(-32768), -32768},
                    I2Case{"text", Variant::text("42"), 42},
                    I2Case{"text_blanks", Variant::text("  -7 \t"), -7},
                    I2Case{"text_plus", Variant::text("+5"), 5},
                    I2Case{"text_fraction_half_even", Variant::text("2.5"), 2},
                    I2Case{"text_exponent", Variant::text("1e2"), 100},
                    I2Case{"true", Variant::boolean(true), -1},
                    I2Case{"false", Variant::boolean(false), 0},
                    I2Case{"text_true", Variant::text("True"), -1},
                    I2Case{"half_down_to_even", Variant::r8(12.5), 12},
                    I2Case{"half_up_to_even", Variant::r8(37.5), 38},
                    I2Case{"neg_half", Variant::r8(-0.5), 0},
                    I2Case{"neg_one_half", Variant::r8(-1.5), -2},
                    I2Case{"just_under_half", Variant::r8(62.49999), 62},
                    I2Case{"max", Variant::r8(32767.4), 32767}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailCase {
  const char* name;
  Variant in;
  HRESULT code;
};

class ToI4Fails : public testing::TestWithParam<FailCase> {};

// The error is caught by hand because EXPECT_THROW would prove only the exception type, not its
// code.
TEST_P(ToI4Fails, RaisesTheRightError) {
  try {
    to_i4(GetParam().in);
    FAIL() << "no error raised";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), GetParam().code) << e.what();
  }
}

// Text that is no number is a mismatch, while a readable number that does not fit is an overflow:
// "2147483648" and -2147483649 each lie one past an end of the 32-bit range. Null has a code of
// its own. Empty text is refused, although an empty Variant converts to 0 in the to_i2 table.
INSTANTIATE_TEST_SUITE_P(
    Table, ToI4Fails,
    testing::Values(FailCase{"letters", Variant::text("abc"), hr::type_mismatch},
                    FailCase{"empty_text", Variant::text(""), hr::type_mismatch},
                    FailCase{"blank_text", Variant::text("   "), hr::type_mismatch},
                    FailCase{"inner_blank", Variant::text("3 7"), hr::type_mismatch},
                    FailCase{"comma", Variant::text("3,7"), hr::type_mismatch},
                    FailCase{"too_big", Variant::text("2147483648"), hr::overflow},
                    FailCase{"too_small", Variant::r8(-2147483649.0), hr::overflow},
                    FailCase{"null", Variant::null(), hr::invalid_use_of_null},
                    FailCase{"error", Variant::missing(), hr::type_mismatch},
                    FailCase{"array", Variant::empty_array(), hr::type_mismatch}),
    [](const auto& info) { return std::string(info.param.name); });

// This plain test runs in the suite ToI2 and the table above in Table/ToI2, so the filter ToI2.*
// selects this one alone.
TEST(ToI2, OverflowPastSixteenBits) {
  EXPECT_THROW(to_i2(Variant::i4(32768)), ComError);
  EXPECT_THROW(to_i2(Variant::r8(32767.5)), ComError);  // rounds to 32768
  // The even neighbour is the lower one here, so the tie stays in range; for 32767.5 it is 32768,
  // one too many.
  EXPECT_EQ(to_i2(Variant::r8(32766.5)), 32766);
}

// Text may be a Boolean word in either case or a number, where nonzero means true; "yes" is
// neither. Empty counts as false, but null raises.
TEST(ToBool, NumbersTextAndBooleans) {
  EXPECT_TRUE(to_bool(Variant::i2(-1)));
  EXPECT_TRUE(to_bool(Variant::i4(2)));
  EXPECT_FALSE(to_bool(Variant::i4(0)));
  EXPECT_TRUE(to_bool(Variant::text("true")));
  EXPECT_FALSE(to_bool(Variant::text("FALSE")));
  EXPECT_TRUE(to_bool(Variant::text("-1")));
  EXPECT_FALSE(to_bool(Variant()));
  EXPECT_THROW(to_bool(Variant::text("yes")), ComError);
  EXPECT_THROW(to_bool(Variant::null()), ComError);
}

// Empty turns into empty text while null raises, so a caller that may hold null has to test for it
// first.
TEST(ToText, EveryScalarType) {
  EXPECT_EQ(to_text(Variant()), "");
  EXPECT_EQ(to_text(Variant::i2(-5)), "-5");
  EXPECT_EQ(to_text(Variant::i4(2147483647)), "2147483647");
  EXPECT_EQ(to_text(Variant::boolean(true)), "True");
  EXPECT_EQ(to_text(Variant::boolean(false)), "False");
  EXPECT_EQ(to_text(Variant::r8(12.5)), "12.5");
  EXPECT_EQ(to_text(Variant::r8(0.1)), "0.1");
  EXPECT_EQ(to_text(Variant::r8(1e20)), "1E+20");
  EXPECT_EQ(to_text(Variant::text("x")), "x");
  EXPECT_THROW(to_text(Variant::null()), ComError);
}

struct DoubleTextCase {
  const char* name;
  double in;
  const char* text;
};

class DoubleText : public testing::TestWithParam<DoubleTextCase> {};

// Up to 15 significant digits; an exponent of at least two digits, as callers' own string
// conversion writes it.
TEST_P(DoubleText, IsTheAutomationForm) { EXPECT_EQ(to_text(Variant::r8(GetParam().in)), GetParam().text); }

// The switch to exponent form is pinned from both sides. 123456789012345 still fits 15 digits and
// stays plain; 1234567890123456 needs 16, so it is rounded to 1.23456789012346 and written with
// E+15. At the small end 0.0001 stays plain and 1e-5 does not. Negative zero loses its sign.
INSTANTIATE_TEST_SUITE_P(
    Table, DoubleText,
    testing::Values(DoubleTextCase{"small_exponent", 1.5e-7, "1.5E-07"}, DoubleTextCase{"large_exponent", 1e20, "1E+20"},
                    DoubleTextCase{"one_digit_exponent_padded", 1e-5, "1E-05"},
                    DoubleTextCase{"three_digit_exponent", 1e-100, "1E-100"},
                    DoubleTextCase{"three_digit_positive_exponent", -2.5e300, "-2.5E+300"},
                    DoubleTextCase{"fifteen_digits_whole", 123456789012345.0, "123456789012345"},
                    DoubleTextCase{"sixteen_digits_rounded", 1234567890123456.0, "1.23456789012346E+15"},
                    DoubleTextCase{"plain_fraction", 0.0001, "0.0001"}, DoubleTextCase{"negative", -2.5, "-2.5"},
                    DoubleTextCase{"zero", 0.0, "0"}, DoubleTextCase{"negative_zero", -0.0, "0"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberTextCase {
  const char* name;
  std::string text;
  NumberRead read;
  double value;  // when read is ok
};

class ReadDouble : public testing::TestWithParam<NumberTextCase> {};

TEST_P(ReadDouble, ReadsTheWholeTextOrSaysWhy) {
  // No row expects -7, so finding it afterwards shows that a failed read left the output
  // untouched.
  double out = -7;
  EXPECT_EQ(read_double(GetParam().text, out), GetParam().read);
  if (GetParam().read == NumberRead::ok) EXPECT_EQ(out, GetParam().value);
  else EXPECT_EQ(out, -7);
}

// Too small and too large are treated differently: "1e-400" is a good read of 0, "1e400" an
// overflow. In "0.001e99999999999999999999" the exponent itself is beyond 64 bits, and the leading
// zeros must not make it pass for a tiny number. Blanks are refused here although to_i2 accepts "
// -7 \t", so a caller that allows them has to strip them before reading.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadDouble,
    testing::Values(NumberTextCase{"plain", "1.5", NumberRead::ok, 1.5},
                    NumberTextCase{"plus_sign", "+2", NumberRead::ok, 2},
                    NumberTextCase{"exponent", "-2.5E-3", NumberRead::ok, -0.0025},
                    NumberTextCase{"point_last", "5.", NumberRead::ok, 5},
                    NumberTextCase{"point_first", ".25", NumberRead::ok, 0.25},
                    NumberTextCase{"too_small_is_zero", "1e-400", NumberRead::ok, 0},
                    NumberTextCase{"too_small_fraction_is_zero", "0.0000001e-320", NumberRead::ok, 0},
                    NumberTextCase{"too_large", "1e400", NumberRead::overflow, 0},
                    NumberTextCase{"too_large_negative", "-1e400", NumberRead::overflow, 0},
                    NumberTextCase{"too_large_by_digits", "1" + std::string(400, '0'), NumberRead::overflow, 0},
                    NumberTextCase{"huge_exponent_small_digits", "0.001e99999999999999999999", NumberRead::overflow, 0},
                    NumberTextCase{"comma", "1,5", NumberRead::invalid, 0},
                    NumberTextCase{"two_signs", "+-1", NumberRead::invalid, 0},
                    NumberTextCase{"blank", " 1", NumberRead::invalid, 0},
                    NumberTextCase{"empty", "", NumberRead::invalid, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToR8, NumericTextBeyondADoubleOverflowsAndBelowReadsAsZero) {
  EXPECT_EQ(to_r8(Variant::text("1e-400")), 0.0);
  try {
    to_r8(Variant::text("1e400"));
    FAIL() << "no error raised";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), hr::overflow);
  }
}

// Bounds stay within the automation range: 32-bit upper bounds and a 32-bit element count,
// computed without overflow.
TEST(SafeArray, BoundsAtTheEdgesOfTheRange) {
  // The upper bound is lower + count - 1. Adding the count first in 32 bits would already overflow
  // here, though the result fits.
  EXPECT_EQ((ArrayBound{INT32_MAX, 1}.upper()), INT32_MAX);
  EXPECT_EQ((ArrayBound{INT32_MIN, 1}.upper()), INT32_MIN);
  EXPECT_EQ(SafeArray({{INT32_MAX, 1}}).size(), 1u);
  // The other two counts multiply to far more than 32 bits, yet the zero makes the whole array
  // empty and therefore acceptable.
  EXPECT_EQ(SafeArray({{0, 0}, {0, INT32_MAX}, {0, INT32_MAX}}).size(), 0u);  // nothing below an empty dimension
  struct Refused {
    const char* name;
    std::vector<ArrayBound> bounds;
  };
  // Four counts of 65536 multiply to 2^64, which wraps to 0 in 64 bits; a check made only on the
  // final product would take that array for an empty one. Two of them give 2^32, just past a
  // 32-bit count. A zero count at INT32_MIN is refused because its upper bound would be INT32_MIN
  // - 1.
  for (const auto& r : {Refused{"upper_past_the_top", {{INT32_MAX, 2}}},
                        Refused{"upper_below_the_bottom", {{INT32_MIN, 0}}},
                        Refused{"negative_count", {{0, -1}}},
                        Refused{"count_past_32_bits", {{0, 65536}, {0, 65536}}},
                        Refused{"count_wrapping_64_bits", {{0, 65536}, {0, 65536}, {0, 65536}, {0, 65536}}}}) {
    try {
      SafeArray a(r.bounds);
      // ADD_FAILURE does not return, so the remaining rows are still tried.
      ADD_FAILURE() << r.name << ": accepted with " << a.size() << " elements";
    } catch (const ComError& e) {
      EXPECT_EQ(e.code(), hr::overflow) << r.name;
    }
  }
}

// A matrix made over given cells takes them row by row, and only when they fill it exactly.
TEST(SafeArray, MatrixOverGivenCellsTakesThemRowByRow) {
  std::vector<Variant> cells{Variant::i4(1), Variant::text("a"), Variant(), Variant::i4(2), Variant::text("b"), Variant()};
  SafeArray a = SafeArray::matrix(2, 3, cells);
  EXPECT_EQ(a.bound(0).count, 2);
  EXPECT_EQ(a.bound(1).count, 3);
  // Row 1, column 1 of three columns is cell 1 * 3 + 1 = 4, the "b".
  EXPECT_EQ(a.at({1, 1}), Variant::text("b"));
  EXPECT_TRUE(a.at({0, 2}).is_empty());
  // The same matrix is filled cell by cell through at(), so the comparison covers bounds and
  // contents together.
  EXPECT_EQ(a, [&] {
    SafeArray same = SafeArray::matrix(2, 3);
    for (std::int32_t r = 0; r < 2; ++r)
      for (std::int32_t c = 0; c < 3; ++c) same.at({r, c}) = cells[static_cast<std::size_t>(r * 3 + c)];
    return same;
  }());
  EXPECT_EQ(SafeArray::matrix(0, 5, {}).size(), 0u);
  struct Refused {
    const char* name;
    std::int32_t rows, cols;
    std::size_t cells;
    HRESULT code;
  };
  // The bounds are judged before the number of cells: -1 by 3 and 65536 by 65536 come with no
  // cells either, yet must report overflow and not bad_index. An empty vector for a 1 by 1 matrix
  // is an error too, unlike the two-argument form, which takes no cells at all.
  for (const auto& r : {Refused{"one_cell_short", 2, 3, 5, hr::bad_index}, Refused{"one_cell_over", 2, 3, 7, hr::bad_index},
                        Refused{"rows_with_no_cells", 1, 1, 0, hr::bad_index},
                        Refused{"negative_rows", -1, 3, 0, hr::overflow},
                        Refused{"count_past_32_bits", 65536, 65536, 0, hr::overflow}}) {
    try {
      SafeArray bad = SafeArray::matrix(r.rows, r.cols, std::vector<Variant>(r.cells));
      ADD_FAILURE() << r.name << ": accepted with " << bad.size() << " elements";
    } catch (const ComError& e) {
      EXPECT_EQ(e.code(), r.code) << r.name;
    }
  }
}

// Copying a Variant must copy its array: a write through b that showed up in a would change a
// value its holder believes is its own.
TEST(Variant, ArrayCopiesAreIndependent) {
  Variant a = Variant::array(SafeArray::matrix(2, 2));
  a.as_array_mut()->at({1, 1}) = Variant::i4(7);
  Variant b = a;
  b.as_array_mut()->at({1, 1}) = Variant::i4(8);
  EXPECT_EQ(a.as_array()->at({1, 1}), Variant::i4(7));
  EXPECT_EQ(b.as_array()->at({1, 1}), Variant::i4(8));
  EXPECT_FALSE(a == b);
}

// The type alone does not promise an array: as_array() can be null and must be tested before use.
// This state also differs from an array of length zero.
TEST(Variant, EmptyArrayIsArrayTypedWithNoArray) {
  Variant v = Variant::empty_array();
  EXPECT_EQ(v.type(), VarType::Array);
  EXPECT_EQ(v.as_array(), nullptr);
  EXPECT_FALSE(v == Variant::array(SafeArray::vector(0)));
}

TEST(SafeArray, LowerBoundsAndChecks) {
  // Each pair is lower bound and count, so the indexes run 1 to 3 and -2 to -1, giving 3 * 2 = 6
  // elements.
  SafeArray a({{1, 3}, {-2, 2}});
  EXPECT_EQ(a.size(), 6u);
  EXPECT_EQ(a.bound(0).upper(), 3);
  EXPECT_EQ(a.bound(1).upper(), -1);
  a.at({3, -1}) = Variant::text("last");
  EXPECT_EQ(a.elements().back(), Variant::text("last"));
  // Index 0 is below the first dimension's lower bound of 1, and the next call gives one index for
  // two dimensions; both raise.
  EXPECT_THROW(a.at({0, -2}), ComError);
  EXPECT_THROW(a.at({1}), ComError);
  SafeArray three({{0, 2}, {0, 2}, {0, 2}});
  three.at({1, 0, 1}) = Variant::i2(1);
  // The last index moves fastest: {1, 0, 1} lands at 1 * 4 + 0 * 2 + 1 = 5.
  EXPECT_EQ(three.elements()[5], Variant::i2(1));
}

// Typed access never converts, not even from 16 to 32 bits; that is left to functions such as
// to_i4. Equality is as strict, so zeros of different types differ. A missing argument is one
// particular error value, and hr::fail is not it.
TEST(Variant, TypedAccessOfTheWrongTypeIsAMismatch) {
  EXPECT_THROW(Variant::i2(1).as_i4(), ComError);
  EXPECT_TRUE(Variant::missing().is_missing());
  EXPECT_FALSE(Variant::error(hr::fail).is_missing());
  EXPECT_FALSE(Variant::i2(0) == Variant::i4(0));
}

}  // namespace
