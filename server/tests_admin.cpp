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
  // These calls only fill the row the caller has made current, by AddNew or by a query that found
  // it; nothing is stored until the caller's Update. Web is not among them, so a caller that adds
  // a test must set it itself.
  rs.SetValue("Name", Variant::text(name));
  rs.SetValue("CanReview", Variant::boolean(can_review));
  rs.SetValue("CanReTake", Variant::boolean(can_retake));
  rs.SetValue("FolderName", Variant::text(folder));
  rs.SetValue("QuestionSubsetCount", Variant::i2(subset));
  rs.SetValue("RandomOrder", Variant::boolean(random));
}

}  // namespace

// Returns the new test's ID, or 0 on failure. The folder name is taken by non-const reference but
// is only read, and it is stored as given, blanks included.
std::int32_t Database::AddTest(const std::string& strTestName, bool blnCanReview, bool blnCanRetake,
                               std::string& strFolderName, std::int16_t intQuestionSubset,
                               bool blnRandom, const std::string& strWeb) {
  const FailureText failure{FailureText::detailed, "Unexpected error in AddTest. "};
  return run_member(failure, 0, [&](data::Connection& conn) -> std::int32_t {
    data::Recordset rs;
    // The condition is there to match no row: the set only supplies the columns of Tests and takes
    // the new row.
    rs.Open("SELECT * FROM Tests WHERE ID = 0", conn, CursorType::Keyset, LockType::Optimistic);
    rs.AddNew();
    set_test_fields(rs, strTestName, blnCanReview, blnCanRetake, strFolderName, intQuestionSubset,
                    blnRandom);
    // GetTests filters on this value, and AddQuestion finds a test by folder and web together, so
    // it has to be in the row before Update stores it.
    rs.SetValue("Web", Variant::text(strWeb));
    rs.Update();
    // No ID is set here, so it can only be read back once Update has stored the row.
    return automation::to_i4(rs.Value("ID"));
  });
}

// False means either that no test has this ID or that the call failed; the error message tells
// which.
bool Database::UpdateTest(std::int32_t lTestID, const std::string& strTestName, bool blnCanReview,
                          bool blnCanRetake, std::string& strFolderName,
                          std::int16_t intQuestionSubset, bool blnRandom) {
  const FailureText failure{FailureText::detailed, "Unexpected error in UpdateTest. "};
  return run_member(failure, false, [&](data::Connection& conn) -> bool {
    data::Recordset rs;
    rs.Open("SELECT * FROM Tests WHERE ID = ?", conn, CursorType::Keyset, LockType::Optimistic,
            {Variant::i4(lTestID)});
    // Both flags are true together only for an empty set. Without this check the field writes
    // below would have no current row to go to.
    if (rs.Bof() && rs.Eof()) {
      m_strErrorMessage = "Test not found in Database";
      return false;
    }
    // The test keeps its web: a test never moves between webs.
    set_test_fields(rs, strTestName, blnCanReview, blnCanRetake, strFolderName, intQuestionSubset,
                    blnRandom);
    rs.Update();
    return true;
  });
}

Variant Database::GetTests(const std::string& strWeb) {
  const FailureText failure{FailureText::fixed, "Unexpected error in GetTests."};
  return run_member(failure, [&] { return one_row_placeholder(); }, [&](data::Connection& conn) -> Variant {
    // ID breaks ties between equal names so the order is the same on every engine.
    static data::RowCountHint hint;
    // The result's columns follow the list of names, so ID is column 0 and RandomOrder column 6; a
    // name inserted in the middle shifts the positions callers read. The hint is static, so calls
    // for every web share the one.
    automation::SafeArray rows =
        list_rows(conn,
                  "SELECT ID, Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder FROM Tests "
                  "WHERE Web = ? ORDER BY Name, ID",
                  {Variant::text(strWeb)},
                  {"ID", "Name", "CanReview", "CanReTake", "FolderName", "QuestionSubsetCount", "RandomOrder"},
                  &hint);
    // Dimension 0 counts the rows. An empty list is swapped for the placeholder, which has two
    // columns instead of seven, so a caller has to check the error message before reading column 2
    // or beyond.
    if (rows.bound(0).count == 0) {
      m_strErrorMessage = "No Tests found in Database";
      return one_row_placeholder();
    }
    return Variant::array(std::move(rows));
  });
}

// An empty result has three sources: no such test, a failure, or a folder name stored as empty
// text. Only the first two leave an error message.
std::string Database::GetTestFolderName(std::int32_t lTestID) {
  const FailureText failure{FailureText::fixed, "Unexpected error in GetTestFolderName."};
  return run_member(failure, "", [&](data::Connection& conn) -> std::string {
    data::Recordset rs;
    rs.Open("SELECT FolderName FROM Tests WHERE ID = ?", conn, CursorType::Keyset, LockType::Optimistic,
            {Variant::i4(lTestID)});
    if (rs.Bof() && rs.Eof()) {
      m_strErrorMessage = "No Tests found in Database";
      return "";
    }
    // A Null folder does not convert to text and ends in the failure text.
    return automation::to_text(rs.Value("FolderName"));
  });
}

// DeleteQuestion and UpdateQuestionFileName reach questions through the Tests row, by folder and
// web. Once that row is gone they no longer match its questions, so questions that should go too
// must be deleted before the test.
bool Database::DeleteTest(std::int32_t lTestID) {
  const FailureText failure{FailureText::detailed, "Unexpected error in DeleteTest. "};
  return run_member(failure, false, [&](data::Connection& conn) -> bool {
    // Only the Tests row goes: questions, answers and results stay behind on purpose.
    conn.Execute("DELETE FROM Tests WHERE ID = ?", {Variant::i4(lTestID)});
    // The number of deleted rows is not looked at, so an ID that matches no test also returns
    // true.
    return true;
  });
}

}  // namespace kelvo::server
