// Grading a submitted answer sheet and saving the result (score, date taken, chosen answers).
#include <cfenv>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/convert.h"
#include "platform/automation/ole_date.h"
#include "server/answer_sheet.h"
#include "server/database.h"

namespace kelvo::server {

using automation::ComError;
namespace hr = automation::hr;

namespace {

// count / rows * 100 in double precision. A division that raises a floating-point exception
// (0 of 0 rows is an invalid operation) is a failure, not a score. The operands and the
// quotient are volatile so the division happens at run time, between the flag calls.
double percentage(std::int32_t count, std::int32_t rows) {
  volatile double numerator = count;
  volatile double denominator = rows;
  std::feclearexcept(FE_ALL_EXCEPT);
  volatile double ratio = numerator / denominator;
  if (std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW))
    throw ComError(hr::div_by_zero, "The grade could not be calculated.");
  return ratio * 100.0;
}

bool can_review_test(data::Connection& conn, std::int32_t lTestID) {
  data::Recordset rs;
  rs.Open("SELECT CanReview FROM Tests WHERE ID = ?", conn, data::CursorType::ForwardOnly, data::LockType::ReadOnly,
          {Variant::i4(lTestID)});
  bool can_review = !rs.Eof() && automation::to_bool(rs.Value("CanReview"));
  rs.Close();
  return can_review;
}

bool is_assigned(data::Connection& conn, const Variant& user, const Variant& test) {
  data::Recordset rs;
  rs.Open("SELECT UserID FROM UserTest WHERE UserID = ? AND TestID = ?", conn, data::CursorType::ForwardOnly,
          data::LockType::ReadOnly, {user, test});
  return !rs.Eof();
}

}  // namespace

bool Database::GradeTest(const Variant& arrQuestions, const Variant& arrAnswers, std::optional<AnswerSheet>& sheet) {
  try {
    sheet.emplace(arrQuestions, arrAnswers);
    // At most 32,767 rows, so the count fits the 16-bit property.
    const auto correct = static_cast<std::int16_t>(sheet->count_right());
    double score = percentage(correct, sheet->question_rows());
    m_intScore = automation::round_to_i2(score);
    m_intTotalCorrect = correct;
    return true;
  } catch (...) {
    m_intScore = -999;
    fail_fixed("Unexpected error in GradeTest.");
    return false;
  }
}

bool Database::SaveResults(std::int32_t lUserID, std::int32_t lTestID, const Variant& arrQuestions,
                           const Variant& arrAnswers) {
  return save_results(lUserID, lTestID, arrQuestions, arrAnswers, false) == Once::saved;
}

Database::Once Database::SaveResultsOnce(std::int32_t lUserID, std::int32_t lTestID, const Variant& arrQuestions,
                                         const Variant& arrAnswers) {
  return save_results(lUserID, lTestID, arrQuestions, arrAnswers, true);
}

Database::Once Database::save_results(std::int32_t lUserID, std::int32_t lTestID, const Variant& arrQuestions,
                                      const Variant& arrAnswers, bool once) {
  std::optional<AnswerSheet> sheet;
  if (!GradeTest(arrQuestions, arrAnswers, sheet)) {
    m_strErrorMessage = "Could not calculate grade.";
    return Once::refused;
  }
  const FailureText failure{FailureText::fixed, "Unexpected error in SaveResults."};
  bool sheet_refused = false;  // a failure of the sheet itself, not of the database
  const auto on_failure = [&] { return sheet_refused ? Once::refused : Once::unavailable; };
  return run_member(failure, on_failure, [&](data::Connection& conn) -> Once {
    const Variant user = Variant::i4(lUserID), test = Variant::i4(lTestID);
    // One unit of work: a failure anywhere leaves the earlier answers and score whole.
    data::Transaction tx(conn);
    // The assignment is looked up (and written) first: a user without one is told so whatever
    // the sheet holds. Its row lock makes two submissions of the same attempt take turns on a
    // server engine, so their answer sets never mix; with `once`, the second finds the date
    // taken set by the first once that has committed, and writes nothing.
    static const std::string mark = "UPDATE UserTest SET Score = ?, DateTaken = ? WHERE UserID = ? AND TestID = ?";
    static const std::string mark_once = mark + " AND DateTaken IS NULL";
    long long assigned = conn.Execute(once ? mark_once : mark,
                                      {Variant::i2(m_intScore), Variant::date(automation::now_local()), user, test});
    if (assigned == 0) {
      if (once && is_assigned(conn, user, test)) return Once::taken;
      m_strErrorMessage = "User is not registered for this test.";
      return Once::not_assigned;  // the transaction rolls back; the earlier answers stay
    }
    // The answers to store; a cell that does not convert rolls everything back.
    std::vector<std::pair<std::int32_t, std::int32_t>> answers;
    try {
      answers = sheet->chosen_answers();
    } catch (...) {
      sheet_refused = true;
      throw;
    }
    conn.Execute("DELETE FROM UserQuestion WHERE UserID = ? AND TestID = ?", {user, test});

    // One prepared insert run once per answer: nothing is read back.
    static const std::string insert_answer =
        "INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID) VALUES (?, ?, ?, ?)";
    std::vector<Variant> row{user, test, Variant(), Variant()};
    for (const auto& [question_id, answer_id] : answers) {
      row[2] = Variant::i4(question_id);
      row[3] = Variant::i4(answer_id);
      conn.Execute(insert_answer, row);
    }

    bool can_review = can_review_test(conn, lTestID);
    tx.commit();
    conn.Close();
    m_blnCanReview = can_review;
    return Once::saved;
  });
}

}  // namespace kelvo::server
