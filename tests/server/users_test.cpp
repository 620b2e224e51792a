// Users and test assignments: GetUsers, AddUser, GetUser, GetUserTests, AssignTestsToUsers,
// ResetTestsForUsers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/automation/convert.h"
#include "tests/server/fixture.h"

namespace kelvo::test {
namespace {

using automation::OleDate;
using automation::SafeArray;
using automation::to_i4;
using automation::VarType;
using Pair = std::pair<std::int32_t, std::int32_t>;  // (UserID, TestID)

// A backward search that starts at position 0 can match only there, so this tests the beginning
// without scanning the rest of the text.
bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// Throws instead of asserting because fatal gtest assertions work only in functions that return
// void; the exception fails the calling test. The array is returned by value since the callers
// mostly pass a temporary Variant.
SafeArray grid(const Variant& v) {
  const SafeArray* a = v.as_array();
  if (!a || a->dims() != 2) throw std::runtime_error("not a two-dimensional array");
  return *a;
}

// Checks the array that stands for "no rows" and for a failure alike, so callers also check the
// message. The bounds are asserted first because the cells are read by position. A failed ASSERT
// here leaves only this helper, and the calling test goes on.
void expect_placeholder(const Variant& v) {
  const SafeArray a = grid(v);
  ASSERT_EQ(a.bound(0), (automation::ArrayBound{0, 1}));
  ASSERT_EQ(a.bound(1), (automation::ArrayBound{0, 2}));
  EXPECT_EQ(a.at({0, 0}), Variant::i2(0));
  EXPECT_EQ(a.at({0, 1}), Variant::text(""));
}

// Writes the row by SQL so that the user tests do not depend on AddTest. The name doubles as the
// folder. The highest ID is that of the new row only as long as nothing else inserts tests at the
// same time.
std::int32_t add_test_row(QuizDatabase& q, const std::string& name, bool can_review, bool can_retake) {
  q.exec("INSERT INTO Tests (Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder, Web) "
         "VALUES (?, ?, ?, ?, ?, ?, ?)",
         {Variant::text(name), Variant::boolean(can_review), Variant::boolean(can_retake), Variant::text(name),
          Variant::i2(0), Variant::boolean(false), Variant::text("web1")});
  return to_i4(q.scalar("SELECT MAX(ID) FROM Tests"));
}

// Stores the password exactly as given, whereas AddUser stores a hash. ValidateUser accepts such a
// row too, which the decoy login at the end of this file relies on. As with tests, the highest ID
// is taken to be the new row's.
std::int32_t add_user_row(QuizDatabase& q, const std::string& login, const std::string& password,
                          const std::string& web) {
  q.exec("INSERT INTO Users (Login, Password, Web) VALUES (?, ?, ?)",
         {Variant::text(login), Variant::text(password), Variant::text(web)});
  return to_i4(q.scalar("SELECT MAX(ID) FROM Users"));
}

// A null date stands for a test not yet taken. The IDs need not belong to stored users or tests,
// so many cases below simply make them up.
void assign_row(QuizDatabase& q, std::int32_t user, std::int32_t test, std::int16_t score, const Variant& date) {
  q.exec("INSERT INTO UserTest (UserID, TestID, Score, DateTaken) VALUES (?, ?, ?, ?)",
         {Variant::i4(user), Variant::i4(test), Variant::i2(score), date});
}

// The fraction .5 is noon, and it is exact in binary, so the value can be compared for equality
// after a trip through the database.
const Variant taken = Variant::date(OleDate{46000.5});  // a submission date

// The engine's physical row order, which is the order rows were written in.
std::string insertion_order(Engine engine) { return engine == Engine::SQLite ? "rowid" : "ctid"; }

// A BEFORE row trigger on table for event, whose body runs `action` when `condition` holds;
// action is an INSERT (SQLite and PostgreSQL alike) or "refuse:<text>", which fails the
// statement with that text. Stages races and refusals the members must survive.
void add_trigger(QuizDatabase& q, const std::string& table, const std::string& event,
                 const std::string& condition, const std::string& action) {
  // The condition, action and refusal text are pasted into the SQL as they are, so a refusal text
  // must not contain a single quote. The trigger is named after the table alone, which allows one
  // staged trigger per table.
  const std::string refuse = "refuse:";
  bool refusal = action.starts_with(refuse);
  std::string text = refusal ? action.substr(refuse.size()) : "";
  if (q.engine() == Engine::SQLite) {
    // SQLite takes the condition as a WHEN clause and the body in place. RAISE(ABORT) fails the
    // statement that set off the trigger and passes the text on as its error.
    q.exec("CREATE TRIGGER " + table + "_staged BEFORE " + event + " ON " + table + " WHEN " + condition +
           " BEGIN " + (refusal ? "SELECT RAISE(ABORT, '" + text + "')" : action) + "; END");
  } else {
    // PostgreSQL wants the body in a function. The condition becomes an IF inside it because a
    // trigger's WHEN clause there may not hold a subquery, and the AddUser race needs NOT EXISTS.
    // The function must return a row for the statement to go ahead: a BEFORE trigger that returns
    // NULL skips the row, and on DELETE only OLD is set.
    q.exec("CREATE FUNCTION " + table + "_staged() RETURNS trigger LANGUAGE plpgsql AS $body$ BEGIN IF " +
           condition + " THEN " + (refusal ? "RAISE EXCEPTION '" + text + "'" : action) + "; END IF; " +
           (event == "DELETE" ? "RETURN OLD" : "RETURN NEW") + "; END $body$");
    q.exec("CREATE TRIGGER " + table + "_staged BEFORE " + event + " ON " + table +
           " FOR EACH ROW EXECUTE FUNCTION " + table + "_staged()");
  }
}

// ---------------------------------------------------------------------------------------
// GetUsers

class GetUsers : public ServerTest {};

TEST_P(GetUsers, ListsTheWebsUsersByLoginInFiveColumns) {
  // The users are added out of login order, and there is a bob in each web. Neither a list in
  // insertion order nor one that ignores the web would match the expected rows.
  std::int32_t carol = add_user_row(quiz(), "carol", "x", "web1");
  std::int32_t alice = add_user_row(quiz(), "alice", "x", "web1");
  add_user_row(quiz(), "bob", "x", "web2");
  std::int32_t bob = add_user_row(quiz(), "bob", "x", "web1");
  const SafeArray a = grid(db().GetUsers("web1"));
  ASSERT_EQ(a.bound(0), (automation::ArrayBound{0, 3}));
  ASSERT_EQ(a.bound(1), (automation::ArrayBound{0, 5}));
  const std::int32_t ids[] = {alice, bob, carol};
  const char* logins[] = {"alice", "bob", "carol"};
  for (std::int32_t r = 0; r < 3; ++r) {
    EXPECT_EQ(a.at({r, 0}), Variant::i4(ids[r]));
    EXPECT_EQ(a.at({r, 1}), Variant::text(logins[r]));
    // The last three columns carry no data for any user; they come back as Empty, which is a
    // different Variant type from Null.
    for (std::int32_t c = 2; c < 5; ++c) EXPECT_TRUE(a.at({r, c}).is_empty()) << r << "," << c;
  }
  EXPECT_EQ(db().ErrorMessage(), "");
}

TEST_P(GetUsers, NoUsersGivesThePlaceholder) {
  // A user exists, but in another web, so the list for web1 is empty although the table is not.
  add_user_row(quiz(), "alice", "x", "web2");
  expect_placeholder(db().GetUsers("web1"));
  EXPECT_EQ(db().ErrorMessage(), "No Users found in Database");
}

// Covers both forms a stored password can take: alice's is hashed by AddUser and bob's is plain
// text. Every cell is searched, so a password that turned up in an unexpected column would be
// caught as well.
TEST_P(GetUsers, PasswordsNeverLeaveTheDatabase) {
  db().AddUser("alice", "Sekr1tPw", "web1");
  add_user_row(quiz(), "bob", "Plain1Pw", "web1");
  const SafeArray a = grid(db().GetUsers("web1"));
  for (const Variant& v : a.elements()) {
    if (v.type() != VarType::BStr) continue;
    EXPECT_EQ(v.as_text().find("Sekr1tPw"), std::string::npos);
    EXPECT_EQ(v.as_text().find("Plain1Pw"), std::string::npos);
    EXPECT_EQ(v.as_text().find("$argon2"), std::string::npos);
  }
}

TEST_P(GetUsers, MoreThan32767UsersFails) {
  // The recursion counts from 1 to 32768, one past the limit of 32767 rows. The call must then
  // fail as a whole instead of returning a shortened list.
  quiz().exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 32768) "
              "INSERT INTO Users (Login, Password, Web) SELECT 'u' || i, 'x', 'big' FROM n");
  expect_placeholder(db().GetUsers("big"));
  EXPECT_EQ(db().ErrorMessage(), "Unexpected error in GetUsers.");
}

