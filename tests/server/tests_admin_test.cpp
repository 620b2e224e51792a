// Test administration: AddTest, UpdateTest, GetTests, GetTestFolderName and DeleteTest.
#include <gtest/gtest.h>

#include <functional>

#include "tests/server/fixture.h"
#include "tests/server/questions_support.h"

namespace kelvo::test {
namespace {

// Checks the calls that create, change, list and remove quiz tests by comparing what they return
// with what plain SQL reads back. The calls go through db(), while quiz() reaches the same
// database directly, so a wrong stored value cannot hide behind a getter with the same mistake.
// Settings carries one set of arguments, and expected_row turns it into the row that stored_test
// should find. A separate fixture runs the calls against databases that cannot serve them.
// ErrorMessage keeps its text through later successes, so a check for an empty text needs a
// Database with no earlier failure.
struct Settings {
  const char* name;
  bool can_review;
  bool can_retake;
  const char* folder;
  std::int16_t subset;
  bool random;
  const char* web;
};

// The rows go to the edges: empty texts and a subset of -1 must be stored as given, not turned
// into NULL or 0, and 32767 is the largest value the 16-bit subset can hold.
const Settings settings_table[] = {
    {"Unit 1", true, false, "unit1", 0, false, "web1"},
    {"Final exam", false, true, "final", 3, true, "web2"},
    {"", false, false, "", -1, false, ""},
    {"Largest subset", true, true, "big", 32767, true, "web1"},
};

// Reads by SQL instead of through GetTests because Web is not among the columns GetTests returns.
// An unknown ID gives a grid without rows, which then differs from the single row of expected_row.
Grid stored_test(QuizDatabase& quiz, std::int32_t id) {
  return quiz.rows(
      "SELECT Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder, Web "
      "FROM Tests WHERE ID = ?",
      {Variant::i4(id)});
}

// The cells follow the SELECT list of stored_test position by position, so a column added to one
// must be added to the other in the same place.
Grid expected_row(const Settings& s) {
  return {{Variant::text(s.name), Variant::boolean(s.can_review), Variant::boolean(s.can_retake),
           Variant::text(s.folder), Variant::i2(s.subset), Variant::boolean(s.random),
           Variant::text(s.web)}};
}

class AddTestMember : public ServerTest {};

TEST_P(AddTestMember, StoresEverySettingAsGivenAndLeavesTheFolderVariable) {
  for (const Settings& s : settings_table) {
    SCOPED_TRACE(s.name);
    // The folder is passed as a named variable so that the comparison after the call can show
    // whether AddTest changed it.
    std::string folder = s.folder;
    std::int32_t id =
        db().AddTest(s.name, s.can_review, s.can_retake, folder, s.subset, s.random, s.web);
    // A failed AddTest returns 0, so 1 is the lowest ID that means success.
    EXPECT_GE(id, 1) << db().ErrorMessage();
    EXPECT_EQ(folder, s.folder);
    EXPECT_GRID(stored_test(quiz(), id), expected_row(s));
  }
  // One check after the loop covers all rounds, because a later success would not clear a text
  // left by an earlier one.
  EXPECT_EQ(db().ErrorMessage(), "");
}

// Tests have no uniqueness rule, unlike logins within a web: equal arguments make a second row
// with its own ID.
TEST_P(AddTestMember, SameNameFolderAndWebTwiceAddsTwoTests) {
  std::int32_t first = add_test(db(), "web1", "unit1");
  std::int32_t second = add_test(db(), "web1", "unit1");
  EXPECT_NE(first, second);
  EXPECT_EQ(quiz().count("Tests"), 2);
}

KELVO_ON_EVERY_ENGINE(AddTestMember);

class UpdateTestMember : public ServerTest {};

TEST_P(UpdateTestMember, ChangesTheSettingsOfATestOfAnyWebAndKeepsItsWeb) {
  // Name, folder, subset and random order all differ from the new values below, so a setting that
  // UpdateTest failed to write would show.
  std::int32_t id = add_test(db(), "other web", "old folder", 2, true, "Old name");
  std::string folder = "new folder";
  EXPECT_TRUE(db().UpdateTest(id, "New name", false, true, folder, 5, false));
  EXPECT_EQ(folder, "new folder");
  // UpdateTest takes no web, so the expected row carries the one given when the test was added.
  Settings s{"New name", false, true, "new folder", 5, false, "other web"};
  EXPECT_GRID(stored_test(quiz(), id), expected_row(s));
  EXPECT_EQ(db().ErrorMessage(), "");
}

TEST_P(UpdateTestMember, UnknownIdWritesNothing) {
  add_test(db(), "web1", "unit1");
  Grid before = quiz().rows("SELECT * FROM Tests ORDER BY ID");
  // Only one test exists, so none of these IDs names a row.
  for (std::int32_t id : {0, 99, -1}) {
    std::string folder = "changed";
    EXPECT_FALSE(db().UpdateTest(id, "Changed", false, true, folder, 7, true));
    EXPECT_EQ(db().ErrorMessage(), "Test not found in Database");
    EXPECT_EQ(folder, "changed");
  }
  // Comparing the whole table also catches a write that landed on the wrong row.
  EXPECT_GRID(quiz().rows("SELECT * FROM Tests ORDER BY ID"), before);
}

KELVO_ON_EVERY_ENGINE(UpdateTestMember);

class GetTestsMember : public ServerTest {};

TEST_P(GetTestsMember, ListsTheWebsTestsInNameOrderWhateverTheOrderAdded) {
  // The three orders are rotations of one list, so each starts with a different name. The web is
  // built from that first name, which keeps the rounds apart in the one database they share.
  const std::vector<std::vector<std::string>> insertion_orders = {
      {"Gamma", "Alpha", "Beta"}, {"Alpha", "Beta", "Gamma"}, {"Beta", "Gamma", "Alpha"}};
  for (const auto& order : insertion_orders) {
    const std::string web = "web " + order[0];
    for (const std::string& name : order) add_test(db(), web, name + " folder", 0, false, name);
    // Aardvark sorts before Alpha, so a listing that ignored the web would show it at the front.
    add_test(db(), web + " elsewhere", "stray", 0, false, "Aardvark");
    std::vector<std::string> listed;
    for (const auto& row : grid(db().GetTests(web))) listed.push_back(row.at(1).as_text());
    EXPECT_EQ(listed, (std::vector<std::string>{"Alpha", "Beta", "Gamma"})) << web;
  }
  // Text order, not number order.
  add_test(db(), "units", "u2", 0, false, "Unit 2");
  // Compared as text, "Unit 10" comes before "Unit 2" because "1" sorts before "2", although it
  // was added later.
  add_test(db(), "units", "u10", 0, false, "Unit 10");
  Grid units = grid(db().GetTests("units"));
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0][1], Variant::text("Unit 10"));
}

