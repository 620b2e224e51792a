#include "stats/stats_reader.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/data/backup.h"
#include "platform/data/connection.h"

namespace kelvo::stats {
namespace {

using automation::Variant;
using automation::VarType;

// The text that marks a question whose page was removed from the web.
constexpr const char* deleted_marker = "File_Deleted";

// A whole-number column (stored as I2 or I4); empty for Null.
std::optional<std::int32_t> whole(const Variant& v) {
  if (v.type() == VarType::I2) return v.as_i2();
  if (v.is_null()) return std::nullopt;
  return v.as_i4();
}

}  // namespace

TestStats read_test_stats(const std::string& connection_string, std::int32_t test_id) {
  const data::EngineKind engine = data::engine_of(data::resolve_connection_string(connection_string));
  data::Connection conn;
  conn.Open(connection_string);
  const std::shared_ptr<data::SessionLease> lease = conn.lease();
  data::Session& session = lease->session();
  data::begin_snapshot(session, engine);
  // The snapshot is read-only: it ends with a rollback however the reading ends.
  struct EndSnapshot {
    data::Session& session;
    ~EndSnapshot() {
      try {
        if (session.in_transaction()) session.rollback();
      } catch (...) {  // a failed session is not returned to the pool
      }
    }
  } end_snapshot{session};

  const std::vector<Variant> test{Variant::i4(test_id)};
  std::int32_t subset = 0;  // questions delivered to each attempt, 0 for all
  {
    auto rows = session.query("SELECT QuestionSubsetCount FROM Tests WHERE ID = ?", test);
    if (!rows->next())
      throw StatsError(StatsFailure::no_such_test, "There is no test with ID " + std::to_string(test_id) + ".");
    subset = whole(rows->value(0)).value_or(0);
  }

  // The test's questions in its order; deleted ones are left out, as delivery leaves them out.
  std::vector<QuestionInfo> questions;
  std::unordered_map<std::int32_t, std::size_t> slot;
  {
    auto rows = session.query(
        "SELECT ID, FileName FROM Questions WHERE TestID = ? AND FileName <> ? ORDER BY SortOrder, ID",
        {Variant::i4(test_id), Variant::text(deleted_marker)});
    while (rows->next()) {
      QuestionInfo q;
      q.id = whole(rows->value(0)).value_or(0);
      const Variant file = rows->value(1);
      q.file = file.is_null() ? "" : file.as_text();
      slot.emplace(q.id, questions.size());
      questions.push_back(std::move(q));
      if (questions.size() > max_questions)
        throw StatsError(StatsFailure::too_large,
                         "The test has more than " + std::to_string(max_questions) + " questions.");
    }
  }
  {
    auto rows = session.query("SELECT Answers.ID, Answers.QuestionID, Answers.Correct FROM Answers"
                              " JOIN Questions ON Answers.QuestionID = Questions.ID WHERE Questions.TestID = ?"
                              " ORDER BY Answers.QuestionID, Answers.ID",
                              test);
    while (rows->next()) {
      const auto id = whole(rows->value(0));
      const auto question = whole(rows->value(1));
      if (!id || !question) continue;
      const auto at = slot.find(*question);
      if (at == slot.end()) continue;
      auto& answers = questions[at->second].answers;
      if (answers.size() >= max_answers_per_question)
        throw StatsError(StatsFailure::too_large,
                         "A question has more than " + std::to_string(max_answers_per_question) + " answers.");
      const Variant correct = rows->value(2);
      answers.emplace_back(*id, !correct.is_null() && correct.as_bool());
    }
  }

  const std::int64_t delivered = subset > 0 && static_cast<std::size_t>(subset) < questions.size()
                                     ? subset
                                     : static_cast<std::int64_t>(questions.size());
  ItemAnalysis analysis(test_id, std::move(questions));
  std::int64_t attempts = 0;
  {
    auto rows = session.query("SELECT UserID, Score FROM UserTest WHERE TestID = ? AND DateTaken IS NOT NULL", test);
    while (rows->next()) {
      const auto user = whole(rows->value(0));
      if (!user) continue;
      const auto score = whole(rows->value(1));
      analysis.add_attempt(*user, score ? std::optional<int>(*score) : std::nullopt);
      ++attempts;
    }
  }
  analysis.reserve_stored_answers(attempts * delivered);
  {
    // The one pass over the stored answers, in whatever order the engine reads them. The test
    // ID is a number held here, written into the statement (a streamed cursor takes no
    // parameters).
    const std::string sql =
        "SELECT UserID, QuestionID, AnswerID FROM UserQuestion WHERE TestID = " + std::to_string(test_id);
    auto rows = data::stream_rows(session, engine, sql, 5000);
    while (rows->next()) {
      const auto user = whole(rows->value(0));
      const auto question = whole(rows->value(1));
      if (!user || !question) continue;
      analysis.add_stored_answer(*user, *question, whole(rows->value(2)).value_or(0));
    }
  }
  return analysis.finish();
}

}  // namespace kelvo::stats
