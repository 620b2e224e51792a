#include "stats/stats_reader.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/data/recordset.h"

namespace kelvo::stats {
namespace {

using automation::Variant;
using automation::VarType;
using data::CursorType;
using data::LockType;
using data::Recordset;

// The text that marks a question whose page was removed from the web.
constexpr const char* deleted_marker = "File_Deleted";

// A whole-number column (stored as I2 or I4); empty for Null.
std::optional<std::int32_t> whole(const Variant& v) {
  if (v.type() == VarType::I2) return v.as_i2();
  if (v.is_null()) return std::nullopt;
  return v.as_i4();
}

}  // namespace

TestStats read_test_stats(data::Connection& conn, std::int32_t test_id) {
  const std::vector<Variant> test{Variant::i4(test_id)};
  std::int32_t subset = 0;  // questions delivered to each attempt, 0 for all
  {
    Recordset rs;
    rs.Open("SELECT QuestionSubsetCount FROM Tests WHERE ID = ?", conn, CursorType::ForwardOnly, LockType::ReadOnly,
            test);
    if (rs.Eof())
      throw StatsError(StatsFailure::no_such_test, "There is no test with ID " + std::to_string(test_id) + ".");
    subset = whole(rs.Value(0)).value_or(0);
  }

  // The test's questions in its order; deleted ones are left out, as delivery leaves them out.
  std::vector<QuestionInfo> questions;
  std::unordered_map<std::int32_t, std::size_t> slot;
  {
    Recordset rs;
    rs.Open("SELECT ID, FileName FROM Questions WHERE TestID = ? AND FileName <> ? ORDER BY SortOrder, ID", conn,
            CursorType::ForwardOnly, LockType::ReadOnly, {Variant::i4(test_id), Variant::text(deleted_marker)});
    for (; !rs.Eof(); rs.MoveNext()) {
      QuestionInfo q;
      q.id = whole(rs.Value(0)).value_or(0);
      const Variant file = rs.Value(1);
      q.file = file.is_null() ? "" : file.as_text();
      slot.emplace(q.id, questions.size());
      questions.push_back(std::move(q));
      if (questions.size() > max_questions)
        throw StatsError(StatsFailure::too_large,
                         "The test has more than " + std::to_string(max_questions) + " questions.");
    }
  }
  {
    Recordset rs;
    rs.Open("SELECT Answers.ID, Answers.QuestionID, Answers.Correct FROM Answers"
            " JOIN Questions ON Answers.QuestionID = Questions.ID WHERE Questions.TestID = ?"
            " ORDER BY Answers.QuestionID, Answers.ID",
            conn, CursorType::ForwardOnly, LockType::ReadOnly, test);
    for (; !rs.Eof(); rs.MoveNext()) {
      const auto id = whole(rs.Value(0));
      const auto question = whole(rs.Value(1));
      if (!id || !question) continue;
      const auto at = slot.find(*question);
      if (at == slot.end()) continue;
      auto& answers = questions[at->second].answers;
      if (answers.size() >= max_answers_per_question)
        throw StatsError(StatsFailure::too_large,
                         "A question has more than " + std::to_string(max_answers_per_question) + " answers.");
      const Variant correct = rs.Value(2);
      answers.emplace_back(*id, !correct.is_null() && correct.as_bool());
    }
  }

  const std::int64_t delivered = subset > 0 && static_cast<std::size_t>(subset) < questions.size()
                                     ? subset
                                     : static_cast<std::int64_t>(questions.size());
  ItemAnalysis analysis(test_id, std::move(questions));
  std::int64_t attempts = 0;
  {
    Recordset rs;
    rs.Open("SELECT UserID, Score FROM UserTest WHERE TestID = ? AND DateTaken IS NOT NULL", conn,
            CursorType::ForwardOnly, LockType::ReadOnly, test);
    for (; !rs.Eof(); rs.MoveNext()) {
      const auto user = whole(rs.Value(0));
      if (!user) continue;
      const auto score = whole(rs.Value(1));
      analysis.add_attempt(*user, score ? std::optional<int>(*score) : std::nullopt);
      ++attempts;
    }
  }
  analysis.reserve_stored_answers(attempts * delivered);
  {
    // The one pass over the stored answers, in whatever order the engine reads them.
    Recordset rs;
    rs.Open("SELECT UserID, QuestionID, AnswerID FROM UserQuestion WHERE TestID = ?", conn, CursorType::ForwardOnly,
            LockType::ReadOnly, test);
    for (; !rs.Eof(); rs.MoveNext()) {
      const auto user = whole(rs.Value(0));
      const auto question = whole(rs.Value(1));
      if (!user || !question) continue;
      analysis.add_stored_answer(*user, *question, whole(rs.Value(2)).value_or(0));
    }
  }
  return analysis.finish();
}

}  // namespace kelvo::stats
