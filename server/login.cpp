// Login and eligibility: checking a user's login for a web and a test.
#include "platform/automation/convert.h"
#include "server/database.h"
#include "server/passwords.h"
#include "server/result_arrays.h"

namespace kelvo::server {

namespace {

using automation::ComError;
namespace hr = automation::hr;

const char* const no_match_message =
    "Logon ID and/or password did not match our list.<P>It is possible that you are not set up as a "
    "user of this particular web.  Please check the URL that you entered and try again.";

// The test ID a caller passed: a whole number, or text holding one. An empty value would
// become test 0 under the plain conversion, a fraction would be rounded to some other test, and
// the text "True" or "False" would read as -1 or 0, so all three are refused as a type mismatch.
std::int32_t test_id_of(const Variant& vTestID) {
  if (vTestID.is_empty()) throw ComError(hr::type_mismatch, "Type mismatch");
  if (vTestID.type() == automation::VarType::BStr && !automation::holds_number_text(vTestID.as_text()))
    throw ComError(hr::type_mismatch, "Type mismatch");
  std::int32_t id = automation::to_i4(vTestID);
  if (automation::to_r8(vTestID) != id) throw ComError(hr::type_mismatch, "Type mismatch");
  return id;
}

}  // namespace

std::int32_t Database::ValidateUser(const std::string& sUserID, const std::string& sPassword,
                                    const std::string& strWeb, const Variant& vTestID) {
  const FailureText failure{FailureText::brief, "Unexpected error in ValidateUser.  "};
  return run_member(failure, 0, [&](data::Connection& conn) -> std::int32_t {
    std::int32_t user_id = 0;
    bool hash_checked = false;
    {
      // (Web, Login) is unique in the quiz schema; a database written by another tool may
      // hold the login twice, and then the first row whose password matches wins.
      const automation::SafeArray logins =
          list_rows(conn, "SELECT ID, Password FROM Users WHERE Login = ? AND Web = ?",
                    {Variant::text(sUserID), Variant::text(strWeb)}, {"ID", "Password"});
      const std::vector<Variant>& cells = logins.elements();
      for (std::size_t r = 0; r < cells.size(); r += 2) {
        const Variant& stored = cells[r + 1];
        // A row without a stored password matches no password at all.
        if (stored.is_null()) continue;
        const std::string stored_text = automation::to_text(stored);
        hash_checked = hash_checked || is_password_hash(stored_text);
        if (password_matches(stored_text, sPassword)) {
          user_id = automation::to_i4(cells[r]);
          break;
        }
      }
    }
    // Every login costs one hash check, so the time of the answer tells nothing of which
    // logins exist.
    if (!hash_checked) check_against_stand_in(sPassword);
    if (user_id == 0) {
      m_strErrorMessage = no_match_message;
      return 0;
    }
    if (vTestID.is_missing()) return user_id;

    std::int32_t test_id = test_id_of(vTestID);
    const automation::SafeArray assigned =
        list_rows(conn, "SELECT UserID FROM UserTest WHERE UserID = ? AND TestID = ?",
                  {Variant::i4(user_id), Variant::i4(test_id)}, {"UserID"});
    if (assigned.bound(0).count == 0) {
      m_strErrorMessage = "You tried to logon to take Test ID number " + std::to_string(test_id) +
                          ".  You are not registered to take this test.  Please contact your system administrator.";
      return 0;
    }
    return user_id;
  });
}

bool Database::HasUserTakenTest(std::int32_t lUserID, std::int32_t lTestID) {
  const FailureText failure{FailureText::brief, "Unexpected error in HasUserTakenTest.  "};
  return run_member(failure, false, [&](data::Connection& conn) -> bool {
    data::Recordset rs;
    rs.Open("SELECT UserTest.UserID, Tests.ID, Tests.Name, UserTest.Score, UserTest.DateTaken, Tests.CanReTake "
            "FROM Tests INNER JOIN UserTest ON Tests.ID = UserTest.TestID WHERE UserTest.UserID = ? AND Tests.ID = ?",
            conn, data::CursorType::Keyset, data::LockType::Optimistic, {Variant::i4(lUserID), Variant::i4(lTestID)});
    if (rs.Bof() && rs.Eof()) {
      // An unassigned test reads as taken, so the page keeps the user out.
      m_strErrorMessage = "User is not assigned to TestID " + std::to_string(lTestID);
      return true;
    }
    return !rs.Value("DateTaken").is_null();
  });
}

bool Database::CanRetakeTest(std::int32_t lTestID) {
  const FailureText failure{FailureText::brief, "Unexpected error in CanRetakeTest.  "};
  return run_member(failure, false, [&](data::Connection& conn) -> bool {
    data::Recordset rs;
    rs.Open("SELECT CanReTake FROM Tests WHERE ID = ?", conn, data::CursorType::ForwardOnly, data::LockType::ReadOnly,
            {Variant::i4(lTestID)});
    if (rs.Eof()) {
      m_strErrorMessage = "No Test found in Database for TestID: " + std::to_string(lTestID);
      return false;
    }
    return automation::to_bool(rs.Value("CanReTake"));
  });
}

}  // namespace kelvo::server
