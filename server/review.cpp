// Answer review: a user's stored answers of a test, whether each was right, and the number of
// each question's correct answer.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/automation/ascii.h"
#include "platform/automation/convert.h"
#include "server/database.h"
#include "server/markers.h"
#include "server/result_arrays.h"

namespace kelvo::server {

using automation::SafeArray;

namespace {

// The stored answers that are answers of their own, live question; an unanswered question
// (AnswerID 0) or an answer of another question drops out of the join.
const char* const review_query =
    "SELECT UserQuestion.QuestionID, UserQuestion.AnswerID, Answers.Correct, Questions.FileName "
             "FROM Questions INNER JOIN Answers ON Questions.ID = Answers.QuestionID "
    "INNER JOIN UserQuestion ON Answers.ID = UserQuestion.AnswerID "
    "AND Questions.ID = UserQuestion.QuestionID "
    "WHERE Questions.FileName <> ? AND UserQuestion.TestID = ? AND UserQuestion.UserID = ?";

// A Correct value counts when its text, in upper case, is "TRUE": a Boolean true does, a
// number such as -1 does not. Null has no text and does not count.
bool counts_as_true(const Variant& correct) {
  if (correct.is_null()) return false;
  std::string text = automation::to_text(correct);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return automation::ascii_upper(c); });
  return text == "TRUE";
}

}  // namespace

Variant Database::GetQuestionsForReview(std::int32_t lTestID, std::int32_t lUserID) {
  const FailureText failure{FailureText::fixed, "Unexpected error in GetQuestionsForReview."};
  return run_member(failure, [&] { return one_row_placeholder(); }, [&](data::Connection& conn) -> Variant {
    data::Recordset rs;
    rs.Open(review_query, conn, data::CursorType::Static, data::LockType::ReadOnly,
            {Variant::text(deleted_marker), Variant::i4(lTestID), Variant::i4(lUserID)});
    if (rs.Bof() && rs.Eof()) {
      m_strErrorMessage = "No Questions found in Database";
      return one_row_placeholder();
    }

    // From here the two review properties are replaced, and filled as far as the call gets.
    std::int16_t n = row_count_16(rs);
    SafeArray result = SafeArray::matrix(n, 2);
    m_arrAnswers = Variant::array(SafeArray::matrix(n, 4));
    m_arrCorrectAnswers = Variant::array(SafeArray::vector(n));
    SafeArray& answers = *m_arrAnswers.as_array_mut();
    std::set<std::int32_t> question_ids;
    // The field positions are looked up once, not for every row.
    const int question_field = rs.FieldIndex("QuestionID"), file_field = rs.FieldIndex("FileName"),
              answer_field = rs.FieldIndex("AnswerID"), correct_field = rs.FieldIndex("Correct");
    rs.MoveFirst();
    for (std::int32_t r = 0; r < n && !rs.Eof(); ++r, rs.MoveNext()) {
      Variant question_id = rs.Value(question_field);
      result.at({r, 0}) = question_id;
      result.at({r, 1}) = rs.Value(file_field);
      answers.at({r, 0}) = rs.Value(answer_field);
      answers.at({r, 1}) = question_id;
      answers.at({r, 2}) = rs.Value(correct_field);
      answers.at({r, 3}) = Variant::boolean(true);
      question_ids.insert(automation::to_i4(question_id));
    }
    rs.Close();

    // Answers are numbered from 1 per question in ID order; the first that counts as true
    // gives the question's correct-answer number. Each question is read with the same
    // prepared statement, whichever questions the user answered.
    std::map<std::int32_t, std::int32_t> correct_number;
    std::size_t answer_rows = 0;
    std::vector<Variant> params(1);
    for (std::int32_t question_id : question_ids) {
      params[0] = Variant::i4(question_id);
      data::Recordset all;
      all.Open("SELECT Correct FROM Answers WHERE QuestionID = ? ORDER BY ID", conn, data::CursorType::ForwardOnly,
               data::LockType::ReadOnly, params);
      for (std::int32_t number = 1; !all.Eof(); all.MoveNext(), ++number, ++answer_rows)
        if (!correct_number.contains(question_id) && counts_as_true(all.Value(0)))
          correct_number[question_id] = number;
    }
    if (answer_rows == 0) {
      // The stored answers went away between the two reads.
      m_strErrorMessage = "No Answers found in Database";
      m_arrCorrectAnswers = answer_placeholder();
      return one_row_placeholder();
    }
    // More than 32,767 answers is a failure, as the answer table's rows are 16-bit.
    (void)automation::to_i2(Variant::i4(static_cast<std::int32_t>(std::min<std::size_t>(answer_rows, INT32_MAX))));

    SafeArray& sentences = *m_arrCorrectAnswers.as_array_mut();
    for (std::int32_t r = 0; r < n; ++r) {
      auto found = correct_number.find(automation::to_i4(result.at({r, 0})));
      if (found != correct_number.end())
        sentences.at({r}) = Variant::text("The correct answer is answer number " + std::to_string(found->second));
    }
    conn.Close();
    return Variant::array(std::move(result));
  });
}

}  // namespace kelvo::server
