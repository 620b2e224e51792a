// Test administration: adding, changing, listing, locating and deleting tests.
#include "platform/automation/convert.h"
#include "server/database.h"
#include "server/result_arrays.h"

namespace kelvo::server {

namespace {

using data::CursorType;
using data::LockType;

// Writes the settings AddTest and UpdateTest share, in the order the test list shows them.
void set_test_fields(data::Recordset& rs, const std::string& name, bool can_review, bool can_retake,
                     const std::string& folder, std::int16_t subset, bool random) {
  rs.SetValue("Name", Variant::text(name));
  rs.SetValue("CanReview", Variant::boolean(can_review));
  rs.SetValue("CanReTake", Variant::boolean(can_retake));
  rs.SetValue("FolderName", Variant::text(folder));
  rs.SetValue("QuestionSubsetCount", Variant::i2(subset));
  rs.SetValue("RandomOrder", Variant::boolean(random));
}

}  // namespace

std::int32_t Database::AddTest(const std::string& strTestName, bool blnCanReview, bool blnCanRetake,
                               std::string& strFolderName, std::int16_t intQuestionSubset,
                               bool blnRandom, const std::string& strWeb) {
  data::Connection conn;
  try {
    open(conn);
    data::Recordset rs;
    rs.Open("SELECT * FROM Tests WHERE ID = 0", conn, CursorType::Keyset, LockType::Optimistic);
    rs.AddNew();
    set_test_fields(rs, strTestName, blnCanReview, blnCanRetake, strFolderName, intQuestionSubset,
                    blnRandom);
    rs.SetValue("Web", Variant::text(strWeb));
    rs.Update();
    return automation::to_i4(rs.Value("ID"));
  } catch (...) {
    fail_detailed("Unexpected error in AddTest. ", std::current_exception(), conn);
    return 0;
  }
}

bool Database::UpdateTest(std::int32_t lTestID, const std::string& strTestName, bool blnCanReview,
                          bool blnCanRetake, std::string& strFolderName,
                          std::int16_t intQuestionSubset, bool blnRandom) {
  data::Connection conn;
  try {
    open(conn);
    data::Recordset rs;
    rs.Open("SELECT * FROM Tests WHERE ID = ?", conn, CursorType::Keyset, LockType::Optimistic,
            {Variant::i4(lTestID)});
    if (rs.Bof() && rs.Eof()) {
      m_strErrorMessage = "Test not found in Database";
      return false;
    }
    // The test keeps its web: a test never moves between webs.
    set_test_fields(rs, strTestName, blnCanReview, blnCanRetake, strFolderName, intQuestionSubset,
                    blnRandom);
    rs.Update();
    return true;
  } catch (...) {
    fail_detailed("Unexpected error in UpdateTest. ", std::current_exception(), conn);
    return false;
  }
}

Variant Database::GetTests(const std::string& strWeb) {
  data::Connection conn;
  try {
    open(conn);
    data::Recordset rs;
    // ID breaks ties between equal names so the order is the same on every engine.
    rs.Open("SELECT ID, Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder FROM Tests "
            "WHERE Web = ? ORDER BY Name, ID",
            conn, CursorType::Static, LockType::ReadOnly, {Variant::text(strWeb)});
    if (rs.Bof() && rs.Eof()) {
      m_strErrorMessage = "No Tests found in Database";
      return one_row_placeholder();
    }
    return copy_rows(rs, {"ID", "Name", "CanReview", "CanReTake", "FolderName",
                          "QuestionSubsetCount", "RandomOrder"});
  } catch (...) {
    fail_fixed("Unexpected error in GetTests.");
    return one_row_placeholder();
  }
}

std::string Database::GetTestFolderName(std::int32_t lTestID) {
  data::Connection conn;
  try {
    open(conn);
    data::Recordset rs;
    rs.Open("SELECT FolderName FROM Tests WHERE ID = ?", conn, CursorType::Keyset, LockType::Optimistic,
            {Variant::i4(lTestID)});
    if (rs.Bof() && rs.Eof()) {
      m_strErrorMessage = "No Tests found in Database";
      return "";
    }
    // A Null folder does not convert to text and ends in the failure text.
    return automation::to_text(rs.Value("FolderName"));
  } catch (...) {
    fail_fixed("Unexpected error in GetTestFolderName.");
    return "";
  }
}

bool Database::DeleteTest(std::int32_t lTestID) {
  data::Connection conn;
  try {
    open(conn);
    // Only the Tests row goes: questions, answers and results stay behind on purpose.
    conn.Execute("DELETE FROM Tests WHERE ID = ?", {Variant::i4(lTestID)});
    return true;
  } catch (...) {
    fail_detailed("Unexpected error in DeleteTest. ", std::current_exception(), conn);
    return false;
  }
}

}  // namespace kelvo::server
