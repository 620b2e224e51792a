/*
 * Turns one test's finished statistics into a JSON tree: the test's own figures under "test", and
 * under "questions" an array with each question's answers nested inside it. Nothing is computed or
 * sorted here, so questions, answers and flags keep the order of their vectors. Optional figures
 * pass through one helper, which keeps their keys present even when there is no value.
 */
#include "stats/stats_output.h"

namespace kelvo::stats {
namespace {

using nlohmann::json;

// An empty figure becomes null rather than 0, so a reader can tell an undefined value from a real
// zero.
json figure(const Figure& f) { return f ? json(*f) : json(nullptr); }

}  // namespace

json to_json(const TestStats& stats) {
  json test = {{"id", stats.id},
               {"attempts", stats.attempts},
               {"questions", stats.questions},
               {"complete_attempts", stats.complete_attempts},
               {"mean", figure(stats.mean)},
               {"median", figure(stats.median)},
               {"sd", figure(stats.sd)},
               {"skewness", figure(stats.skewness)},
               {"kurtosis", figure(stats.kurtosis)},
               {"alpha", figure(stats.alpha)},
               {"sem", figure(stats.sem)},
               {"histogram", stats.histogram}};
  // Started as an array because a default-constructed json is null: a test without questions gives
  // [], not null.
  json questions = json::array();
  for (const QuestionStats& q : stats.questions_stats) {
    json answers = json::array();
    for (const AnswerStats& a : q.answers)
      answers.push_back({{"id", a.id},
                         {"correct", a.correct},
                         {"chosen", a.chosen},
                         {"chosen_upper", a.chosen_upper},
                         {"chosen_lower", a.chosen_lower}});
    // Moving answers out is harmless because the loop body builds a fresh array for the next
    // question.
    questions.push_back({{"id", q.id},
                         {"file", q.file},
                         {"position", q.position},
                         {"attempts", q.attempts},
                         {"facility", figure(q.facility)},
                         {"sd", figure(q.sd)},
                         {"discrimination", figure(q.discrimination)},
                         {"alpha_if_deleted", figure(q.alpha_if_deleted)},
                         {"rasch_difficulty", figure(q.rasch_difficulty)},
                         {"rasch_se", figure(q.rasch_se)},
                         {"answers", std::move(answers)},
                         {"flags", q.flags}});
  }
  return {{"test", std::move(test)}, {"questions", std::move(questions)}};
}

}  // namespace kelvo::stats