TEST_P(GetUsers, FailureGivesThePlaceholderAndTheFixedText) {
  quiz().exec("DROP TABLE Users");
  expect_placeholder(db().GetUsers("web1"));
  EXPECT_EQ(db().ErrorMessage(), "Unexpected error in GetUsers.");
}

KELVO_ON_EVERY_ENGINE(GetUsers);

// ---------------------------------------------------------------------------------------
// AddUser

class AddUser : public ServerTest {};

TEST_P(AddUser, AddsOncePerWeb) {
  EXPECT_EQ(db().AddUser("alice", "pw1", "web1"), "True");
  EXPECT_EQ(db().AddUser("alice", "pw2", "web2"), "True");  // same login, another web
  // The stored password is remembered so that the comparison after the refused call can show that
  // a duplicate does not overwrite it with "pw4".
  std::string before = quiz().scalar("SELECT Password FROM Users WHERE Login = 'alice' AND Web = 'web1'").as_text();
  EXPECT_EQ(db().AddUser("alice", "pw4", "web1"), "Duplicate");
  EXPECT_EQ(quiz().count("Users"), 2);
  EXPECT_EQ(quiz().scalar("SELECT Password FROM Users WHERE Login = 'alice' AND Web = 'web1'").as_text(), before);
  // A duplicate is an ordinary outcome reported by the return value, so it leaves no error text.
  EXPECT_EQ(db().ErrorMessage(), "");
}

// Blanks around a login belong to it and are not trimmed, and an empty login, password or web is
// accepted like any other value.
TEST_P(AddUser, StoresLoginAndWebUnchangedAndAcceptsEmptyValues) {
  EXPECT_EQ(db().AddUser("  padded  ", "", ""), "True");
  EXPECT_EQ(db().AddUser("", "pw", "web1"), "True");
  EXPECT_EQ(quiz().count("Users"), 2);
  EXPECT_EQ(to_i4(quiz().scalar("SELECT COUNT(*) FROM Users WHERE Login = '  padded  ' AND Web = ''")), 1);
  EXPECT_EQ(to_i4(quiz().scalar("SELECT COUNT(*) FROM Users WHERE Login = '' AND Web = 'web1'")), 1);
}