TEST_P(GetTestsMember, RowHoldsTheSevenColumnsInTheirTypes) {
  std::string folder = "unit1";
  // Review and retake get opposite values so that swapping the two columns would fail the
  // comparison.
  std::int32_t id = db().AddTest("Unit 1", true, false, folder, 4, true, "web1");
  Grid expected{{Variant::i4(id), Variant::text("Unit 1"), Variant::boolean(true),
                 Variant::boolean(false), Variant::text("unit1"), Variant::i2(4),
                 Variant::boolean(true)}};
  Variant list = db().GetTests("web1");
  EXPECT_GRID(grid(list), expected) << show(list);
}

TEST_P(GetTestsMember, NullColumnsStayNull) {
  // AddTest takes a value for each setting, so a direct INSERT of the name and web alone is used
  // to leave the other five columns NULL.
  quiz().exec("INSERT INTO Tests (Name, Web) VALUES (?, ?)",
              {Variant::text("Bare"), Variant::text("web1")});
  Grid list = grid(db().GetTests("web1"));
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].size(), 7u);
  // Columns 0 and 1, the ID and the name, have values; 2 to 6 are the ones the INSERT left out.
  for (std::size_t c : {2u, 3u, 4u, 5u, 6u}) EXPECT_TRUE(list[0][c].is_null()) << c;
}

