// The answer sheet's indexed scans against a direct reading of the grading rules: for each
// question row, scan the answer rows from the top, converting cells only as the scan reaches them.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "platform/automation/convert.h"
#include "server/answer_sheet.h"

namespace kelvo::test {
namespace {

using automation::ComError;
using automation::SafeArray;
using automation::Variant;
using automation::to_bool;
using automation::to_i4;
using Chosen = std::vector<std::pair<std::int32_t, std::int32_t>>;

const Variant& cell(const Variant& a, std::int32_t r, std::int32_t c) { return a.as_array()->at({r, c}); }
std::int32_t rows(const Variant& a) { return a.as_array()->bound(0).count; }

// Question rows right: the first answer row whose question ID equals the row's, whose
// correct flag and then chosen flag hold, counts it; each test only if the one before held.
std::optional<std::int32_t> reference_count(const Variant& q, const Variant& a) {
  try {
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < rows(q); ++i)
      for (std::int32_t j = 0; j < rows(a); ++j)
        if (to_i4(cell(a, j, 1)) == to_i4(cell(q, i, 0)) && to_bool(cell(a, j, 2)) && to_bool(cell(a, j, 3))) {
          ++count;
          break;
        }
    return count;
  } catch (const ComError&) {
    return std::nullopt;
  }
}

// The stored answer of each question row: the first answer row of its question whose chosen
// flag holds gives its answer ID, else 0; the question ID itself is stored, so converted.
std::optional<Chosen> reference_chosen(const Variant& q, const Variant& a) {
  try {
    Chosen out;
    for (std::int32_t i = 0; i < rows(q); ++i) {
      std::int32_t answer = 0;
      for (std::int32_t j = 0; j < rows(a); ++j)
        if (to_i4(cell(a, j, 1)) == to_i4(cell(q, i, 0)) && to_bool(cell(a, j, 3))) {
          answer = to_i4(cell(a, j, 0));
          break;
        }
      out.emplace_back(to_i4(cell(q, i, 0)), answer);
    }
    return out;
  } catch (const ComError&) {
    return std::nullopt;
  }
}

std::optional<std::int32_t> sheet_count(const Variant& q, const Variant& a) {
  try {
    return server::AnswerSheet(q, a).count_right();
  } catch (const ComError&) {
    return std::nullopt;
  }
}

std::optional<Chosen> sheet_chosen(const Variant& q, const Variant& a) {
  try {
    return server::AnswerSheet(q, a).chosen_answers();
  } catch (const ComError&) {
    return std::nullopt;
  }
}

// Small sheets over three question IDs in several forms, with now and then a cell that
// does not convert, so that where a scan stops decides whether the sheet fails.
class RandomSheets {
 public:
  explicit RandomSheets(unsigned seed) : random_(seed) {}

  std::pair<Variant, Variant> next() {
    const auto question_rows = pick(6), answer_rows = pick(9);
    SafeArray q = SafeArray::matrix(question_rows, 2), a = SafeArray::matrix(answer_rows, 4);
    for (std::int32_t r = 0; r < question_rows; ++r) q.at({r, 0}) = id();
    for (std::int32_t r = 0; r < answer_rows; ++r) {
      a.at({r, 0}) = odd(12) ? spoilt() : Variant::i4(100 + r);
      a.at({r, 1}) = id();
      a.at({r, 2}) = flag();
      a.at({r, 3}) = flag();
    }
    return {Variant::array(std::move(q)), Variant::array(std::move(a))};
  }

 private:
  std::int32_t pick(int n) { return std::uniform_int_distribution<std::int32_t>(0, n)(random_); }
  bool odd(int one_in) { return pick(one_in - 1) == 0; }
  Variant spoilt() {
    switch (pick(2)) {
      case 0: return Variant::text("abc");
      case 1: return Variant::null();
      default: return Variant::r8(1e12);
    }
  }
  Variant id() {
    if (odd(15)) return spoilt();
    const std::int32_t value = 1 + pick(2);
    switch (pick(3)) {
      case 0: return Variant::text(std::to_string(value));
      case 1: return Variant::r8(value);
      case 2: return Variant::i2(static_cast<std::int16_t>(value));
      default: return Variant::i4(value);
    }
  }
  Variant flag() {
    if (odd(10)) return spoilt();
    switch (pick(3)) {
      case 0: return Variant::boolean(odd(2));
      case 1: return Variant::i4(odd(2) ? -1 : 0);
      case 2: return Variant::text(odd(2) ? "1" : "0");
      default: return Variant::boolean(odd(3));
    }
  }
  std::mt19937 random_;
};

TEST(AnswerSheet, IndexedScansAgreeWithTheDirectReading) {
  RandomSheets sheets(20261216);
  int failed = 0, graded = 0;
  for (int n = 0; n < 10000; ++n) {
    auto [q, a] = sheets.next();
    const auto count = reference_count(q, a);
    ASSERT_EQ(sheet_count(q, a), count) << "sheet " << n;
    ASSERT_EQ(sheet_chosen(q, a), reference_chosen(q, a)) << "sheet " << n;
    (count ? graded : failed) += 1;
  }
  // The sheets must exercise both outcomes for the comparison to mean anything.
  EXPECT_GT(failed, 500);
  EXPECT_GT(graded, 500);
}

TEST(AnswerSheet, RepeatedQuestionsAndLongTablesKeepTheFirstChosenAnswer) {
  // Question 1 listed on every row, its answers spread through a long table with other
  // questions between them: the first chosen row of question 1 wins every time.
  const std::int32_t n = 1200;
  SafeArray q = SafeArray::matrix(n, 1), a = SafeArray::matrix(n, 4);
  for (std::int32_t r = 0; r < n; ++r) {
    q.at({r, 0}) = Variant::i4(r % 2 ? 1 : 2);
    a.at({r, 0}) = Variant::i4(1000 + r);
    a.at({r, 1}) = Variant::i4(r % 3 ? 3 : 1);  // question 1 on every third row
    a.at({r, 2}) = Variant::boolean(r == 900);
    a.at({r, 3}) = Variant::boolean(r >= 600);
  }
  const Variant qv = Variant::array(std::move(q)), av = Variant::array(std::move(a));
  EXPECT_EQ(sheet_count(qv, av), reference_count(qv, av));
  EXPECT_EQ(sheet_count(qv, av), n / 2);  // question 1 right (row 900), question 2 has no answers
  const auto chosen = sheet_chosen(qv, av);
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)[1], std::make_pair(1, 1000 + 600));
  EXPECT_EQ((*chosen)[0], std::make_pair(2, 0));
}

}  // namespace
}  // namespace kelvo::test