TEST_P(AddUser, StoresASaltedHashNeverThePassword) {
  ASSERT_EQ(db().AddUser("alice", "same password", "web1"), "True");
  ASSERT_EQ(db().AddUser("bob", "same password", "web1"), "True");
  auto rows = quiz().rows("SELECT Password FROM Users ORDER BY Login");
  ASSERT_EQ(rows.size(), 2u);
  std::string a = rows[0][0].as_text(), b = rows[1][0].as_text();
  EXPECT_TRUE(starts_with(a, "$argon2id$")) << a;
  EXPECT_TRUE(starts_with(b, "$argon2id$")) << b;
  // Both users have the same password, yet the stored texts differ because each hash has its own
  // salt. Equal passwords therefore cannot be recognised by comparing rows.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find("same password"), std::string::npos);
  EXPECT_EQ(a.find("password"), std::string::npos);
}

// The condition on 'other' keeps the trigger from acting on the row it inserts itself; that row is
// not stored yet when the trigger looks, so NOT EXISTS alone would not stop it.
TEST_P(AddUser, RefusalByTheKeyAfterTheCheckIsDuplicate) {
  // Stands for another caller adding the same login between AddUser's check and its insert:
  // the trigger writes the row first, so the unique key on (Web, Login) refuses AddUser's.
  add_trigger(quiz(), "Users", "INSERT",
              "NEW.Password <> 'other' AND "
              "NOT EXISTS (SELECT 1 FROM Users WHERE Web = NEW.Web AND Login = NEW.Login)",
              "INSERT INTO Users (Login, Password, Web) VALUES (NEW.Login, 'other', NEW.Web)");
  // No alice was stored when AddUser made its check, so this "Duplicate" can come only from
  // recognising the key's refusal of the insert.
  EXPECT_EQ(db().AddUser("alice", "pw", "web1"), "Duplicate");
  EXPECT_EQ(db().ErrorMessage(), "");
}

TEST_P(AddUser, ARefusalThatOnlySaysDuplicateIsAFailure) {
  // Not a key's refusal: a rule of the site's own, whose message happens to use the word.
  add_trigger(quiz(), "Users", "INSERT", "NEW.Login = 'alice'", "refuse:duplicate sign-ups are closed today");
  // The word "duplicate" in an error text must not decide the outcome. Only a refusal by the
  // unique key counts as a duplicate; a refusal by a trigger is a failure, and its text is passed
  // on.
  EXPECT_EQ(db().AddUser("alice", "pw", "web1"), "False");
  const std::string m = db().ErrorMessage();
  EXPECT_TRUE(starts_with(m, "Unexpected error in AddUser.  ")) << m;
  EXPECT_NE(m.find("duplicate sign-ups are closed today"), std::string::npos) << m;
  EXPECT_EQ(quiz().count("Users"), 0);
}

TEST_P(AddUser, TwoSimultaneousCallsCreateTheLoginOnce) {
  // Hashing takes long enough that both calls usually pass the check before either inserts.
  std::string results[2];
  {
    // Each thread has its own Database and writes its own element of results, so no lock is
    // needed. Both are joined before anything is read.
    auto first = quiz().make_database(), second = quiz().make_database();
    std::thread a([&] { results[0] = first->AddUser("alice", "pw-a", "web1"); });
    std::thread b([&] { results[1] = second->AddUser("alice", "pw-b", "web1"); });
    a.join();
    b.join();
    // The two texts are joined so that one comparison shows both to be empty: losing the race is
    // not an error.
    EXPECT_EQ(first->ErrorMessage() + second->ErrorMessage(), "");
  }
  std::vector<std::string> got{results[0], results[1]};
  // Either thread may win, so the results are sorted before the comparison, which puts "Duplicate"
  // ahead of "True".
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Duplicate", "True"}));
  EXPECT_EQ(quiz().count("Users"), 1);
}

TEST_P(AddUser, FailureGivesFalseAndTheBriefTextWithoutThePassword) {
  quiz().exec("DROP TABLE Users");
  EXPECT_EQ(db().AddUser("alice", "Sekr1tPw", "web1"), "False");
  std::string m = db().ErrorMessage();
  EXPECT_TRUE(starts_with(m, "Unexpected error in AddUser.  ")) << m;
  // Something must follow the prefix, since the brief text includes the error's description.
  EXPECT_GT(m.size(), std::string("Unexpected error in AddUser.  ").size());
  EXPECT_EQ(m.find("Sekr1tPw"), std::string::npos) << m;
  // The brief text has no line break, unlike the detailed one of ResetTestsForUsers, which ends
  // with a connection string line.
  EXPECT_EQ(m.find("\r\n"), std::string::npos) << m;
}

KELVO_ON_EVERY_ENGINE(AddUser);

// ---------------------------------------------------------------------------------------
// GetUser

class GetUser : public ServerTest {};

TEST_P(GetUser, ReturnsTheLoginOrEmpty) {
  add_user_row(quiz(), "alice", "x", "web1");
  std::int32_t bob = add_user_row(quiz(), "bob's", "x", "web2");
  EXPECT_EQ(db().GetUser(bob), "bob's");
  // bob has the highest ID in the table, so 100 more names nobody.
  EXPECT_EQ(db().GetUser(bob + 100), "");
  EXPECT_EQ(db().GetUser(0), "");
  // This is the smallest 32-bit value. It is written as a subtraction because 2147483648 does not
  // fit an int, so the plain literal would have a wider type.
  EXPECT_EQ(db().GetUser(-2147483647 - 1), "");
  // Finding no user is not an error, so an empty login comes without a text.
  EXPECT_EQ(db().ErrorMessage(), "");
}

