// Test delivery: choosing the questions of one attempt and keeping their answers.
#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

#include "platform/automation/convert.h"
#include "server/database.h"
#include "server/markers.h"
#include "server/result_arrays.h"

namespace kelvo::server {

namespace {

using automation::ComError;
using automation::SafeArray;
using data::CursorType;
using data::LockType;


// Answer rows in the answer table's shape: answer ID, question ID, correct flag, and the
// chosen flag, false until the page marks it.
Variant answer_table(data::Recordset& rs) {
  Variant table = copy_rows(rs, {"AnswerID", "QuestionID", "Correct", ""});
  SafeArray& rows = *table.as_array_mut();
  for (std::int32_t r = 0; r < static_cast<std::int32_t>(rows.bound(0).count); ++r)
    rows.at({r, 3}) = Variant::boolean(false);
  return table;
}

// One answer row as read, with its ID as the sort key.
struct AnswerRow {
  std::int32_t id;
  Variant answer_id, question_id, correct;
};

// The answers of the delivered questions, in ascending answer ID (the order they were
// numbered in). Every question is read with the same prepared statement, so a draw of any
// questions needs no statement of its own.
std::vector<AnswerRow> delivered_answers(data::Connection& conn, const SafeArray& list) {
  static const std::string per_question =
      "SELECT ID AS AnswerID, Correct, QuestionID FROM Answers WHERE QuestionID = ? ORDER BY ID";
  std::vector<AnswerRow> out;
  std::vector<Variant> params(1);
  for (std::int32_t r = 0; r < list.bound(0).count; ++r) {
    params[0] = Variant::i4(automation::to_i4(list.at({r, 0})));
    data::ReadEach(conn, per_question, params, [&](const data::Cursor& row) {
      Variant id = row.value(0);
      const std::int32_t key = automation::to_i4(id);
      out.push_back({key, std::move(id), row.value(2), row.value(1)});
    });
  }
  // Answer IDs are the table's key, so the order is total. The keys are sorted with each row's
  // place, and every row is then moved once into that order, rather than its three values at
  // every swap of the sort.
  std::vector<std::pair<std::int32_t, std::size_t>> order;
  order.reserve(out.size());
  for (std::size_t at = 0; at < out.size(); ++at) order.emplace_back(out[at].id, at);
  std::sort(order.begin(), order.end());
  std::vector<AnswerRow> sorted;
  sorted.reserve(out.size());
  for (const auto& [key, at] : order) sorted.push_back(std::move(out[at]));
  return sorted;
}

// The answer table of a delivery. More than 32,767 rows raises Overflow, as its rows are 16-bit.
Variant answer_table(std::vector<AnswerRow>& answers) {
  const std::int16_t n = automation::to_i2(Variant::i4(static_cast<std::int32_t>(answers.size())));
  SafeArray table = SafeArray::matrix(n, 4);
  std::vector<Variant>& cells = table.elements();
  for (std::size_t r = 0; r < answers.size(); ++r) {
    cells[r * 4] = std::move(answers[r].answer_id);
    cells[r * 4 + 1] = std::move(answers[r].question_id);
    cells[r * 4 + 2] = std::move(answers[r].correct);
    cells[r * 4 + 3] = Variant::boolean(false);
  }
  return Variant::array(std::move(table));
}

}  // namespace

Variant Database::GetQuestionsForTest(std::int32_t lTestID) {
  const std::vector<Variant> test_param{Variant::i4(lTestID)};
  const FailureText failure{FailureText::fixed, "Unexpected error in GetQuestionsForTest."};
  return run_member(failure, [&] { return one_row_placeholder(); }, [&](data::Connection& conn) -> Variant {
    std::int16_t subset = 0;
    bool random = false;
    {
      data::Recordset rs;
      rs.Open("SELECT QuestionSubsetCount, RandomOrder FROM Tests WHERE ID = ?", conn, CursorType::ForwardOnly,
              LockType::ReadOnly, test_param);
      if (rs.Bof() && rs.Eof()) {
        m_strErrorMessage = "Test not found for Test ID: " + std::to_string(lTestID);
        return one_row_placeholder();
      }
      subset = automation::to_i2(rs.Value("QuestionSubsetCount"));
      random = automation::to_bool(rs.Value("RandomOrder"));
    }

    // (question, field): ID and FileName in stored order. Every row is read, however many, so
    // that a test of more questions than a 16-bit count fails below as it always has.
    SafeArray pool = data::ReadRows(
        conn, "SELECT ID, FileName FROM Questions WHERE FileName <> ? AND TestID = ? ORDER BY SortOrder, ID",
        {Variant::text(deleted_marker), Variant::i4(lTestID)}, {"ID", "FileName"},
        std::numeric_limits<std::size_t>::max());
    if (pool.bound(0).count == 0) {
      m_strErrorMessage = "No Questions found in Database";
      return one_row_placeholder();
    }
    const std::int16_t total = automation::to_i2(Variant::i4(pool.bound(0).count));
    if (subset < 0)
      throw ComError(automation::hr::subscript_out_of_range, "Subscript out of range");
    const std::int16_t n = subset != 0 && subset < total ? subset : total;

    // Positions in the pool still to be handed out; a draw takes one and closes the gap.
    std::vector<std::int32_t> remaining(static_cast<std::size_t>(total));
    std::iota(remaining.begin(), remaining.end(), 0);
    SafeArray list = SafeArray::matrix(n, 2);
    for (std::int32_t i = 0; i < n; ++i) {
      std::size_t p = static_cast<std::size_t>(i);
      if (random) {
        // Uniform over the questions not yet drawn; the generator is seeded once from
        // entropy, so two calls in the same clock tick still draw independently.
        std::uniform_int_distribution<std::size_t> pick(0, remaining.size() - 1);
        std::size_t at = pick(random_generator());
        p = static_cast<std::size_t>(remaining[at]);
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(at));
      }
      // Each question is drawn at most once, so its values are moved, not copied.
      list.at({i, 0}) = std::move(pool.at({static_cast<std::int32_t>(p), 0}));
      list.at({i, 1}) = std::move(pool.at({static_cast<std::int32_t>(p), 1}));
    }

    std::vector<AnswerRow> answers = delivered_answers(conn, list);
    if (answers.empty()) {
      m_arrAnswers = answer_placeholder();
      m_strErrorMessage = "No Answers found in Database";
      return one_row_placeholder();
    }
    m_arrAnswers = answer_table(answers);
    return Variant::array(std::move(list));
  });
}

Variant Database::GetAnswersForTest(std::int32_t lTestID) {
  const FailureText failure{FailureText::fixed, "Unexpected error in GetAnswersForTest."};
  return run_member(failure, [&] { return answer_placeholder(); }, [&](data::Connection& conn) -> Variant {
    data::Recordset rs;
    rs.Open(
        "SELECT Answers.ID AS AnswerID, Answers.Correct AS Correct, Questions.ID AS QuestionID "
        "FROM Questions INNER JOIN Answers ON Questions.ID = Answers.QuestionID "
        "WHERE Questions.FileName <> ? AND Questions.TestID = ? "
        "ORDER BY Questions.SortOrder, Questions.ID, Answers.ID",
        conn, CursorType::Static, LockType::ReadOnly, {Variant::text(deleted_marker), Variant::i4(lTestID)});
    if (rs.Bof() && rs.Eof()) {
      m_strErrorMessage = "No Answers found in Database";
      return answer_placeholder();
    }
    return answer_table(rs);
  });
}

}  // namespace kelvo::server
