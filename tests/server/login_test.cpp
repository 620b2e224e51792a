// Login and eligibility: ValidateUser, HasUserTakenTest, CanRetakeTest.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/automation/convert.h"
#include "server/database_dispatch.h"
#include "server/passwords.h"
#include "tests/server/fixture.h"

namespace kelvo::test {
namespace {

using automation::OleDate;
using automation::to_i4;

// rfind with start position 0 can match only at the beginning of s, so this does not search the
// rest of the text.
bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

const std::string no_match =
    "Logon ID and/or password did not match our list.<P>It is possible that you are not set up as a user of "
    "this particular web.  Please check the URL that you entered and try again.";
std::string not_registered(const std::string& id) {
  return "You tried to logon to take Test ID number " + id +
         ".  You are not registered to take this test.  Please contact your system administrator.";
}
// The part that all unexpected failures of ValidateUser share. The cases append the conversion
// error to it, while a database failure has text that differs between engines and is checked by
// this prefix alone.
const std::string unexpected = "Unexpected error in ValidateUser.  ";

constexpr std::int32_t assigned_test = 12;

// alice has "s3cret" in web1 (hashed by AddUser) and test 12; alice has "other" in web2;
// bob in web1 has the plain stored password "plainpw" and no assignments.
class LoginTest : public ServerTest {
 protected:
  // The fixture mixes two kinds of stored password on purpose. AddUser stores a hash, so bob's
  // plain value has to be inserted by SQL.
  void SetUp() override {
    ServerTest::SetUp();
    // A skip in the base SetUp returns from that function only. Without this check the code below
    // would go on to use a database that is not there.
    if (IsSkipped()) return;
    auto setup = quiz().make_database();
    ASSERT_EQ(setup->AddUser("alice", "s3cret", "web1"), "True");
    ASSERT_EQ(setup->AddUser("alice", "other", "web2"), "True");
    quiz().exec("INSERT INTO Users (Login, Password, Web) VALUES ('bob', 'plainpw', 'web1')");
    alice1 = id_of("alice", "web1");
    alice2 = id_of("alice", "web2");
    bob = id_of("bob", "web1");
    // This fixture adds no row to Tests for number 12, so the logins that succeed with it rest on
    // the UserTest row alone.
    quiz().exec("INSERT INTO UserTest (UserID, TestID) VALUES (?, ?)",
                {Variant::i4(alice1), Variant::i4(assigned_test)});
  }
  std::int32_t id_of(const std::string& login, const std::string& web) {
    return to_i4(quiz().scalar("SELECT ID FROM Users WHERE Login = ? AND Web = ?",
                               {Variant::text(login), Variant::text(web)}));
  }
  std::int32_t alice1 = 0, alice2 = 0, bob = 0;
};

// Stands in for a user ID in the case table. The table is built before any database exists, and
// the real IDs are known only after SetUp has run for the engine.
enum class Who { Nobody, Alice1, Alice2, Bob };

struct LoginCase {
  const char* name;
  std::string login, password, web;
  // An omitted argument is a value of its own here: it skips the assignment check. An empty
  // variant or empty text does not skip it and fails to convert.
  Variant vTestID;
  Who result;
  std::string message;  // the whole ErrorMessage afterwards ("" = untouched)
};

// The per-engine fixture with the case table on top.
class ValidateUserTable : public LoginTest {};

const Variant missing = Variant::missing();

// The password is checked before the test number, so a bad password together with "abc" still
// gives no_match and not a type error. Numbers are not rounded to fit: 12.5 and "11.6" would both
// round to the assigned test 12, and both are refused as a type mismatch. 12.0 and " 12 " are
// accepted because they convert without loss.
const LoginCase login_cases[] = {
    {"right_password_test_omitted", "alice", "s3cret", "web1", missing, Who::Alice1, ""},
    {"wrong_password", "alice", "s3creT", "web1", missing, Who::Nobody, no_match},
    {"empty_password", "alice", "", "web1", missing, Who::Nobody, no_match},
    {"other_webs_password", "alice", "other", "web1", missing, Who::Nobody, no_match},
    {"same_login_other_web", "alice", "other", "web2", missing, Who::Alice2, ""},
    {"right_password_unknown_web", "alice", "s3cret", "web3", missing, Who::Nobody, no_match},
    {"unknown_login", "carol", "s3cret", "web1", missing, Who::Nobody, no_match},
    {"login_case_differs", "Alice", "s3cret", "web1", missing, Who::Nobody, no_match},
    {"stored_hash_as_password", "alice", "$argon2id$v=19$m=65536,t=2,p=1$", "web1", missing, Who::Nobody, no_match},
    {"plain_password", "bob", "plainpw", "web1", missing, Who::Bob, ""},
    {"plain_password_wrong", "bob", "plainpw2", "web1", missing, Who::Nobody, no_match},
    {"plain_password_case", "bob", "PLAINPW", "web1", missing, Who::Nobody, no_match},
    {"test_omitted_without_assignments", "bob", "plainpw", "web1", missing, Who::Bob, ""},
    {"assigned_test_number", "alice", "s3cret", "web1", Variant::i4(assigned_test), Who::Alice1, ""},
    {"assigned_test_text", "alice", "s3cret", "web1", Variant::text("12"), Who::Alice1, ""},
    {"assigned_test_text_blanks", "alice", "s3cret", "web1", Variant::text(" 12 "), Who::Alice1, ""},
    {"assigned_test_i2", "alice", "s3cret", "web1", Variant::i2(12), Who::Alice1, ""},
    {"assigned_test_whole_double", "alice", "s3cret", "web1", Variant::r8(12.0), Who::Alice1, ""},
    {"number_7_not_assigned", "alice", "s3cret", "web1", Variant::i4(7), Who::Nobody, not_registered("7")},
    {"text_7_not_assigned", "alice", "s3cret", "web1", Variant::text("7"), Who::Nobody, not_registered("7")},
    {"negative_not_assigned", "alice", "s3cret", "web1", Variant::i4(-7), Who::Nobody, not_registered("-7")},
    {"other_users_test", "bob", "plainpw", "web1", Variant::i4(assigned_test), Who::Nobody, not_registered("12")},
    {"wrong_password_before_test", "alice", "bad", "web1", Variant::i4(assigned_test), Who::Nobody, no_match},
    {"wrong_password_bad_test", "alice", "bad", "web1", Variant::text("abc"), Who::Nobody, no_match},
    {"empty_text", "alice", "s3cret", "web1", Variant::text(""), Who::Nobody, unexpected + "Type mismatch"},
    {"empty_value", "alice", "s3cret", "web1", Variant(), Who::Nobody, unexpected + "Type mismatch"},
    {"abc", "alice", "s3cret", "web1", Variant::text("abc"), Who::Nobody, unexpected + "Type mismatch"},
    {"fraction", "alice", "s3cret", "web1", Variant::r8(12.5), Who::Nobody, unexpected + "Type mismatch"},
    {"fraction_text", "alice", "s3cret", "web1", Variant::text("11.6"), Who::Nobody, unexpected + "Type mismatch"},
    {"null", "alice", "s3cret", "web1", Variant::null(), Who::Nobody, unexpected + "Invalid use of Null"},
    {"past_32_bits", "alice", "s3cret", "web1", Variant::text("2147483648"), Who::Nobody, unexpected + "Overflow"},
};

TEST_P(ValidateUserTable, EveryCaseHasItsResultAndMessage) {
  for (const LoginCase& c : login_cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, because a success leaves ErrorMessage as it was. With a shared
    // object the text of an earlier case would appear where "" is expected.
    auto db = quiz().make_database();
    // Turns the marker into the ID looked up in SetUp. Nobody becomes 0, which is what a refused
    // login returns.
    std::int32_t expected = c.result == Who::Alice1 ? alice1
                            : c.result == Who::Alice2 ? alice2
                            : c.result == Who::Bob    ? bob
                                                      : 0;
    EXPECT_EQ(db->ValidateUser(c.login, c.password, c.web, c.vTestID), expected);
    EXPECT_EQ(db->ErrorMessage(), c.message);
  }
}

// Repeats the difference between omitted and empty with arguments passed as a list. Three
// arguments must reach ValidateUser as an omitted test number, while a fourth one holding "" must
// arrive as a value and fail.
TEST_P(ValidateUserTable, OmittedAndEmptyDifferThroughDispatch) {
  auto d = server::make_database_dispatch(quiz().udl_path());
  std::vector<Variant> omitted{Variant::text("alice"), Variant::text("s3cret"), Variant::text("web1")};
  std::vector<Variant> empty = omitted;
  empty.push_back(Variant::text(""));
  EXPECT_EQ(d->Invoke("ValidateUser", omitted), Variant::i4(alice1));
  EXPECT_EQ(d->Invoke("ValidateUser", empty), Variant::i4(0));
  std::vector<Variant> none;
  // ErrorMessage is read through the same object that made the failing call, since the text
  // belongs to that object.
  EXPECT_EQ(d->Invoke("ErrorMessage", none), Variant::text(unexpected + "Type mismatch"));
}

// The second login succeeds and still leaves the text of the first. Callers have to decide by the
// returned ID, not by the message.
TEST_P(ValidateUserTable, EarlierFailureTextStaysAfterSuccess) {
  EXPECT_EQ(db().ValidateUser("alice", "wrong", "web1"), 0);
  EXPECT_EQ(db().ValidateUser("alice", "s3cret", "web1", Variant::i4(assigned_test)), alice1);
  EXPECT_EQ(db().ErrorMessage(), no_match);
}

// A missing password must not be treated as an empty one: logging in as dave with "" is refused
// with the same text as a wrong password.
TEST_P(ValidateUserTable, NullStoredPasswordMatchesNothing) {
  quiz().exec("INSERT INTO Users (Login, Password, Web) VALUES ('dave', NULL, 'web1')");
  EXPECT_EQ(db().ValidateUser("dave", "", "web1"), 0);
  EXPECT_EQ(db().ErrorMessage(), no_match);
}

TEST_P(ValidateUserTable, NoPasswordOrHashInAnyMessage) {
  // Read before the failure is provoked, so that the message can be compared with the hash that is
  // really stored.
  std::string hash = quiz().scalar("SELECT Password FROM Users WHERE Login = 'alice' AND Web = 'web1'").as_text();
  // The password matches first and the query for the assignment then fails, so the error arises at
  // a point where both the password and its hash have been in use.
  quiz().exec("DROP TABLE UserTest");  // the test lookup fails after the password matched
  EXPECT_EQ(db().ValidateUser("alice", "s3cret", "web1", Variant::i4(assigned_test)), 0);
  std::string m = db().ErrorMessage();
  EXPECT_TRUE(starts_with(m, unexpected)) << m;
  EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
  // For a header like the one in login_cases, 30 characters come before its last dollar sign, so
  // substr(30) leaves that sign with the salt and the hash. The header itself is covered by the
  // search for "argon2" below. A stored value shorter than 30 characters would make substr throw.
  EXPECT_EQ(m.find(hash.substr(30)), std::string::npos) << m;
  EXPECT_EQ(m.find("argon2"), std::string::npos) << m;
}

// Whether a login exists must not show in the work spent on it: every password check costs one
// hash, a login that is not there, a plain stored value and a missing one included.
TEST_P(ValidateUserTable, EveryLoginCostsOneHashCheck) {
  quiz().exec("INSERT INTO Users (Login, Password, Web) VALUES ('dave', NULL, 'web1')");
  server::check_against_stand_in("");  // the stand-in hash is made once, on first use
  for (const auto& [login, password, web] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"alice", "s3cret", "web1"}, {"alice", "wrong", "web1"}, {"carol", "s3cret", "web1"},
           {"alice", "s3cret", "web3"}, {"bob", "plainpw", "web1"}, {"bob", "wrong", "web1"},
           {"dave", "", "web1"}}) {
    SCOPED_TRACE(login + "/" + password + "/" + web);
    auto db = quiz().make_database();
    // hash_checks_made is a running total that includes earlier logins, so the difference is
    // compared and not the value itself.
    const std::size_t before = server::hash_checks_made();
    db->ValidateUser(login, password, web);
    EXPECT_EQ(server::hash_checks_made() - before, 1u);
  }
}