TEST_P(GetTestsMember, WebWithoutTestsGivesThePlaceholder) {
  add_test(db(), "web1", "unit1");
  // Webs match exactly: another name, an empty one, a change of case and a leading blank must all
  // miss "web1".
  for (const char* web : {"web2", "", "WEB1", " web1"}) {
    Variant list = db().GetTests(web);
    EXPECT_GRID(grid(list), question_placeholder) << web << " " << show(list);
    EXPECT_EQ(db().ErrorMessage(), "No Tests found in Database");
  }
}

KELVO_ON_EVERY_ENGINE(GetTestsMember);

class GetTestFolderNameMember : public ServerTest {};

TEST_P(GetTestFolderNameMember, TableOfCases) {
  std::int32_t named = add_test(db(), "web1", "unit1");
  std::int32_t blank = add_test(db(), "web1", "");
  quiz().exec("INSERT INTO Tests (Name, Web) VALUES ('No folder', 'web1')");
  // The row was inserted last and IDs rise, so the highest ID belongs to it.
  const std::int32_t null_folder = automation::to_i4(quiz().scalar("SELECT MAX(ID) FROM Tests"));
  // Three of the four cases return an empty text, so only the message tells them apart. A blank
  // folder is a success, an unknown ID is reported as not found, and a NULL folder counts as an
  // unexpected error.
  struct Case {
    std::int32_t id;
    const char* result;
    const char* message;  // what ErrorMessage reads afterwards
  } cases[] = {
      {named, "unit1", ""},
      {blank, "", ""},
      {99, "", "No Tests found in Database"},
      {null_folder, "", "Unexpected error in GetTestFolderName."},
  };
  for (const Case& c : cases) {
    // A message outlives later successes, so each case gets a new Database; with a shared one, the
    // result would depend on the order of the cases.
    auto fresh = quiz().make_database();
    EXPECT_EQ(fresh->GetTestFolderName(c.id), c.result) << c.id;
    EXPECT_EQ(fresh->ErrorMessage(), c.message) << c.id;
  }
}

KELVO_ON_EVERY_ENGINE(GetTestFolderNameMember);

class DeleteTestMember : public ServerTest {};

TEST_P(DeleteTestMember, RemovesOnlyTheTestRow) {
  std::int32_t gone = add_test(db(), "web1", "unit1");
  std::int32_t kept = add_test(db(), "web1", "unit2");
  add_question(db(), "web1", "unit1", "q1.htm", 3, 1);
  add_question(db(), "web1", "unit2", "q1.htm", 2, 1);
  EXPECT_TRUE(db().DeleteTest(gone));
  Grid list = grid(db().GetTests("web1"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0][0], Variant::i4(kept));
  EXPECT_EQ(quiz().count("Questions"), 2);
  // Three answers for the first question and two for the second make 5, so the answers for the
  // deleted test's folder are still stored.
  EXPECT_EQ(quiz().count("Answers"), 5);
  // Its questions are no longer delivered: the test is not found.
  db().GetQuestionsForTest(gone);
  EXPECT_EQ(db().ErrorMessage(), "Test not found for Test ID: " + std::to_string(gone));
}

TEST_P(DeleteTestMember, UnknownIdIsTrueAndChangesNothing) {
  add_test(db(), "web1", "unit1");
  Grid before = quiz().rows("SELECT * FROM Tests");
  // Deleting a test that does not exist counts as success, whereas UpdateTest returns false for an
  // unknown ID.
  EXPECT_TRUE(db().DeleteTest(99));
  EXPECT_GRID(quiz().rows("SELECT * FROM Tests"), before);
  EXPECT_EQ(db().ErrorMessage(), "");
}

KELVO_ON_EVERY_ENGINE(DeleteTestMember);

