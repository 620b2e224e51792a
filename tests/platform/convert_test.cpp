// Automation conversions: numeric text, Booleans, rounding half to even, overflow, mismatch.
#include <gtest/gtest.h>

#include "platform/automation/convert.h"

using namespace kelvo::automation;

namespace {

struct I2Case {
  const char* name;
  Variant in;
  std::int16_t expected;
};

class ToI2 : public testing::TestWithParam<I2Case> {};

TEST_P(ToI2, Converts) { EXPECT_EQ(to_i2(GetParam().in), GetParam().expected); }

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

TEST_P(ToI4Fails, RaisesTheRightError) {
  try {
    to_i4(GetParam().in);
    FAIL() << "no error raised";
  } catch (const ComError& e) {
    EXPECT_EQ(e.code(), GetParam().code) << e.what();
  }
}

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

TEST(ToI2, OverflowPastSixteenBits) {
  EXPECT_THROW(to_i2(Variant::i4(32768)), ComError);
  EXPECT_THROW(to_i2(Variant::r8(32767.5)), ComError);  // rounds to 32768
  EXPECT_EQ(to_i2(Variant::r8(32766.5)), 32766);
}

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

TEST(Variant, ArrayCopiesAreIndependent) {
  Variant a = Variant::array(SafeArray::matrix(2, 2));
  a.as_array_mut()->at({1, 1}) = Variant::i4(7);
  Variant b = a;
  b.as_array_mut()->at({1, 1}) = Variant::i4(8);
  EXPECT_EQ(a.as_array()->at({1, 1}), Variant::i4(7));
  EXPECT_EQ(b.as_array()->at({1, 1}), Variant::i4(8));
  EXPECT_FALSE(a == b);
}

TEST(Variant, EmptyArrayIsArrayTypedWithNoArray) {
  Variant v = Variant::empty_array();
  EXPECT_EQ(v.type(), VarType::Array);
  EXPECT_EQ(v.as_array(), nullptr);
  EXPECT_FALSE(v == Variant::array(SafeArray::vector(0)));
}

TEST(SafeArray, LowerBoundsAndChecks) {
  SafeArray a({{1, 3}, {-2, 2}});
  EXPECT_EQ(a.size(), 6u);
  EXPECT_EQ(a.bound(0).upper(), 3);
  EXPECT_EQ(a.bound(1).upper(), -1);
  a.at({3, -1}) = Variant::text("last");
  EXPECT_EQ(a.elements().back(), Variant::text("last"));
  EXPECT_THROW(a.at({0, -2}), ComError);
  EXPECT_THROW(a.at({1}), ComError);
  SafeArray three({{0, 2}, {0, 2}, {0, 2}});
  three.at({1, 0, 1}) = Variant::i2(1);
  EXPECT_EQ(three.elements()[5], Variant::i2(1));
}

TEST(Variant, TypedAccessOfTheWrongTypeIsAMismatch) {
  EXPECT_THROW(Variant::i2(1).as_i4(), ComError);
  EXPECT_TRUE(Variant::missing().is_missing());
  EXPECT_FALSE(Variant::error(hr::fail).is_missing());
  EXPECT_FALSE(Variant::i2(0) == Variant::i4(0));
}

}  // namespace