// Runs the whole case table, successes and refusals alike, and compares the row counts of both
// tables afterwards.
TEST_P(ValidateUserTable, WritesNothing) {
  long long users = quiz().count("Users"), assignments = quiz().count("UserTest");
  for (const LoginCase& c : login_cases) quiz().make_database()->ValidateUser(c.login, c.password, c.web, c.vTestID);
  EXPECT_EQ(quiz().count("Users"), users);
  EXPECT_EQ(quiz().count("UserTest"), assignments);
}

// LoginTest has no tests of its own and needs no line like this one. The fixture derived from it
// carries them.
KELVO_ON_EVERY_ENGINE(ValidateUserTable);

// ---------------------------------------------------------------------------------------
// HasUserTakenTest

class HasUserTakenTest : public ServerTest {
 protected:
  // Returns the ID of the row just inserted by taking the highest one, which holds as long as
  // nothing else adds tests in between and IDs ascend.
  std::int32_t add_test(bool can_retake) {
    quiz().exec("INSERT INTO Tests (Name, CanReview, CanReTake, Web) VALUES ('T', ?, ?, 'web1')",
                {Variant::boolean(true), Variant::boolean(can_retake)});
    return to_i4(quiz().scalar("SELECT MAX(ID) FROM Tests"));
  }
};