TEST_P(GetUser, FailureGivesEmptyAndTheBriefText) {
  quiz().exec("DROP TABLE Users");
  EXPECT_EQ(db().GetUser(1), "");
  EXPECT_TRUE(starts_with(db().ErrorMessage(), "Unexpected error in GetUser. ")) << db().ErrorMessage();
  // An earlier failure text stays after a later call that finds nothing.
  std::string failure = db().ErrorMessage();
  // The new, empty table lets the next call run without an error and find nothing, which separates
  // "not found" from "failed".
  quiz().exec("CREATE TABLE Users (ID INTEGER PRIMARY KEY, Login TEXT, Password TEXT, Web TEXT)");
  EXPECT_EQ(db().GetUser(1), "");
  EXPECT_EQ(db().ErrorMessage(), failure);
}

KELVO_ON_EVERY_ENGINE(GetUser);

// ---------------------------------------------------------------------------------------
// GetUserTests

class GetUserTests : public ServerTest {};

TEST_P(GetUserTests, OneRowPerAssignedTestInSixTypedColumns) {
  std::int32_t user = add_user_row(quiz(), "alice", "x", "web1");
  std::int32_t other = add_user_row(quiz(), "bob", "x", "web1");
  std::int32_t t1 = add_test_row(quiz(), "Unit 1", true, false);
  std::int32_t t2 = add_test_row(quiz(), "Unit 2", false, true);
  assign_row(quiz(), user, t1, 85, taken);
  assign_row(quiz(), user, t2, 0, Variant::null());
  // Another user's assignment of the same test must not appear; a query that matched on the test
  // alone would return it as a third row.
  assign_row(quiz(), other, t1, 40, taken);
  const SafeArray a = grid(db().GetUserTests(user));
  ASSERT_EQ(a.bound(0), (automation::ArrayBound{0, 2}));
  ASSERT_EQ(a.bound(1), (automation::ArrayBound{0, 6}));
  // No order is asked for: find each test's row.
  for (std::int32_t r = 0; r < 2; ++r) {
    // Whichever test the row belongs to, the expected values follow from it. Every value differs
    // between the two tests, so cells mixed up between the rows would fail.
    bool first = a.at({r, 0}) == Variant::i4(t1);
    EXPECT_EQ(a.at({r, 0}), Variant::i4(first ? t1 : t2));
    EXPECT_EQ(a.at({r, 1}), Variant::text(first ? "Unit 1" : "Unit 2"));
    EXPECT_EQ(a.at({r, 2}), Variant::i2(first ? 85 : 0));
    EXPECT_EQ(a.at({r, 3}), first ? taken : Variant::null());
    // Retake comes before review here, the reverse of their order in the Tests table. Each test
    // has one of them set and the other not, so a swap of the columns would be noticed.
    EXPECT_EQ(a.at({r, 4}), Variant::boolean(!first));  // CanReTake
    EXPECT_EQ(a.at({r, 5}), Variant::boolean(first));   // CanReview
  }
  EXPECT_EQ(db().ErrorMessage(), "");
}

TEST_P(GetUserTests, DeletedTestDropsOutAndNoneLeftGivesThePlaceholder) {
  std::int32_t user = add_user_row(quiz(), "alice", "x", "web1");
  std::int32_t t1 = add_test_row(quiz(), "Unit 1", true, false);
  assign_row(quiz(), user, t1, 85, taken);
  // Only the test goes; its UserTest row stays behind. The list must leave out an assignment whose
  // test no longer exists.
  quiz().exec("DELETE FROM Tests WHERE ID = " + std::to_string(t1));
  expect_placeholder(db().GetUserTests(user));
  EXPECT_EQ(db().ErrorMessage(), "No Tests found in Database for User");
}

TEST_P(GetUserTests, FailureGivesThePlaceholderAndTheFixedText) {
  quiz().exec("DROP TABLE UserTest");
  expect_placeholder(db().GetUserTests(1));
  EXPECT_EQ(db().ErrorMessage(), "Unexpected error in GetUserTests.");
}

KELVO_ON_EVERY_ENGINE(GetUserTests);

// ---------------------------------------------------------------------------------------
// AssignTestsToUsers

const char* const assign_prefix = "Unexpected error in AssignTestsToUsers. ";

// Always present before the call: user 5 already has test 9, taken with score 80.
const Pair existing{5, 9};

// The lists are kept as the raw texts a caller passes, because much of what is tested is how they
// are read. A false result goes with an empty added list, since a refused call writes nothing.
struct AssignCase {
  const char* name;
  std::string tests, users;
  bool result;
  std::vector<Pair> added;  // new rows, in the order written
};

// The case table crossed with the engines.
class AssignTable : public testing::TestWithParam<std::tuple<Engine, AssignCase>> {
 protected:
  // The parameter here is a tuple of engine and case instead of an engine alone, so the database
  // is built from its first element.
  void SetUp() override { quiz_ = std::make_unique<QuizDatabase>(std::get<0>(GetParam())); }
  std::unique_ptr<QuizDatabase> quiz_;
};

