// The question statistics of small fixtures, read from a quiz database on each engine, against
// the figures tests/stats/independent_stats.py computes from the definitions (kept beside
// each fixture as NAME.expected.json).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stats/item_analysis.h"
#include "stats/rasch.h"
#include "stats/stats_output.h"
#include "stats/stats_reader.h"
#include "tests/stats/stats_fixture.h"

namespace kelvo::test {
namespace {

using nlohmann::json;

class StatsOnEngine : public ::testing::TestWithParam<Engine> {};

TEST_P(StatsOnEngine, FiguresMatchTheIndependentComputation) {
  // Each fixture shows one situation the figures must handle.
  const char* fixtures[] = {
      "one_attempt",        // undefined figures are null; other tests' and untaken rows ignored
      "all_right",          // no variance anywhere, no Rasch fit
      "all_wrong",          // unanswered (0) and foreign answer IDs score 0 and are no choice
      "random_subset",      // questions not delivered are missing, not wrong
      "deleted_question",   // its rows ignored; an attempt's repeated question counted once
      "no_correct_answer",  // a question nobody can get right, one without answers
      "generated",          // 240 attempts x 8 questions: every figure, Rasch fit, group ties
  };
  for (const char* name : fixtures) {
    SCOPED_TRACE(name);
    QuizDatabase quiz(GetParam());
    if (quiz.skipped()) return;
    const json fx = read_stats_json(std::string(name) + ".json");
    load_stats_fixture(quiz, fx);
    const json got =
        stats::to_json(stats::read_test_stats("File Name=" + quiz.udl_path(), fx.at("test").get<std::int32_t>()));
    expect_same_figures(got, read_stats_json(std::string(name) + ".expected.json"), name);
  }
}

TEST_P(StatsOnEngine, UnknownTestIsItsOwnFailure) {
  QuizDatabase quiz(GetParam());
  if (quiz.skipped()) return;
  try {
    stats::read_test_stats("File Name=" + quiz.udl_path(), 41);
    FAIL() << "no failure";
  } catch (const stats::StatsError& e) {
    EXPECT_EQ(e.kind(), stats::StatsFailure::no_such_test);
  }
}

KELVO_ON_EVERY_ENGINE(StatsOnEngine);

// The engines hand an attempt's stored answers over together, but nothing promises it: the same
// rows dealt out one attempt after another in turn give the same figures.
TEST(ItemAnalysisOrder, InterleavedAttemptsGiveTheSameFigures) {
  for (const char* name : {"generated", "deleted_question"}) {
    SCOPED_TRACE(name);
    const json fx = read_stats_json(std::string(name) + ".json");
    std::vector<stats::QuestionInfo> questions;
    json live = json::array();
    for (const auto& q : fx.at("questions"))
      if (q.value("test", 7) == 7 && q.at("file") != "File_Deleted") live.push_back(q);
    std::stable_sort(live.begin(), live.end(), [](const json& x, const json& y) {
      return std::pair(x.at("sort").get<int>(), x.at("id").get<int>()) <
             std::pair(y.at("sort").get<int>(), y.at("id").get<int>());
    });
    for (const auto& q : live) {
      stats::QuestionInfo info{q.at("id").get<std::int32_t>(), q.at("file").get<std::string>(), {}};
      for (const auto& a : q.at("answers")) info.answers.emplace_back(a.at(0).get<std::int32_t>(), a.at(1).get<bool>());
      questions.push_back(std::move(info));
    }
    stats::ItemAnalysis analysis(7, questions);
    for (const auto& a : fx.at("attempts"))
      if (a.at("taken").get<bool>() && a.value("test", 7) == 7)
        analysis.add_attempt(a.at("user").get<std::int32_t>(), a.at("score").get<int>());
    // Round after round, each attempt's next stored answer.
    for (std::size_t round = 0;; ++round) {
      bool any = false;
      for (const auto& a : fx.at("attempts")) {
        if (round >= a.at("chosen").size() || a.value("test", 7) != 7) continue;
        any = true;
        const auto& c = a.at("chosen")[round];
        analysis.add_stored_answer(a.at("user").get<std::int32_t>(), c.at(0).get<std::int32_t>(),
                                   c.at(1).get<std::int32_t>());
      }
      if (!any) break;
    }
    expect_same_figures(stats::to_json(analysis.finish()), read_stats_json(std::string(name) + ".expected.json"), name);
  }
}

// Two items: only attempts with one right answer inform the fit, and then item 1 is the one
// right with probability e1 / (e1 + e2), so b2 - b1 = log(s1 / s2); the difference's variance is
// 1 / (n p (1 - p)) and each normalised difficulty has a quarter of it.
TEST(RaschFit, TwoItemsByHand) {
  const auto fit = stats::fit_rasch({30, 10}, {0, 40, 0});
  ASSERT_TRUE(fit);
  const double d = std::log(3.0);
  EXPECT_NEAR(fit->difficulty[0], -d / 2, 1e-10);
  EXPECT_NEAR(fit->difficulty[1], d / 2, 1e-10);
  const double p = 0.75;
  const double se = std::sqrt(1.0 / (40 * p * (1 - p)) / 4);
  EXPECT_NEAR(fit->se[0], se, 1e-10);
  EXPECT_NEAR(fit->se[1], se, 1e-10);
}

// Equal margins give equal difficulties, whatever the number of items.
TEST(RaschFit, EqualItemsAreEqual) {
  const auto fit = stats::fit_rasch({60, 60, 60, 60}, {0, 40, 40, 40, 0});
  ASSERT_TRUE(fit);
  for (double b : fit->difficulty) EXPECT_NEAR(b, 0.0, 1e-10);
}

TEST(RaschFit, NoFitWhereTheMaximumDoesNotExist) {
  struct Case {
    const char* why;
    std::vector<std::int64_t> right, scores;
  };
  const Case cases[] = {
      {"one item", {5}, {0, 0}},
      {"an item nobody got right", {0, 10}, {0, 10, 0}},
      {"an item everybody got right", {10, 0}, {0, 10, 0}},
      {"an extreme score counted", {5, 5}, {1, 10, 0}},
      {"margins of no set of attempts", {6, 5}, {0, 10, 0}},
      {"wrong number of score counts", {5, 5}, {0, 10}},
      {"items beyond the bound", std::vector<std::int64_t>(stats::rasch_max_items + 1, 1),
       std::vector<std::int64_t>(stats::rasch_max_items + 2, 0)},
  };
  for (const auto& c : cases) EXPECT_FALSE(stats::fit_rasch(c.right, c.scores)) << c.why;
}

// The undefined figures are JSON null, never NaN or infinity.
TEST(StatsJson, UndefinedFiguresAreNull) {
  stats::ItemAnalysis analysis(3, {{1, "a.htm", {{10, true}, {11, false}}}});
  analysis.add_attempt(7, std::nullopt);
  analysis.add_stored_answer(7, 1, 10);
  const json j = stats::to_json(analysis.finish());
  for (const char* key : {"mean", "median", "sd", "skewness", "kurtosis", "alpha", "sem"})
    EXPECT_TRUE(j.at("test").at(key).is_null()) << key;
  const json& q = j.at("questions").at(0);
  EXPECT_EQ(q.at("facility"), 1.0);
  for (const char* key : {"sd", "discrimination", "alpha_if_deleted", "rasch_difficulty", "rasch_se"})
    EXPECT_TRUE(q.at(key).is_null()) << key;
  EXPECT_EQ(q.at("flags"), json({"easy", "distractor never chosen", "no variance"}));
}

}  // namespace
}  // namespace kelvo::test
