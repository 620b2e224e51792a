// Users and test assignments: listing and adding users, their assigned tests, assigning and
// resetting tests by ID lists.
#include <algorithm>
#include <unordered_set>

#include "platform/automation/ascii.h"
#include "platform/automation/convert.h"
#include "platform/data/session.h"
#include "server/database.h"
#include "server/id_list.h"
#include "server/passwords.h"
#include "server/result_arrays.h"

namespace kelvo::server {

namespace {

// A refusal by a unique key, known by the engine's code whatever language its message is in.
bool is_duplicate_refusal(const data::ProviderError& e) { return e.kind() == data::FailureKind::Duplicate; }

// IDs once each, in first-seen order: a repeated ID changes nothing in a set condition.
std::vector<std::int32_t> distinct(const std::vector<std::int32_t>& ids) {
  std::vector<std::int32_t> out;
  std::unordered_set<std::int32_t> seen;
  for (std::int32_t id : ids)
    if (seen.insert(id).second) out.push_back(id);
  return out;
}

// Runs "<head> UserID IN (...) AND TestID IN (...)" over every slice of both lists, so no
// statement carries more bound parameters than any engine accepts.
void for_each_pair_slice(data::Connection& conn, const std::string& head,
                         const std::vector<std::int32_t>& test_ids,
                         const std::vector<std::int32_t>& user_ids) {
  constexpr std::size_t slice = 400;
  auto marks = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
    return s;
  };
  for (std::size_t t = 0; t < test_ids.size(); t += slice) {
    std::size_t tn = std::min(slice, test_ids.size() - t);
    for (std::size_t u = 0; u < user_ids.size(); u += slice) {
      std::size_t un = std::min(slice, user_ids.size() - u);
      std::vector<Variant> params;
      params.reserve(tn + un);
      for (std::size_t i = 0; i < un; ++i) params.push_back(Variant::i4(user_ids[u + i]));
      for (std::size_t i = 0; i < tn; ++i) params.push_back(Variant::i4(test_ids[t + i]));
      conn.Execute(head + " UserID IN (" + marks(un) + ") AND TestID IN (" + marks(tn) + ")", params);
    }
  }
}

// The most distinct (test, user) pairs one AssignTestsToUsers call writes. The call holds the
// database's write lock while it inserts, and every other writer waits for it: 100,000 pairs
// (20 tests for a school of 5,000 users) is one short set insert, while the lists' own bound
// (about 6,800 distinct IDs each) would allow some 46 million pairs and a lock held for minutes.
constexpr std::size_t max_assign_pairs = 100000;

void require_assignable(std::size_t tests, std::size_t users) {
  if (tests > max_assign_pairs / users)
    throw automation::ComError(automation::hr::overflow,
                               "The lists name " + std::to_string(tests) + " tests and " + std::to_string(users) +
                                   " users; one call assigns at most " + std::to_string(max_assign_pairs) +
                                   " pairs.");
}

// One INSERT of every (user, test) pair, test by test and for a test user by user, skipping
// pairs the key already holds. The lists arrive as numbered VALUES rows so the order is kept.
std::string assign_pairs_sql(const std::vector<std::int32_t>& test_ids, const std::vector<std::int32_t>& user_ids,
                             std::vector<Variant>& params) {
  auto rows = [&params](const std::vector<std::int32_t>& ids) {
    std::string s;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      s += (i ? ", (" : "(") + std::to_string(i) + ", ?)";
      params.push_back(Variant::i4(ids[i]));
    }
    return s;
  };
  std::string sql = "WITH t(ord, id) AS (VALUES " + rows(test_ids) + "), u(ord, id) AS (VALUES ";
  sql += rows(user_ids);
  // "WHERE true" keeps SQLite from reading ON CONFLICT as the join's ON.
  return sql + ") INSERT INTO UserTest (UserID, TestID) SELECT u.id, t.id FROM t CROSS JOIN u WHERE true"
               " ORDER BY t.ord, u.ord ON CONFLICT (UserID, TestID) DO NOTHING";
}

}  // namespace

Variant Database::GetUsers(const std::string& strWeb) {
  const FailureText failure{FailureText::fixed, "Unexpected error in GetUsers."};
  return run_member(failure, [&] { return one_row_placeholder(); }, [&](data::Connection& conn) -> Variant {
    // Columns 2 to 4 are part of the shape callers index into; they stay Empty.
    static data::RowCountHint hint;
    automation::SafeArray rows = list_rows(conn, "SELECT ID, Login FROM Users WHERE Web = ? ORDER BY Login",
                                           {Variant::text(strWeb)}, {"ID", "Login", "", "", ""}, &hint);
    if (rows.bound(0).count == 0) {
      m_strErrorMessage = "No Users found in Database";
      return one_row_placeholder();
    }
    return Variant::array(std::move(rows));
  });
}