TEST_P(AssignTable, WritesEachNewPairTestByTestThenUserByUser) {
  const AssignCase& c = std::get<1>(GetParam());
  QuizDatabase& q = *quiz_;
  assign_row(q, existing.first, existing.second, 80, taken);
  auto db = q.make_database();
  EXPECT_EQ(db->AssignTestsToUsers(c.tests, c.users), c.result);
  if (c.result)
    EXPECT_EQ(db->ErrorMessage(), "");
  else
    EXPECT_TRUE(starts_with(db->ErrorMessage(), assign_prefix)) << db->ErrorMessage();

  // Reading the rows in physical order makes this a check of the order in which the pairs were
  // written, and not only of which pairs exist.
  auto rows = q.rows("SELECT UserID, TestID, Score, DateTaken FROM UserTest ORDER BY " +
                     insertion_order(q.engine()));
  // The existing row was written before the call, so it comes first in both lists.
  std::vector<Pair> expected{existing};
  expected.insert(expected.end(), c.added.begin(), c.added.end());
  std::vector<Pair> got;
  for (const auto& r : rows) got.emplace_back(to_i4(r[0]), to_i4(r[1]));
  EXPECT_EQ(got, expected);
  // The existing assignment keeps its result; new ones read as not taken.
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0][2], Variant::i2(80));
  EXPECT_EQ(rows[0][3], taken);
  // Starts at 1 because row 0 is the existing assignment, checked above.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][2], Variant::i2(0));
    EXPECT_TRUE(rows[i][3].is_null());
  }
}

// Alone and in any letter case, this text counts as an empty list. Mixed with IDs it is refused:
// taking it out of the list leaves a stray comma, and an empty entry is not a valid ID.
const std::string prompt = "-- CHOOSE ONE OR MORE --";

