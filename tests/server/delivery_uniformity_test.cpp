// Random delivery is uniform: how often each question is drawn first, second and third.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "tests/server/fixture.h"
#include "tests/server/questions_support.h"

namespace kelvo::test {
namespace {

constexpr int pool_size = 10;
constexpr int draws = 3000;  // calls of 3 questions out of 10
using Counts = std::array<long, pool_size>;

// Pearson's statistic against equal frequencies. With 10 classes it follows the chi-square
// law with 9 degrees of freedom, which exceeds 44.81 with probability 1e-6: a fair generator
// fails this bound about once in a million runs.
double chi_square(const Counts& counts) {
  long total = 0;
  for (long c : counts) total += c;
  const double expected = static_cast<double>(total) / pool_size;
  double x = 0;
  for (long c : counts) x += (c - expected) * (c - expected) / expected;
  return x;
}
constexpr double chi_square_bound = 44.81;

class DeliveryUniformity : public ServerTest {};

// Each of the first, second and third places is uniform over the 10 questions. A generator
// reseeded from a coarse clock repeats its draw for every call in one tick, so whole runs of
// calls pile onto one question and the statistic grows by the run length (hundreds, not 9);
// a draw with modulo bias over a small range favours the low positions by a fixed factor, and
// an off-by-one that never picks the last question leaves one count at 0 (statistic >= 300).
// BiasedPickersBreakTheBound below shows the same statistic rejecting such pickers.
TEST_P(DeliveryUniformity, EachPlaceIsEquallyLikelyForEveryQuestion) {
  const std::int32_t test = add_test(db(), "web1", "unit1", 3, true);
  std::map<std::int32_t, int> position;  // question ID -> 0..9
  for (int i = 0; i < pool_size; ++i)
    position[add_question(db(), "web1", "unit1", "q" + std::to_string(i) + ".htm", 2, 1).id] = i;
  std::array<Counts, 3> counts{};
  for (int call = 0; call < draws; ++call) {
    Grid list = grid(db().GetQuestionsForTest(test));
    ASSERT_EQ(list.size(), 3u) << db().ErrorMessage();
    for (std::size_t place = 0; place < 3; ++place)
      ++counts[place][position.at(list[place][0].as_i4())];
  }
  for (std::size_t place = 0; place < 3; ++place) {
    double x = chi_square(counts[place]);
    EXPECT_LT(x, chi_square_bound) << "place " << place;
    for (long c : counts[place]) EXPECT_GT(c, 0) << "place " << place;
  }
}

KELVO_ON_EVERY_ENGINE(DeliveryUniformity);

// The bound above has the power to reject the faults it guards against: counts of the first
// place drawn by deliberately faulty pickers, as many draws as the test makes.
TEST(DeliveryUniformityBound, BiasedPickersBreakTheBound) {
  Counts clock_reseeded{}, modulo_biased{}, never_last{};
  std::mt19937_64 fair{std::random_device{}()};
  for (int call = 0; call < draws; ++call) {
    // Reseeded from a clock that ticks once per 50 calls: every call of one tick draws alike.
    std::mt19937 reseeded(static_cast<unsigned>(call / 50));
    ++clock_reseeded[reseeded() % pool_size];
    // A 4-bit source reduced modulo 10: positions 0 to 5 come twice as often as 6 to 9.
    ++modulo_biased[(fair() & 15u) % pool_size];
    // An off-by-one that draws from the first N-1 questions only.
    ++never_last[std::uniform_int_distribution<int>(0, pool_size - 2)(fair)];
  }
  EXPECT_GT(chi_square(clock_reseeded), chi_square_bound);
  EXPECT_GT(chi_square(modulo_biased), chi_square_bound);
  EXPECT_GT(chi_square(never_last), chi_square_bound);
}

}  // namespace
}  // namespace kelvo::test