std::string Database::AddUser(const std::string& strUserName, const std::string& strPassword,
                              const std::string& strWeb) {
  const FailureText failure{FailureText::brief, "Unexpected error in AddUser.  "};
  return run_member(failure, "False", [&](data::Connection& conn) -> std::string {
    {
      data::Recordset existing;
      existing.Open("SELECT ID FROM Users WHERE Login = ? AND Web = ?", conn, data::CursorType::Keyset,
                    data::LockType::Optimistic, {Variant::text(strUserName), Variant::text(strWeb)});
      if (!(existing.Bof() && existing.Eof())) return "Duplicate";
    }
    data::Recordset rs;
    rs.Open("SELECT * FROM Users WHERE ID = 0", conn, data::CursorType::Keyset, data::LockType::Optimistic);
    rs.AddNew();
    rs.SetValue("Login", Variant::text(strUserName));
    rs.SetValue("Password", Variant::text(hash_password(strPassword)));
    rs.SetValue("Web", Variant::text(strWeb));
    try {
      rs.Update();
    } catch (const data::ProviderError& e) {
      // Another caller added the same login in this web since the check: the unique key on
      // (Web, Login) refused the row, which is the same outcome as the check.
      if (!is_duplicate_refusal(e)) throw;
      rs.CancelUpdate();
      return "Duplicate";
    }
    return "True";
  });
}

std::string Database::GetUser(std::int32_t lUserID) {
  const FailureText failure{FailureText::brief, "Unexpected error in GetUser. "};
  return run_member(failure, "", [&](data::Connection& conn) -> std::string {
    data::Recordset rs;
    rs.Open("SELECT Login FROM Users WHERE ID = ?", conn, data::CursorType::ForwardOnly, data::LockType::ReadOnly,
            {Variant::i4(lUserID)});
    if (rs.Eof()) return "";
    return automation::to_text(rs.Value("Login"));
  });
}

Variant Database::GetUserTests(std::int32_t lUserID) {
  const FailureText failure{FailureText::fixed, "Unexpected error in GetUserTests."};
  return run_member(failure, [&] { return one_row_placeholder(); }, [&](data::Connection& conn) -> Variant {
    automation::SafeArray rows =
        list_rows(conn,
                  "SELECT UserTest.UserID, Tests.ID, Tests.Name, UserTest.Score, UserTest.DateTaken, "
                  "Tests.CanReTake, Tests.CanReview FROM Tests INNER JOIN UserTest ON Tests.ID = UserTest.TestID "
                  "WHERE UserTest.UserID = ?",
                  {Variant::i4(lUserID)}, {"ID", "Name", "Score", "DateTaken", "CanReTake", "CanReview"});
    if (rows.bound(0).count == 0) {
      m_strErrorMessage = "No Tests found in Database for User";
      return one_row_placeholder();
    }
    return Variant::array(std::move(rows));
  });
}

bool Database::AssignTestsToUsers(const std::string& sTestIDs, const std::string& sUserIDs) {
  const FailureText failure{FailureText::brief, "Unexpected error in AssignTestsToUsers. "};
  return run_member_checking_first(failure, false, [&](data::Connection& conn) -> bool {
    std::string tests = clean_id_list(sTestIDs), users = clean_id_list(sUserIDs);
    if (tests.empty() || users.empty()) return true;
    // Both lists are parsed and bounded before the database is opened: an invalid entry or
    // too many pairs writes nothing. A repeated ID adds no pair, so each is kept once.
    std::vector<std::int32_t> test_ids = distinct(parse_id_list(tests));
    std::vector<std::int32_t> user_ids = distinct(parse_id_list(users));
    require_assignable(test_ids.size(), user_ids.size());
    open(conn);
    // One statement in one unit of work: a failure leaves no pair of this call written, and
    // the write lock is held for one set insert. A pair assigned already is skipped by the key.
    data::Transaction tx(conn);
    std::vector<Variant> params;
    conn.Execute(assign_pairs_sql(test_ids, user_ids, params), params);
    tx.commit();
    return true;
  });
}

bool Database::ResetTestsForUsers(const std::string& sTestIDs, const std::string& sUserIDs) {
  const FailureText failure{FailureText::detailed_no_crlf, "Unexpected error in ResetTestsForUsers. "};
  return run_member_checking_first(failure, false, [&](data::Connection& conn) -> bool {
    std::string tests = clean_id_list(sTestIDs), users = clean_id_list(sUserIDs);
    if (tests.empty() || users.empty()) return true;
    std::vector<std::int32_t> test_ids = distinct(parse_id_list(tests));
    std::vector<std::int32_t> user_ids = distinct(parse_id_list(users));
    open(conn);
    // The reset scores and the deleted answers stand or fall together.
    data::Transaction tx(conn);
    for_each_pair_slice(conn, "UPDATE UserTest SET Score = 0, DateTaken = NULL WHERE", test_ids, user_ids);
    for_each_pair_slice(conn, "DELETE FROM UserQuestion WHERE", test_ids, user_ids);
    tx.commit();
    return true;
  });
}

}  // namespace kelvo::server