// Runs each case on each engine. In existing_pair_skipped, test 9 is already assigned to user 5,
// so only user 6 gets it, and then test 4 goes to users 5 and 6. In too_long, "6" and 32767 blanks
// make 32768 characters, one over the limit. In past_32_bits, 2147483648 is one more than a signed
// 32-bit ID can hold. In ids_not_looked_up, neither ID is stored anywhere and the pair is written
// all the same.
INSTANTIATE_TEST_SUITE_P(
    Table, AssignTable,
    testing::Combine(
        testing::ValuesIn(engines_under_test()),
        testing::Values(
            AssignCase{"two_tests_three_users", "1, 2", "1, 2, 3", true, {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}},
            AssignCase{"order_as_listed", "20,10", "3,1", true, {{3, 20}, {1, 20}, {3, 10}, {1, 10}}},
            AssignCase{"existing_pair_skipped", "9, 4", "5, 6", true, {{6, 9}, {5, 4}, {6, 4}}},
            AssignCase{"pair_named_twice", "4, 4", "6,6", true, {{6, 4}}},
            AssignCase{"ids_not_looked_up", "-3", "2147483647", true, {{2147483647, -3}}},
            AssignCase{"prompt_alone_tests", prompt, "1", true, {}},
            AssignCase{"prompt_alone_users_lower_case", "1", "-- choose one or more --", true, {}},
            AssignCase{"empty_tests", "", "1", true, {}},
            AssignCase{"empty_users", "1", "", true, {}},
            AssignCase{"prompt_with_ids_leaves_a_comma", prompt + ",4", "6", false, {}},
            AssignCase{"prompt_with_ids_in_users", "4", prompt + ", 6, 7", false, {}},
            AssignCase{"double_comma", "3,,7", "6", false, {}},
            AssignCase{"trailing_comma", "4", "6,", false, {}},
            AssignCase{"blank_only", " ", "6", false, {}},
            AssignCase{"past_32_bits", "4", "6, 2147483648", false, {}},
            AssignCase{"invalid_user_after_valid_tests", "4, 5", "6, x", false, {}},
            AssignCase{"too_long", "4", "6" + std::string(32767, ' '), false, {}},
            AssignCase{"sql_text", "4", "6); DELETE FROM UserTest; --", false, {}})),
    [](const auto& info) {
      // gtest allows only letters, digits and underscores in these names and needs them to be
      // unique, so case names must be written like identifiers.
      return engine_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

class AssignTestsToUsersTx : public ServerTest {};

TEST_P(AssignTestsToUsersTx, FailureLeavesNoPairOfTheCallWritten) {
  // The lists themselves are valid, so the refusal comes from the database while the pairs are
  // being written, not from reading the texts.
  add_trigger(quiz(), "UserTest", "INSERT", "NEW.UserID = 99", "refuse:user 99 refused");
  // The refused pair comes last: every earlier pair was written inside the call.
  EXPECT_FALSE(db().AssignTestsToUsers("1, 2", "1, 2, 99"));
  std::string m = db().ErrorMessage();
  EXPECT_TRUE(starts_with(m, assign_prefix)) << m;
  EXPECT_NE(m.find("user 99 refused"), std::string::npos) << m;
  // The pairs of one call stand or fall together: those for users 1 and 2 must be gone as well.
  EXPECT_EQ(quiz().count("UserTest"), 0);
}

TEST_P(AssignTestsToUsersTx, ManyPairsInOneCall) {
  std::string tests, users;
  for (int t = 1; t <= 20; ++t) tests += (t > 1 ? ", " : "") + std::to_string(t);
  for (int u = 1; u <= 500; ++u) users += (u > 1 ? ", " : "") + std::to_string(u);
  EXPECT_TRUE(db().AssignTestsToUsers(tests, users));
  // 20 tests times 500 users make 10,000 pairs.
  EXPECT_EQ(quiz().count("UserTest"), 10000);
  // A repeated call succeeds without adding rows, so callers can safely send the same assignment
  // twice.
  EXPECT_TRUE(db().AssignTestsToUsers(tests, users));  // all there already
  EXPECT_EQ(quiz().count("UserTest"), 10000);
}

TEST_P(AssignTestsToUsersTx, RepeatedIdsWithinTheLengthLimitWriteEachPairOnce) {
  // 16,383 copies of one ID fill the 32,767 characters a list may hold; the pair is one pair.
  std::string repeated = "7";
  // The first "7" and 16,382 times ",7" make 32,765 characters, just inside the limit.
  for (int i = 1; i < 16383; ++i) repeated += ",7";
  ASSERT_LE(repeated.size(), 32767u);
  assign_row(quiz(), 8, 7, 60, taken);
  // Dropping the last two characters makes room for "8,", so the user list is as long as the test
  // list. It names only users 8 and 7, which leaves the pairs (8,7), already stored, and (7,7).
  EXPECT_TRUE(db().AssignTestsToUsers(repeated, "8," + repeated.substr(0, repeated.size() - 2)));
  EXPECT_EQ(db().ErrorMessage(), "");
  auto rows = quiz().rows("SELECT UserID, TestID, Score FROM UserTest ORDER BY UserID");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::make_pair(to_i4(rows[0][0]), to_i4(rows[0][1])), Pair(7, 7));
  EXPECT_EQ(std::make_pair(to_i4(rows[1][0]), to_i4(rows[1][1])), Pair(8, 7));
  EXPECT_EQ(rows[1][2], Variant::i2(60));  // assigned before: kept as it was
}

// A separator goes in front of every ID but the first, so 1 and 3 give "1,2,3" with no trailing
// comma, which the calls would refuse. When last is below first, the result is an empty text.
std::string id_range(int first, int last, const std::string& repeat_each = "") {
  std::string s;
  for (int id = first; id <= last; ++id) s += (s.empty() ? "" : ",") + std::to_string(id) + repeat_each;
  return s;
}

TEST_P(AssignTestsToUsersTx, DistinctPairsAreBoundedAndOverTheBoundNothingIsWritten) {
  // One call writes at most 100,000 distinct pairs; repeats do not count against it.
  const std::string users = id_range(1, 1000);
  // 100 tests times 1,000 users make exactly 100,000 distinct pairs. The user list is given twice,
  // so a count taken before removing repeats would reach 200,000 and fail.
  EXPECT_TRUE(db().AssignTestsToUsers(id_range(1, 100), users + "," + users));
  EXPECT_EQ(quiz().count("UserTest"), 100000);
  EXPECT_EQ(db().ErrorMessage(), "");

  // One test more is over the bound, even though 100,000 of its pairs exist already.
  EXPECT_FALSE(db().AssignTestsToUsers(id_range(1, 101), users));
  const std::string m = db().ErrorMessage();
  EXPECT_TRUE(starts_with(m, assign_prefix)) << m;
  EXPECT_NE(m.find("100000"), std::string::npos) << m;
  EXPECT_EQ(quiz().count("UserTest"), 100000);
  // The total alone could hide rows swapped for others, so the new test is checked on its own.
  EXPECT_EQ(to_i4(quiz().scalar("SELECT COUNT(*) FROM UserTest WHERE TestID = 101")), 0);
}

KELVO_ON_EVERY_ENGINE(AssignTestsToUsersTx);

// ---------------------------------------------------------------------------------------
// ResetTestsForUsers

const char* const reset_prefix = "Unexpected error in ResetTestsForUsers. ";

// Users 1 to 3 each have tests 10 and 11, taken with score 70, and one stored answer each.
class ResetTestsForUsers : public ServerTest {
 protected:
  // Writes six assignments and six answers. It is called by the tests that need it and not during
  // setup, because others, such as the one with long lists, count rows and start from an empty
  // table. The question and answer IDs are made up and need no rows of their own.
  void arrange() {
    for (std::int32_t u = 1; u <= 3; ++u)
      for (std::int32_t t = 10; t <= 11; ++t) {
        assign_row(quiz(), u, t, 70, taken);
        quiz().exec("INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID) VALUES (?, ?, 1, 2)",
                    {Variant::i4(u), Variant::i4(t)});
      }
  }
  // The pairs whose result was cleared, and the pairs that still have stored answers.
  std::vector<Pair> reset_pairs() {
    std::vector<Pair> out;
    for (const auto& r : quiz().rows("SELECT UserID, TestID, Score, DateTaken FROM UserTest ORDER BY UserID, TestID")) {
      // A reset clears the score and the date together. A row with only one of them cleared, such
      // as score 0 with a date, matches neither branch's expected state and is reported as
      // half-reset.
      if (r[2] == Variant::i2(0) && r[3].is_null())
        out.emplace_back(to_i4(r[0]), to_i4(r[1]));
      else
        EXPECT_TRUE(r[2] == Variant::i2(70) && r[3] == taken) << "half-reset row";
    }
    return out;
  }
  // Each pair from arrange has one answer row, so the rows can be compared with a list of pairs
  // directly.
  std::vector<Pair> answered_pairs() {
    std::vector<Pair> out;
    for (const auto& r : quiz().rows("SELECT UserID, TestID FROM UserQuestion ORDER BY UserID, TestID"))
      out.emplace_back(to_i4(r[0]), to_i4(r[1]));
    return out;
  }
};

// Sorted by user and then test, like the queries of both helpers, so the lists compare without
// further sorting.
const std::vector<Pair> all_pairs{{1, 10}, {1, 11}, {2, 10}, {2, 11}, {3, 10}, {3, 11}};

// Takes the list by value, so all_pairs stays as it is for the next case. The order of what
// remains is kept, and a pair that is not in the list is ignored.
std::vector<Pair> without(std::vector<Pair> pairs, const std::vector<Pair>& gone) {
  std::erase_if(pairs, [&](const Pair& p) { return std::find(gone.begin(), gone.end(), p) != gone.end(); });
  return pairs;
}

TEST_P(ResetTestsForUsers, ResetsListedPairsAndRemovesTheirAnswers) {
  struct Case {
    const char* name;
    std::string tests, users;
    bool result;
    std::vector<Pair> reset;
  };
  // A sign and blanks around a number are accepted, so " +10 " means 10, and -1 is a valid ID that
  // matches nobody. 4294967297 is 2^32 + 1 and would turn into 1 if cut to 32 bits, so user 1
  // would be reset by mistake; it must be refused instead.
  const Case cases[] = {
      {"one_test_two_users", "10", "1, 3", true, {{1, 10}, {3, 10}}},
      {"two_tests_one_user_repeated", "11, 10, 11", " 2 ,2", true, {{2, 10}, {2, 11}}},
      {"unassigned_pair_not_created", "10, 12", "1, 4", true, {{1, 10}}},
      {"prompt_alone", "10", "-- Choose One Or More --", true, {}},
      {"empty", "", "1", true, {}},
      {"prompt_with_ids", prompt + ", 10", "1", false, {}},
      {"double_comma", "10", "1,,2", false, {}},
      {"trailing_comma", "10,", "1", false, {}},
      {"signs_and_blanks", " +10 ", "-1, +1", true, {{1, 10}}},
      {"past_32_bits", "10", "4294967297", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so each starts by clearing the rows the previous one left and
    // writing them afresh.
    quiz().exec("DELETE FROM UserTest");
    quiz().exec("DELETE FROM UserQuestion");
    arrange();
    auto db = quiz().make_database();
    EXPECT_EQ(db->ResetTestsForUsers(c.tests, c.users), c.result);
    if (c.result) {
      EXPECT_EQ(db->ErrorMessage(), "");
    } else {
      std::string m = db->ErrorMessage();
      EXPECT_TRUE(starts_with(m, reset_prefix)) << m;
    }
    EXPECT_EQ(reset_pairs(), c.reset);
    // The answers must go for exactly the pairs that were reset and stay for all the others.
    EXPECT_EQ(answered_pairs(), without(all_pairs, c.reset));
    // A reset keeps the assignment itself and creates none, so the six rows remain even when the
    // lists name test 12 or user 4.
    EXPECT_EQ(quiz().count("UserTest"), 6);
  }
}

TEST_P(ResetTestsForUsers, GetUserTestsShowsScoreZeroAndNullDateAfterwards) {
  std::int32_t user = add_user_row(quiz(), "alice", "x", "web1");
  std::int32_t t1 = add_test_row(quiz(), "Unit 1", true, true);
  std::int32_t t2 = add_test_row(quiz(), "Unit 2", true, true);
  assign_row(quiz(), user, t1, 90, taken);
  assign_row(quiz(), user, t2, 60, taken);
  ASSERT_TRUE(db().ResetTestsForUsers(std::to_string(t1), std::to_string(user)));
  const SafeArray a = grid(db().GetUserTests(user));
  ASSERT_EQ(a.bound(0).count, 2);
  for (std::int32_t r = 0; r < 2; ++r) {
    bool reset = a.at({r, 0}) == Variant::i4(t1);
    EXPECT_EQ(a.at({r, 2}), Variant::i2(reset ? 0 : 60));
    EXPECT_EQ(a.at({r, 3}).is_null(), reset);
  }
  // The reset is visible through the other members too: a test whose result was cleared counts as
  // not taken, so the user can start it again.
  EXPECT_FALSE(db().HasUserTakenTest(user, t1));
  EXPECT_TRUE(db().HasUserTakenTest(user, t2));
}

TEST_P(ResetTestsForUsers, LongListsAreResetWhole) {
  // More IDs than one statement takes: the lists are worked through in slices.
  std::string users;
  for (std::int32_t u = 1; u <= 1000; ++u) {
    assign_row(quiz(), u, 10, 55, taken);
    users += (u > 1 ? "," : "") + std::to_string(u);
  }
  // This user is not in the list and shows that working in slices does not touch rows beyond it.
  assign_row(quiz(), 1001, 10, 55, taken);
  EXPECT_TRUE(db().ResetTestsForUsers("10", users));
  // The exact count shows that no ID was lost where one slice ends and the next begins.
  EXPECT_EQ(to_i4(quiz().scalar("SELECT COUNT(*) FROM UserTest WHERE Score = 0 AND DateTaken IS NULL")), 1000);
  EXPECT_EQ(to_i4(quiz().scalar("SELECT Score FROM UserTest WHERE UserID = 1001")), 55);
}

TEST_P(ResetTestsForUsers, FailedDeleteLeavesScoresAndAnswersAsTheyWere) {
  arrange();
  // The condition holds for every row, so the first delete of a stored answer fails.
  add_trigger(quiz(), "UserQuestion", "DELETE", "1 = 1", "refuse:delete refused");
  EXPECT_FALSE(db().ResetTestsForUsers("10, 11", "1, 2, 3"));
  // Clearing the results and deleting the answers succeed or fail as one. If the scores stayed
  // cleared after a failed delete, users would have answers for a test that reads as not taken.
  EXPECT_EQ(reset_pairs(), std::vector<Pair>{});
  EXPECT_EQ(answered_pairs(), all_pairs);
  // The detailed text without a line break between the description and the provider's errors.
  std::string m = db().ErrorMessage();
  std::string tail = "Connection string = " + db().connection_string() + "\r\n";
  if (GetParam() == Engine::SQLite) {
    // The text appears twice in a row, first as the error's description and then as the provider's
    // own error line, with nothing between them.
    EXPECT_EQ(m, std::string(reset_prefix) + "delete refused" + "delete refused\r\n" + tail);
  } else {
    // PostgreSQL may put words of its own around the refusal, so only the beginning, the refusal
    // text and the ending are checked.
    EXPECT_TRUE(starts_with(m, reset_prefix)) << m;
    EXPECT_NE(m.find("delete refused"), std::string::npos) << m;
    EXPECT_TRUE(m.ends_with(tail)) << m;
  }
}

TEST_P(ResetTestsForUsers, InvalidListTextIsTheDetailedFormWithoutProviderErrors) {
  EXPECT_FALSE(db().ResetTestsForUsers("10", "1,"));
  std::string m = db().ErrorMessage();
  EXPECT_TRUE(starts_with(m, reset_prefix)) << m;
  std::string tail = "Connection string = " + db().connection_string() + "\r\n";
  ASSERT_GT(m.size(), tail.size());
  EXPECT_EQ(m.substr(m.size() - tail.size()), tail);
  // The list is refused before the provider reports any error, so no error lines come before the
  // connection string. The first line break found must be the two characters that end the text.
  EXPECT_EQ(m.find("\r\n"), m.size() - 2) << "one line break only, ending the text";
}

KELVO_ON_EVERY_ENGINE(ResetTestsForUsers);

// ---------------------------------------------------------------------------------------
// Hostile text in every text argument: stored and matched verbatim, never widening a match.

class HostileText : public ServerTest {};

TEST_P(HostileText, StoredAndMatchedVerbatim) {
  // The quotes, comment marks and OR conditions would change a statement put together from text,
  // and % and _ would match other rows if LIKE were used. The later entries add UTF-8 sequences of
  // two to four bytes and a text of over 100 KB that ends in a quote.
  const std::vector<std::string> texts{
      "O'Brien",  "\"quoted\"", "' OR '1'='1", "x' OR 1=1 --", ";DROP TABLE Users;--",
      "%",        "_",            "\\",         "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80",
      std::string(100 * 1024, 'A') + "'"};
  // The decoy is the row that a widened match would hit. Its password is stored as plain text, and
  // it is assigned to test 1 for the login at the end.
  std::int32_t decoy = add_user_row(quiz(), "decoy", "decoy", "web1");
  quiz().exec("INSERT INTO UserTest (UserID, TestID) VALUES (?, 1)", {Variant::i4(decoy)});
  for (const std::string& h : texts) {
    // Only the first 40 characters are shown, so a failure with the longest text does not flood
    // the output.
    SCOPED_TRACE(h.substr(0, 40));
    auto db = quiz().make_database();
    // The text as login, password and web at once.
    ASSERT_EQ(db->AddUser(h, h, h), "True");
    // Only the login and the web decide about a duplicate; the different password plays no part.
    EXPECT_EQ(db->AddUser(h, "other", h), "Duplicate");
    std::int32_t id = db->ValidateUser(h, h, h);
    ASSERT_NE(id, 0) << db->ErrorMessage();
    EXPECT_EQ(db->GetUser(id), h);
    const SafeArray users = grid(db->GetUsers(h));
    ASSERT_EQ(users.bound(0).count, 1);
    EXPECT_EQ(users.at({0, 0}), Variant::i4(id));
    EXPECT_EQ(users.at({0, 1}), Variant::text(h));
    // Never matches the decoy, whichever argument carries it.
    EXPECT_EQ(db->ValidateUser(h, h, "web1"), 0);
    EXPECT_EQ(db->ValidateUser("decoy", h, "web1"), 0);
    EXPECT_EQ(db->ValidateUser(h, "decoy", "web1"), 0);
    // The login and password are right this time, but the test argument is a text that is not a
    // number. The call must return 0 with an error text and not let the user in without regard to
    // the test.
    EXPECT_EQ(db->ValidateUser("decoy", "decoy", "web1", Variant::text(h)), 0);
    EXPECT_TRUE(starts_with(db->ErrorMessage(), "Unexpected error in ValidateUser.  ")) << db->ErrorMessage();
    // As an ID list it is refused before anything is written.
    EXPECT_FALSE(db->AssignTestsToUsers(h, "1"));
    EXPECT_FALSE(db->AssignTestsToUsers("1", h));
    EXPECT_FALSE(db->ResetTestsForUsers("1", h));
  }
  // Schema and other rows intact.
  EXPECT_EQ(quiz().count("Users"), static_cast<long long>(texts.size()) + 1);
  // Only the decoy's assignment is left, so none of the refused ID lists wrote a pair.
  EXPECT_EQ(quiz().count("UserTest"), 1);
  EXPECT_EQ(to_i4(quiz().scalar("SELECT COUNT(*) FROM Tests")), 0);
  // The decoy can still log in for its assigned test, so neither its user row nor its assignment
  // was changed along the way.
  EXPECT_EQ(quiz().make_database()->ValidateUser("decoy", "decoy", "web1", Variant::i4(1)), decoy);
}

KELVO_ON_EVERY_ENGINE(HostileText);

}  // namespace
}  // namespace kelvo::test