// An assignment without a date means not taken. A missing assignment also gives true, so a user
// who may not take the test is treated like one who is done, and ErrorMessage is what tells the
// two apart.
TEST_P(HasUserTakenTest, TakenWhenDatedOrNotAssigned) {
  std::int32_t open_test = add_test(true), done_test = add_test(true), gone_test = add_test(true);
  quiz().exec("INSERT INTO UserTest (UserID, TestID) VALUES (1, ?)", {Variant::i4(open_test)});
  // 46000.25 is a date with a time of day, a quarter of a day or 6:00. Having a date is what makes
  // the test count as taken.
  quiz().exec("INSERT INTO UserTest (UserID, TestID, Score, DateTaken) VALUES (1, ?, 50, ?)",
              {Variant::i4(done_test), Variant::date(OleDate{46000.25})});
  quiz().exec("INSERT INTO UserTest (UserID, TestID) VALUES (1, ?)", {Variant::i4(gone_test)});
  // The assignment of gone_test remains while its Tests row goes. The expected "not assigned"
  // shows that the lookup needs both rows.
  quiz().exec("DELETE FROM Tests WHERE ID = ?", {Variant::i4(gone_test)});

  struct Case {
    const char* name;
    std::int32_t user, test;
    bool taken;
    std::string message;
  };
  // Users 1 and 2 are bare numbers for which this test stores no Users row. The answers come from
  // the assignment and the test alone.
  const Case cases[] = {
      {"assigned_not_taken", 1, open_test, false, ""},
      {"assigned_taken", 1, done_test, true, ""},
      {"other_user", 2, open_test, true, "User is not assigned to TestID " + std::to_string(open_test)},
      {"no_such_test", 1, 999, true, "User is not assigned to TestID 999"},
      {"test_deleted", 1, gone_test, true, "User is not assigned to TestID " + std::to_string(gone_test)},
      {"negative_id", 1, -5, true, "User is not assigned to TestID -5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = quiz().make_database();
    EXPECT_EQ(db->HasUserTakenTest(c.user, c.test), c.taken);
    EXPECT_EQ(db->ErrorMessage(), c.message);
  }
}

// A failed query gives false, the opposite of the answer for a missing assignment. A caller that
// takes false to mean "not taken yet" has to look at ErrorMessage as well. Just the start of the
// text is compared, because the rest comes from the engine.
TEST_P(HasUserTakenTest, FailureGivesFalseAndTheBriefText) {
  quiz().exec("DROP TABLE UserTest");
  EXPECT_FALSE(db().HasUserTakenTest(1, 1));
  EXPECT_TRUE(starts_with(db().ErrorMessage(), "Unexpected error in HasUserTakenTest.  ")) << db().ErrorMessage();
}

KELVO_ON_EVERY_ENGINE(HasUserTakenTest);

// ---------------------------------------------------------------------------------------
// CanRetakeTest

class CanRetakeTest : public ServerTest {};

// Three different situations return false: the flag is off, the test does not exist, or the flag
// is NULL. The message separates them, and it stays empty when the flag is simply off.
TEST_P(CanRetakeTest, ReturnsTheTestsFlag) {
  quiz().exec("INSERT INTO Tests (Name, CanReTake) VALUES ('yes', ?)", {Variant::boolean(true)});
  std::int32_t yes = to_i4(quiz().scalar("SELECT MAX(ID) FROM Tests"));
  quiz().exec("INSERT INTO Tests (Name, CanReTake) VALUES ('no', ?)", {Variant::boolean(false)});
  std::int32_t no = to_i4(quiz().scalar("SELECT MAX(ID) FROM Tests"));
  // The column accepts NULL, and reading it as a Boolean fails. The method reports that as an
  // unexpected error and does not take NULL for a plain "no".
  quiz().exec("INSERT INTO Tests (Name, CanReTake) VALUES ('unset', NULL)");
  std::int32_t unset = to_i4(quiz().scalar("SELECT MAX(ID) FROM Tests"));

  struct Case {
    const char* name;
    std::int32_t test;
    bool result;
    std::string message;
  };
  const Case cases[] = {
      {"can_retake", yes, true, ""},
      {"cannot_retake", no, false, ""},
      {"no_such_test", 999, false, "No Test found in Database for TestID: 999"},
      {"zero", 0, false, "No Test found in Database for TestID: 0"},
      {"null_flag", unset, false, "Unexpected error in CanRetakeTest.  Invalid use of Null"},
  };
  for (const Case& c : cases) {
    // A new object again, so that "" in the table means this call wrote no message.
    SCOPED_TRACE(c.name);
    auto db = quiz().make_database();
    EXPECT_EQ(db->CanRetakeTest(c.test), c.result);
    EXPECT_EQ(db->ErrorMessage(), c.message);
  }
}

// Without the Tests table the query itself fails. The text must then begin as an unexpected error
// and not as "No Test found", which is kept for a query that ran and returned no row.
TEST_P(CanRetakeTest, FailureGivesFalseAndTheBriefText) {
  quiz().exec("DROP TABLE Tests");
  EXPECT_FALSE(db().CanRetakeTest(1));
  EXPECT_TRUE(starts_with(db().ErrorMessage(), "Unexpected error in CanRetakeTest.  ")) << db().ErrorMessage();
}

KELVO_ON_EVERY_ENGINE(CanRetakeTest);

}  // namespace
}  // namespace kelvo::test