// Every member's result and text when the database cannot serve it: the Tests table is gone,
// or the data-link file names no database.
struct FailureCase {
  const char* member;
  // Wrapping each return value in a Variant lets one loop compare numbers, booleans, texts and
  // arrays.
  std::function<Variant(server::Database&)> call;
  Variant result;
  const char* prefix;
  bool detailed;  // detailed form; otherwise the fixed form (the prefix alone)
};

// The detailed prefixes end in a blank because more text follows them, while the fixed ones are
// compared whole.
std::vector<FailureCase> failure_cases() {
  return {
      {"AddTest",
       [](server::Database& db) {
         std::string folder = "f";
         return Variant::i4(db.AddTest("n", true, true, folder, 0, false, "w"));
       },
       Variant::i4(0), "Unexpected error in AddTest. ", true},
      {"UpdateTest",
       [](server::Database& db) {
         // Whether test 1 exists makes no difference: the database access itself fails, so the
         // text is the unexpected error and not "Test not found in Database".
         std::string folder = "f";
         return Variant::boolean(db.UpdateTest(1, "n", true, true, folder, 0, false));
       },
       Variant::boolean(false), "Unexpected error in UpdateTest. ", true},
      {"GetTests", [](server::Database& db) { return db.GetTests("w"); }, Variant::array([] {
         // The placeholder is one row with a 16-bit 0 and an empty text, so a caller that reads
         // the first row finds cells there even after a failure.
         SafeArray a = SafeArray::matrix(1, 2);
         a.at({0, 0}) = Variant::i2(0);
         a.at({0, 1}) = Variant::text("");
         return a;
       }()),
       "Unexpected error in GetTests.", false},
      {"GetTestFolderName",
       [](server::Database& db) { return Variant::text(db.GetTestFolderName(1)); },
       Variant::text(""), "Unexpected error in GetTestFolderName.", false},
      {"DeleteTest", [](server::Database& db) { return Variant::boolean(db.DeleteTest(1)); },
       Variant::boolean(false), "Unexpected error in DeleteTest. ", true},
  };
}

class TestsAdminFailure : public ServerTest {};

TEST_P(TestsAdminFailure, EachMemberGivesItsFailureResultAndText) {
  quiz().exec("DROP TABLE Tests");
  TempFolder nowhere;
  // No data-link file is written at this path, so opening the database fails; through the other
  // path it opens and the missing table makes the statement fail.
  const std::string missing_udl = nowhere.file("Kelvo.udl");
  for (const FailureCase& c : failure_cases()) {
    SCOPED_TRACE(c.member);
    for (const std::string& udl : {quiz().udl_path(), missing_udl}) {
      // A new Database for each call keeps the text of one failure from being taken for that of
      // the next.
      server::Database db(udl);
      Variant result = c.call(db);
      EXPECT_EQ(result, c.result) << show(result);
      if (c.detailed)
        expect_detailed_text(db.ErrorMessage(), c.prefix, udl);
      else
        EXPECT_EQ(db.ErrorMessage(), c.prefix);
    }
  }
}

TEST_P(TestsAdminFailure, SuccessLeavesAnEarlierTextInPlace) {
  // Nothing is stored under this web, which plants a text for the successful calls that follow.
  db().GetTests("empty web");
  const std::string text = db().ErrorMessage();
  ASSERT_EQ(text, "No Tests found in Database");
  std::int32_t id = add_test(db(), "web1", "unit1");
  std::string folder = "unit1b";
  EXPECT_TRUE(db().UpdateTest(id, "n", true, true, folder, 0, false));
  EXPECT_EQ(grid(db().GetTests("web1")).size(), 1u);
  EXPECT_EQ(db().GetTestFolderName(id), "unit1b");
  EXPECT_TRUE(db().DeleteTest(id));
  // Each of the five members has succeeded once by now and the text still stands, so callers must
  // judge a call by its result and not by an empty message.
  EXPECT_EQ(db().ErrorMessage(), text);
}

KELVO_ON_EVERY_ENGINE(TestsAdminFailure);

}  // namespace
}  // namespace kelvo::test
