// Answer review: a user's stored answers of a test, whether each was right, and the number of
// each question's correct answer.
#include <algorithm>
#include <cctype>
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
std::string review_query(std::int32_t lTestID, std::int32_t lUserID) {
  return "SELECT UserQuestion.QuestionID, UserQuestion.AnswerID, Answers.Correct, Questions.FileName "
         "FROM Questions INNER JOIN Answers ON Questions.ID = Answers.QuestionID "
         "INNER JOIN UserQuestion ON Answers.ID = UserQuestion.AnswerID "
         "AND Questions.ID = UserQuestion.QuestionID "
         "WHERE Questions.FileName <> ? AND UserQuestion.TestID = " +
         std::to_string(lTestID) + " AND UserQuestion.UserID = " + std::to_string(lUserID);
}

// "17, 4, 23": IDs read from the database, so they may stand in the statement.
std::string id_list(const std::set<std::int32_t>& ids) {
  std::string text;
  for (std::int32_t id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
  return text;
}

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
  data::Connection conn;
  try {
    open(conn);
    data::Recordset rs;
    rs.Open(review_query(lTestID, lUserID), conn, data::CursorType::Static, data::LockType::ReadOnly,
            {Variant::text(deleted_marker)});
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
    rs.MoveFirst();
    for (std::int32_t r = 0; r < n && !rs.Eof(); ++r, rs.MoveNext()) {
      Variant question_id = rs.Value("QuestionID");
      result.at({r, 0}) = question_id;
      result.at({r, 1}) = rs.Value("FileName");
      answers.at({r, 0}) = rs.Value("AnswerID");
      answers.at({r, 1}) = question_id;
      answers.at({r, 2}) = rs.Value("Correct");
      answers.at({r, 3}) = Variant::boolean(true);
      question_ids.insert(automation::to_i4(question_id));
    }
    rs.Close();

    data::Recordset all;
    all.Open("SELECT ID, Correct, QuestionID FROM Answers WHERE QuestionID IN (" + id_list(question_ids) +
                 ") ORDER BY ID",
             conn, data::CursorType::Static, data::LockType::ReadOnly);
    if (all.Bof() && all.Eof()) {
      // The stored answers went away between the two reads.
      m_strErrorMessage = "No Answers found in Database";
      m_arrCorrectAnswers = answer_placeholder();
      return one_row_placeholder();
    }
    row_count_16(all);  // more than 32,767 answers is a failure, as the answer table's rows are 16-bit

    // Answers are numbered from 1 per question in ID order; the first that counts as true
    // gives the question's correct-answer number.
    std::map<std::int32_t, std::int32_t> position, correct_number;
    for (all.MoveFirst(); !all.Eof(); all.MoveNext()) {
      std::int32_t question_id = automation::to_i4(all.Value("QuestionID"));
      std::int32_t number = ++position[question_id];
      if (!correct_number.contains(question_id) && counts_as_true(all.Value("Correct")))
        correct_number[question_id] = number;
    }
    all.Close();

    SafeArray& sentences = *m_arrCorrectAnswers.as_array_mut();
    for (std::int32_t r = 0; r < n; ++r) {
      auto found = correct_number.find(automation::to_i4(result.at({r, 0})));
      if (found != correct_number.end())
        sentences.at({r}) = Variant::text("The correct answer is answer number " + std::to_string(found->second));
    }
    conn.Close();
    return Variant::array(std::move(result));
  } catch (...) {
    fail_fixed("Unexpected error in GetQuestionsForReview.");
    return one_row_placeholder();
  }
}

}  // namespace kelvo::server
