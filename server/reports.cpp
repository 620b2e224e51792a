// Crosstab result reports: per user and test the questions answered right, per user the scores
// of a set of tests, per user the questions of one test answered right.
#include "server/reports.h"

#include <unordered_set>

#include "server/crosstab.h"
#include "server/id_list.h"

namespace kelvo::server {

namespace {

// A stored answer joined to its chosen answer (which must belong to the question), the
// question, the test, the user's assignment of that test and the user; inner joins throughout.
const char* const answer_join =
    " FROM UserQuestion"
    " INNER JOIN Answers ON Answers.ID = UserQuestion.AnswerID"
    " INNER JOIN Questions ON Questions.ID = UserQuestion.QuestionID AND Questions.ID = Answers.QuestionID"
    " INNER JOIN Tests ON Tests.ID = UserQuestion.TestID"
    " INNER JOIN UserTest ON UserTest.TestID = Tests.ID"
    " INNER JOIN Users ON Users.ID = UserTest.UserID AND Users.ID = UserQuestion.UserID";

// "folder/file" of a question page; a missing part reads as empty text rather than voiding
// the whole heading.
const char* const page_text = "COALESCE(Tests.FolderName, '') || '/' || COALESCE(Questions.FileName, '')";

// Yes/no columns are compared with a bound true, which each engine stores in its own way.
Variant right_answer() { return Variant::boolean(true); }

// "?, ?, ?" with one bound ID per distinct entry: a repeated ID changes nothing in a filter.
std::string id_marks(const std::vector<std::int32_t>& ids, std::vector<Variant>& params) {
  std::unordered_set<std::int32_t> seen;
  std::string marks;
  for (std::int32_t id : ids) {
    if (!seen.insert(id).second) continue;
    marks += marks.empty() ? "?" : ", ?";
    params.push_back(Variant::i4(id));
  }
  return marks;
}

}  // namespace

ReportQuery user_test_results_query(const std::vector<std::int32_t>& user_ids) {
  ReportQuery q{{"Login", "Name", "Score"}, {}, {right_answer()}};
  q.sql = std::string("SELECT Users.Login, Tests.Name, UserTest.Score, Questions.ID, ") + page_text +
          " || CASE WHEN Answers.Correct = ? THEN ':1' ELSE ':0' END" + answer_join +
          " WHERE UserQuestion.UserID IN (" + id_marks(user_ids, q.params) + ")" +
          " ORDER BY Users.Login, Tests.Name, UserTest.Score, Users.ID, Questions.ID";
  return q;
}

ReportQuery test_user_results_query(const std::vector<std::int32_t>& test_ids) {
  ReportQuery q{{"Login", "UserID", "DateTaken"}, {}, {}};
  // Not-yet-taken assignments (a null date) come first within a user on every engine.
  q.sql = "SELECT Users.Login, UserTest.UserID, UserTest.DateTaken,"
          " COALESCE(Tests.Name, '') || ':' || CAST(Tests.ID AS TEXT), UserTest.Score"
          " FROM UserTest"
          " INNER JOIN Tests ON Tests.ID = UserTest.TestID"
          " INNER JOIN Users ON Users.ID = UserTest.UserID"
          " WHERE UserTest.TestID IN (" + id_marks(test_ids, q.params) + ")" +
          " ORDER BY Users.Login, UserTest.UserID,"
          " CASE WHEN UserTest.DateTaken IS NULL THEN 0 ELSE 1 END, UserTest.DateTaken";
  return q;
}

ReportQuery test_question_results_query(std::int32_t test_id) {
  ReportQuery q{{"Login", "ID", "Name", "Score"}, {}, {right_answer(), Variant::i4(test_id)}};
  // Pages marked "File_Deleted" share one column; the test's question order decides which of
  // their outcomes comes first.
  q.sql = std::string("SELECT Users.Login, Users.ID, Tests.Name, UserTest.Score, ") + page_text +
          ", CASE WHEN Answers.Correct = ? THEN 1 ELSE 0 END" + answer_join +
          " WHERE UserQuestion.TestID = ?"
          " ORDER BY Users.Login, Tests.Name, Users.ID, UserTest.Score, Questions.SortOrder, Questions.ID";
  return q;
}

RecordsetRef run_report(data::Connection& conn, const ReportQuery& query) {
  Crosstab crosstab(query.row_headings);
  {
    // Forward-only: the rows stream through the pass and only the result is held.
    data::Recordset source;
    source.Open(query.sql, conn, data::CursorType::ForwardOnly, data::LockType::ReadOnly, query.params);
    crosstab.add_all(source);
  }
  CrosstabTable table = crosstab.finish();
  // The recordset reads the compact rows one at a time; no row is laid out in full until asked for.
  return data::Recordset::FromSource(std::move(table.fields), std::move(table.rows), conn.lease());
}

RecordsetRef Database::GetUserTestResults(const std::string& sUserIDs) {
  const FailureText failure{FailureText::brief, "Unexpected error in GetUserTestResults."};
  return run_member_checking_first(failure, nullptr, [&](data::Connection& conn) -> RecordsetRef {
    ReportQuery query = user_test_results_query(parse_id_list(sUserIDs));
    open(conn);
    return run_report(conn, query);
  });
}

RecordsetRef Database::GetTestUserResults(const std::string& sTestIDs) {
  const FailureText failure{FailureText::brief, "Unexpected error in GetTestUserResults."};
  return run_member_checking_first(failure, nullptr, [&](data::Connection& conn) -> RecordsetRef {
    ReportQuery query = test_user_results_query(parse_id_list(sTestIDs));
    open(conn);
    return run_report(conn, query);
  });
}

RecordsetRef Database::GetTestQuestionResults(std::int32_t lTestID) {
  const FailureText failure{FailureText::brief, "Unexpected error in GetTestQuestionResults."};
  return run_member(failure, nullptr, [&](data::Connection& conn) -> RecordsetRef {
    return run_report(conn, test_question_results_query(lTestID));
  });
}

}  // namespace kelvo::server
