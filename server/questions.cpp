// Question and answer authoring: recording question pages with their answers, removing them.
#include "platform/automation/convert.h"
#include "server/database.h"
#include "server/markers.h"

namespace kelvo::server {

namespace {

using automation::ComError;
using automation::SafeArray;
using data::CursorType;
using data::LockType;

const char* const folder_not_found =
    "The Test Folder Name cannot be found.  The user probably changed the folder name so the "
    "FrontPage folder name differs from what is in the database.  Please contact the system "
    "administrator to have that person get a list of all of the Folder Names in the database to "
    "help fix the problem.";


// Callers pass names as typed into forms: blanks around a file or folder name are not part of it.
std::string trim_blanks(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The questions of a page: its file name within the folder of a test of the web.
const char* const matching_questions =
    " WHERE FileName = ? AND TestID IN (SELECT ID FROM Tests WHERE FolderName = ? AND Web = ?)";

std::vector<Variant> question_identity(const std::string& file, const std::string& folder,
                                       const std::string& web) {
  return {Variant::text(trim_blanks(file)), Variant::text(trim_blanks(folder)), Variant::text(web)};
}

}  // namespace

Variant Database::AddQuestion(const std::string& strWeb, const std::string& strTestFolderName,
                              const std::string& strFileName, std::int16_t intNumberOfAnswers,
                              std::int16_t intCorrectAnswer) {
  // The one failure that reaches the caller: no result array can be shaped for it.
  if (intNumberOfAnswers < 0)
    throw ComError(automation::hr::subscript_out_of_range, "Subscript out of range");
  SafeArray ids = SafeArray::vector(intNumberOfAnswers + 1);
  auto nothing_kept = [&] {
    // Nothing of the call was kept, so no element may name a row.
    for (Variant& element : ids.elements()) element = Variant();
    ids.at({0}) = Variant::i2(0);
    return Variant::array(std::move(ids));
  };
  const FailureText failure{FailureText::fixed, "Unexpected error in AddQuestion."};
  return run_member(failure, nothing_kept, [&](data::Connection& conn) -> Variant {
    std::int32_t test_id = 0;
    {
      data::Recordset rs;
      // Of two tests sharing folder and web, the older one gets the question.
      rs.Open("SELECT ID FROM Tests WHERE FolderName = ? AND Web = ? ORDER BY ID", conn,
              CursorType::ForwardOnly, LockType::ReadOnly,
              {Variant::text(strTestFolderName), Variant::text(strWeb)});
      if (rs.Bof() && rs.Eof()) {
        m_strErrorMessage = folder_not_found;
        ids.at({0}) = Variant::i2(0);
        return Variant::array(std::move(ids));
      }
      test_id = automation::to_i4(rs.Value("ID"));
    }
    // A question with fewer answer rows than its page shows would be graded wrongly, so the
    // question and its answers are stored together or not at all.
    data::Transaction tx(conn);
    data::Recordset question;
    question.Open("SELECT * FROM Questions WHERE ID = 0", conn, CursorType::Keyset,
                  LockType::Optimistic);
    question.AddNew();
    question.SetValue("TestID", Variant::i4(test_id));
    question.SetValue("FileName", Variant::text(strFileName));
    question.Update();
    const Variant question_id = Variant::i4(automation::to_i4(question.Value("ID")));
    ids.at({0}) = question_id;
    data::Recordset answer;
    answer.Open("SELECT * FROM Answers WHERE ID = 0", conn, CursorType::Keyset,
                LockType::Optimistic);
    for (std::int32_t k = 1; k <= intNumberOfAnswers; ++k) {
      answer.AddNew();
      answer.SetValue("QuestionID", question_id);
      answer.SetValue("Correct", Variant::boolean(k == intCorrectAnswer));
      answer.Update();
      ids.at({k}) = Variant::i4(automation::to_i4(answer.Value("ID")));
    }
    tx.commit();
    return Variant::array(std::move(ids));
  });
}

bool Database::DeleteQuestion(const std::string& strQuestionFile,
                              const std::string& strTestFolderName, const std::string& strWeb) {
  const FailureText failure{FailureText::detailed, "Unexpected error in DeleteQuestion. "};
  return run_member(failure, false, [&](data::Connection& conn) -> bool {
    // Only the question rows go: their answers and users' stored answers stay behind.
    conn.Execute(std::string("DELETE FROM Questions") + matching_questions,
                 question_identity(strQuestionFile, strTestFolderName, strWeb));
    return true;
  });
}

bool Database::UpdateQuestionFileName(const std::string& strQuestionFile,
                                      const std::string& strTestFolderName,
                                      const std::string& strWeb) {
  const FailureText failure{FailureText::detailed, "Unexpected error in UpdateQuestionFileName. "};
  return run_member(failure, false, [&](data::Connection& conn) -> bool {
    std::vector<Variant> params{Variant::text(deleted_marker)};
    for (Variant& v : question_identity(strQuestionFile, strTestFolderName, strWeb))
      params.push_back(std::move(v));
    conn.Execute(std::string("UPDATE Questions SET FileName = ?") + matching_questions, params);
    return true;
  });
}

}  // namespace kelvo::server
