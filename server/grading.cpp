// Grading a submitted answer sheet and saving the result (score, date taken, chosen answers).
#include <cfenv>
#include <string>
#include <vector>

#include "platform/automation/convert.h"
#include "platform/automation/ole_date.h"
#include "server/database.h"

namespace kelvo::server {

using automation::ComError;
using automation::SafeArray;
namespace hr = automation::hr;

namespace {

// Row indexes and the count of correct rows are 16-bit, as the page's arrays are.
constexpr std::int32_t max_sheet_rows = 32767;

// The columns each array must have: the question ID; the answer's ID, its question's ID,
// the correct flag and the chosen flag.
constexpr std::int32_t question_columns = 1;
constexpr std::int32_t answer_columns = 4;

// A submitted array as the page must pass it: two dimensions, both starting at 0, with at
// least the columns that are read. Anything else is a refusal, never an out-of-range read.
const SafeArray& sheet_array(const Variant& v, std::int32_t columns) {
  const SafeArray* a = v.is_array() ? v.as_array() : nullptr;
  if (!a || a->dims() != 2 || a->bound(0).lower != 0 || a->bound(1).lower != 0 ||
      a->bound(1).count < columns || a->bound(0).count > max_sheet_rows)
    throw ComError(hr::type_mismatch, "The answer sheet is not a two-dimensional array of the needed shape.");
  return *a;
}

// The sheet with the IDs every grading pass compares already converted; the flags stay
// unconverted, since only the answers of listed questions may be read.
struct Sheet {
  const SafeArray* answers = nullptr;
  std::vector<std::int32_t> question_ids;         // column 0 of each question row
  std::vector<std::int32_t> answer_question_ids;  // column 1 of each answer row

  bool answer_is_for(std::size_t answer, std::int32_t question_id) const {
    return answer_question_ids[answer] == question_id;
  }
  const Variant& answer_field(std::size_t answer, std::int32_t column) const {
    return answers->at({static_cast<std::int32_t>(answer), column});
  }
};

Sheet read_sheet(const Variant& arrQuestions, const Variant& arrAnswers) {
  const SafeArray& questions = sheet_array(arrQuestions, question_columns);
  Sheet sheet;
  sheet.answers = &sheet_array(arrAnswers, answer_columns);
  for (std::int32_t r = 0; r < questions.bound(0).count; ++r)
    sheet.question_ids.push_back(automation::to_i4(questions.at({r, 0})));
  for (std::int32_t r = 0; r < sheet.answers->bound(0).count; ++r)
    sheet.answer_question_ids.push_back(automation::to_i4(sheet.answers->at({r, 1})));
  return sheet;
}

// A question row is right when one of its answers is both correct and chosen; the correct
// flag is read first, so the chosen flag of a wrong answer is never looked at.
bool answered_right(const Sheet& sheet, std::int32_t question_id) {
  for (std::size_t j = 0; j < sheet.answer_question_ids.size(); ++j)
    if (sheet.answer_is_for(j, question_id) && automation::to_bool(sheet.answer_field(j, 2)) &&
        automation::to_bool(sheet.answer_field(j, 3)))
      return true;
  return false;
}

// The answer stored for a question row: the first chosen answer of that question, right or
// wrong, or 0 when none was chosen.
std::int32_t chosen_answer(const Sheet& sheet, std::int32_t question_id) {
  for (std::size_t j = 0; j < sheet.answer_question_ids.size(); ++j)
    if (sheet.answer_is_for(j, question_id) && automation::to_bool(sheet.answer_field(j, 3)))
      return automation::to_i4(sheet.answer_field(j, 0));
  return 0;
}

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
  rs.Open("SELECT CanReview FROM Tests WHERE ID = " + std::to_string(lTestID), conn);
  bool can_review = !rs.Eof() && automation::to_bool(rs.Value("CanReview"));
  rs.Close();
  return can_review;
}

}  // namespace

bool Database::GradeTest(const Variant& arrQuestions, const Variant& arrAnswers) {
  try {
    Sheet sheet = read_sheet(arrQuestions, arrAnswers);
    std::int16_t correct = 0;
    for (std::int32_t question_id : sheet.question_ids)
      if (answered_right(sheet, question_id)) ++correct;
    double score = percentage(correct, static_cast<std::int32_t>(sheet.question_ids.size()));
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
  if (!GradeTest(arrQuestions, arrAnswers)) {
    m_strErrorMessage = "Could not calculate grade.";
    return false;
  }
  data::Connection conn;
  try {
    // The answers to store are worked out before the database is touched.
    Sheet sheet = read_sheet(arrQuestions, arrAnswers);
    std::vector<std::int32_t> answer_ids;
    for (std::int32_t question_id : sheet.question_ids)
      answer_ids.push_back(chosen_answer(sheet, question_id));

    open(conn);
    const std::string user_test =
        " WHERE UserID = " + std::to_string(lUserID) + " AND TestID = " + std::to_string(lTestID);
    // One unit of work: a failure anywhere leaves the earlier answers and score whole.
    data::Transaction tx(conn);
    // The assignment row is written first: its row lock makes two submissions of the same
    // attempt take turns on a server engine, so their answer sets never mix.
    long long assigned = conn.Execute("UPDATE UserTest SET Score = ?, DateTaken = ?" + user_test,
                                      {Variant::i2(m_intScore), Variant::date(automation::now_local())});
    if (assigned == 0) {
      m_strErrorMessage = "User is not registered for this test.";
      return false;  // the transaction rolls back; the earlier answers stay
    }
    conn.Execute("DELETE FROM UserQuestion" + user_test);

    data::Recordset rs;
    rs.Open("SELECT * FROM UserQuestion WHERE UserID = 0", conn, data::CursorType::Keyset,
            data::LockType::Optimistic);
    for (std::size_t i = 0; i < sheet.question_ids.size(); ++i) {
      rs.AddNew();
      rs.SetValue("UserID", Variant::i4(lUserID));
      rs.SetValue("TestID", Variant::i4(lTestID));
      rs.SetValue("QuestionID", Variant::i4(sheet.question_ids[i]));
      rs.SetValue("AnswerID", Variant::i4(answer_ids[i]));
      rs.Update();
    }
    rs.Close();

    bool can_review = can_review_test(conn, lTestID);
    tx.commit();
    conn.Close();
    m_blnCanReview = can_review;
    return true;
  } catch (...) {
    fail_fixed("Unexpected error in SaveResults.");
    return false;
  }
}

}  // namespace kelvo::server
