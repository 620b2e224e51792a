// The result reports: GetUserTestResults, GetTestUserResults, GetTestQuestionResults, their
// recordsets as a page reads them, their failures, and their forms in `kelvo`.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/automation/ole_date.h"
#include "server/database_dispatch.h"
#include "server/id_list.h"
#include "tests/server/fixture.h"
#include "tools/kelvo/dispatch_loop.h"
#include "tools/kelvo/report_command.h"

namespace kelvo::test {
namespace {

using automation::ComError;
using automation::OleDate;
using nlohmann::json;
using Row = std::vector<Variant>;

// Shorthands for expected rows. They keep the width visible: scores are i2, while IDs and the 1 or
// 0 outcomes are i4.
Variant t(const std::string& s) { return Variant::text(s); }
Variant i2(std::int16_t v) { return Variant::i2(v); }
Variant i4(std::int32_t v) { return Variant::i4(v); }
// Serves both ways: stored as the DateTaken of a test not yet taken, and expected in cells that
// have no value.
const Variant null = Variant::null();
// Noon on 12/9/2025, as the table and CSV cases print it. The fractions .5 and .25 are exact in
// binary, so the dates can be compared for equality after a trip through the database.
const Variant first_day = Variant::date(OleDate{46000.5});
const Variant second_day = Variant::date(OleDate{46003.25});

// A report as a page reads it: field names by position, then every row up to EOF.
struct Report {
  std::vector<std::string> fields;
  std::vector<Row> rows;
};

// Starts at the current row without rewinding and leaves the recordset at EOF, so it suits a
// recordset that has just been returned. Throwing on null ends the test with a message instead of
// a crash at the first field.
Report read(server::RecordsetRef rs) {
  if (!rs) throw std::runtime_error("no recordset");
  Report report;
  for (int i = 0; i < rs->FieldCount(); ++i) report.fields.push_back(rs->FieldName(i));
  // EOF is tested before the first row is read, so an empty recordset yields its field names and
  // no rows.
  for (; !rs->Eof(); rs->MoveNext()) {
    Row row;
    for (int i = 0; i < rs->FieldCount(); ++i) row.push_back(rs->Value(i));
    report.rows.push_back(std::move(row));
  }
  return report;
}

// Stored results arranged row by row, with the IDs the test names.
class Reports : public ServerTest {
 protected:
  void user(std::int32_t id, const std::string& login, const std::string& web = "web1") {
    // The ID is given rather than generated, which lets a test choose IDs that run against the
    // login order. The password plays no part in the reports.
    quiz().exec("INSERT INTO Users (ID, Login, Password, Web) VALUES (?, ?, 'x', ?)", {i4(id), t(login), t(web)});
  }
  void test(std::int32_t id, const std::string& name, const std::string& folder) {
    quiz().exec("INSERT INTO Tests (ID, Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder, Web)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, 'web1')",
                {i4(id), t(name), Variant::boolean(true), Variant::boolean(true), t(folder), i2(0),
                 Variant::boolean(false)});
  }
  // A question page with two answers: ID * 10 + 1 is the right one, ID * 10 + 2 a wrong one.
  void question(std::int32_t id, std::int32_t test, const std::string& file, std::int32_t sort = 0) {
    // Pages without a given sort value tie at 0; the test on deleted pages passes its own to set
    // the order.
    quiz().exec("INSERT INTO Questions (ID, TestID, SortOrder, FileName) VALUES (?, ?, ?, ?)",
                {i4(id), i4(test), i4(sort), t(file)});
    // Question 9 thus owns answers 91 and 92. Answer IDs of different questions cannot collide,
    // and the question can be read off the ID.
    quiz().exec("INSERT INTO Answers (ID, QuestionID, Correct) VALUES (?, ?, ?)",
                {i4(id * 10 + 1), i4(id), Variant::boolean(true)});
    quiz().exec("INSERT INTO Answers (ID, QuestionID, Correct) VALUES (?, ?, ?)",
                {i4(id * 10 + 2), i4(id), Variant::boolean(false)});
  }
  // The score is stored as given and not worked out from the answers, so a test must pass the
  // value it expects back.
  void assign(std::int32_t user, std::int32_t test, std::int16_t score, const Variant& date = first_day) {
    quiz().exec("INSERT INTO UserTest (UserID, TestID, Score, DateTaken) VALUES (?, ?, ?, ?)",
                {i4(user), i4(test), i2(score), date});
  }
  // Takes the answer ID as it is, even 0 or one of another question, to arrange rows that answer
  // cannot produce.
  void store(std::int32_t user, std::int32_t test, std::int32_t question, std::int32_t answer_id) {
    quiz().exec("INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID) VALUES (?, ?, ?, ?)",
                {i4(user), i4(test), i4(question), i4(answer_id)});
  }
  void answer(std::int32_t user, std::int32_t test, std::int32_t question, bool right) {
    // Relies on the numbering in question: for question 4, right stores 41 and wrong stores 42.
    store(user, test, question, question * 10 + (right ? 1 : 2));
  }
  // Leaves a known failure text in ErrorMessage, to see that a later success keeps it.
  std::string earlier_failure() {
    // "x" is not a list of IDs, so the call gives no recordset and leaves its text on the shared
    // instance, which the tests then use for the successful call.
    EXPECT_EQ(db().GetUserTestResults("x"), nullptr);
    return db().ErrorMessage();
  }
};

// ---------------------------------------------------------------------------------------
// GetTestQuestionResults

class TestQuestionResults : public Reports {};

TEST_P(TestQuestionResults, TestNobodyAnsweredGivesTheHeadingFieldsAndNoRows) {
  test(12, "Unit 1", "quiz3");
  question(1, 12, "q1.htm");
  user(1, "amy");
  // Amy is assigned but has no stored answer. That alone gives her no row, and q1.htm gets no
  // column.
  assign(1, 12, 0, null);
  const std::string before = earlier_failure();
  server::RecordsetRef rs = db().GetTestQuestionResults(12);
  // Fatal, since the lines below use the pointer. No rows is a success with an open recordset;
  // null is kept for failures.
  ASSERT_NE(rs, nullptr);
  EXPECT_TRUE(rs->IsOpen());
  // Both ends at once is how a recordset shows that it is empty.
  EXPECT_TRUE(rs->Bof());
  EXPECT_TRUE(rs->Eof());
  EXPECT_EQ(rs->RecordCount(), 0);
  EXPECT_EQ(rs->FieldNames(), (std::vector<std::string>{"Login", "ID", "Name", "Score"}));
  EXPECT_EQ(db().ErrorMessage(), before);
}

TEST_P(TestQuestionResults, OneRightZeroWrongNullUnanswered) {
  test(12, "Unit 1", "quiz3");
  test(13, "Unit 2", "quiz4");
  for (int q = 1; q <= 4; ++q) question(q, 12, "q" + std::to_string(q) + ".htm");
  question(9, 13, "other.htm");
  // Bob has the lower ID but the later login, so the rows below prove an order by Login, not by
  // ID.
  user(1, "bob");
  user(2, "amy");
  assign(2, 12, 67);
  assign(1, 12, 50);
  assign(2, 13, 100);
  answer(2, 12, 1, true);
  answer(2, 12, 2, true);
  answer(2, 12, 3, false);
  answer(1, 12, 4, true);
  answer(1, 12, 1, false);
  answer(2, 13, 9, true);  // another test: no column here

  Report r = read(db().GetTestQuestionResults(12));
  EXPECT_EQ(r.fields, (std::vector<std::string>{"Login", "ID", "Name", "Score", "quiz3/q1.htm", "quiz3/q2.htm",
                                                "quiz3/q3.htm", "quiz3/q4.htm"}));
  ASSERT_EQ(r.rows.size(), 2u);
  // Amy's answers to pages 1 to 4 are right, right, wrong and none, hence 1, 1, 0, null. A wrong
  // answer and a missing one must stay distinct.
  EXPECT_EQ(r.rows[0], (Row{t("amy"), i4(2), t("Unit 1"), i2(67), i4(1), i4(1), i4(0), null}));
  EXPECT_EQ(r.rows[1], (Row{t("bob"), i4(1), t("Unit 1"), i2(50), i4(0), null, null, i4(1)}));
}

TEST_P(TestQuestionResults, StoredAnswersOutsideTheJoinDropOut) {
  test(12, "Unit 1", "quiz3");
  for (int q = 1; q <= 3; ++q) question(q, 12, "q" + std::to_string(q) + ".htm");
  user(1, "amy");
  user(2, "carl");
  assign(1, 12, 33);
  answer(1, 12, 1, true);
  store(1, 12, 2, 0);   // no answer chosen
  // Question 1 owns answer 11, so the answer exists but does not belong to question 3, and the row
  // is dropped instead of counting as right.
  store(1, 12, 3, 11);  // an answer of another question
  answer(2, 12, 2, true);  // carl has no assignment row

  Report r = read(db().GetTestQuestionResults(12));
  // Columns come from the stored answers that survive the join, not from the test's pages: q2.htm
  // and q3.htm have no such answer left and get no heading.
  EXPECT_EQ(r.fields, (std::vector<std::string>{"Login", "ID", "Name", "Score", "quiz3/q1.htm"}));
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0], (Row{t("amy"), i4(1), t("Unit 1"), i2(33), i4(1)}));
}

TEST_P(TestQuestionResults, DeletedPagesShareOneColumnWithTheFirstOutcomeInQuestionOrder) {
  test(12, "Unit 1", "quiz3");
  // The IDs run against the sort values: question 6 precedes 5. Picking by lowest ID would
  // therefore give the opposite outcomes below.
  question(5, 12, "File_Deleted", 2);
  question(6, 12, "File_Deleted", 1);  // comes first in the test's order
  question(7, 12, "q7.htm", 3);
  user(1, "amy");
  user(2, "bob");
  assign(1, 12, 50);
  assign(2, 12, 50);
  answer(1, 12, 5, false);
  answer(1, 12, 6, true);
  answer(1, 12, 7, false);
  answer(2, 12, 5, true);
  answer(2, 12, 6, false);

  Report r = read(db().GetTestQuestionResults(12));
  EXPECT_EQ(r.fields, (std::vector<std::string>{"Login", "ID", "Name", "Score", "quiz3/File_Deleted", "quiz3/q7.htm"}));
  ASSERT_EQ(r.rows.size(), 2u);
  // Question 6 decides the shared column: amy has it right, so 1, although 5 is wrong. Bob has it
  // wrong, so 0, although 5 is right; a rule taking the best outcome would give him 1.
  EXPECT_EQ(r.rows[0], (Row{t("amy"), i4(1), t("Unit 1"), i2(50), i4(1), i4(0)}));
  EXPECT_EQ(r.rows[1], (Row{t("bob"), i4(2), t("Unit 1"), i2(50), i4(0), null}));
}

KELVO_ON_EVERY_ENGINE(TestQuestionResults);

// ---------------------------------------------------------------------------------------
// GetUserTestResults

class UserTestResults : public Reports {
 protected:
  // Test 12 "Unit 1" in quiz3 with questions 9 and 10; test 3 "Unit 2" in quiz4 with 20.
  void two_tests() {
    // The test named first has the higher ID, so sorting rows by name and by test ID give
    // different results.
    test(12, "Unit 1", "quiz3");
    test(3, "Unit 2", "quiz4");
    // 9 and 10 are chosen because as text "10" sorts before "9"; the headings must follow the
    // numbers.
    question(9, 12, "q1.htm");
    question(10, 12, "q2.htm");
    question(20, 3, "q20.htm");
  }
};

TEST_P(UserTestResults, TwoUsersOnOneTestShareTheQuestionColumnsInLoginOrder) {
  two_tests();
  user(1, "bob");
  user(2, "amy");
  assign(1, 12, 50);
  assign(2, 12, 50);
  answer(2, 12, 9, true);
  answer(2, 12, 10, false);
  answer(1, 12, 9, false);
  answer(1, 12, 10, true);

  // A space after the comma is accepted. The list only selects users: amy is named second but
  // comes first in the report.
  Report r = read(db().GetUserTestResults("1, 2"));
  // Question IDs in numeric order: 9 before 10.
  EXPECT_EQ(r.fields, (std::vector<std::string>{"Login", "Name", "Score", "9", "10"}));
  ASSERT_EQ(r.rows.size(), 2u);
  // A cell holds folder, file and outcome in one text, because the heading is just the question
  // ID: quiz3/q1.htm:1 is a right answer, :0 a wrong one.
  EXPECT_EQ(r.rows[0], (Row{t("amy"), t("Unit 1"), i2(50), t("quiz3/q1.htm:1"), t("quiz3/q2.htm:0")}));
  EXPECT_EQ(r.rows[1], (Row{t("bob"), t("Unit 1"), i2(50), t("quiz3/q1.htm:0"), t("quiz3/q2.htm:1")}));
}

TEST_P(UserTestResults, OneUserOnTwoTestsHasCellsOnlyUnderEachTestsQuestions) {
  two_tests();
  question(30, 3, "q30.htm");
  user(1, "bob");
  user(2, "amy");
  assign(2, 12, 100);
  assign(2, 3, 0);
  assign(1, 3, 100);
  answer(2, 12, 9, true);
  answer(2, 12, 10, true);
  answer(2, 3, 20, false);
  answer(1, 3, 30, true);  // bob is not listed: no row, no column 30

  Report r = read(db().GetUserTestResults("2"));
  EXPECT_EQ(r.fields, (std::vector<std::string>{"Login", "Name", "Score", "9", "10", "20"}));
  ASSERT_EQ(r.rows.size(), 2u);
  // One row per assignment: the first has no value under 20, which belongs to Unit 2, and the
  // second none under 9 and 10.
  EXPECT_EQ(r.rows[0], (Row{t("amy"), t("Unit 1"), i2(100), t("quiz3/q1.htm:1"), t("quiz3/q2.htm:1"), null}));
  EXPECT_EQ(r.rows[1], (Row{t("amy"), t("Unit 2"), i2(0), null, null, t("quiz4/q20.htm:0")}));
}

TEST_P(UserTestResults, DeletedPagesKeepTheirOwnColumns) {
  test(12, "Unit 1", "quiz3");
  question(9, 12, "File_Deleted");
  question(10, 12, "File_Deleted");
  user(1, "amy");
  assign(1, 12, 50);
  answer(1, 12, 9, true);
  answer(1, 12, 10, false);

  Report r = read(db().GetUserTestResults("1"));
  // Headings are question IDs here, so two pages with the same file name stay apart, where
  // GetTestQuestionResults folds them into one column.
  EXPECT_EQ(r.fields, (std::vector<std::string>{"Login", "Name", "Score", "9", "10"}));
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0], (Row{t("amy"), t("Unit 1"), i2(50), t("quiz3/File_Deleted:1"), t("quiz3/File_Deleted:0")}));
}

TEST_P(UserTestResults, RecordsetServesAPageAfterTheInstanceIsGone) {
  two_tests();
  user(1, "bob");
  user(2, "amy");
  assign(1, 12, 50);
  assign(2, 12, 100);
  answer(1, 12, 9, true);
  answer(2, 12, 9, true);
  // The instance is a temporary that ends with this statement, so the recordset must hold what it
  // needs by itself. User 2 is listed twice and must still give one row.
  server::RecordsetRef rs = quiz().make_database()->GetUserTestResults("2,1,2");
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(rs->RecordCount(), 2);
  EXPECT_FALSE(rs->Bof());
  // Field names are found without regard to case: the heading is "Login".
  EXPECT_EQ(rs->Value("login"), t("amy"));
  // Position 3 is the first question column, after Login, Name and Score.
  EXPECT_EQ(rs->Value(3), t("quiz3/q1.htm:1"));
  rs->MoveNext();
  EXPECT_EQ(rs->Value("Score"), i2(50));
  // Back to amy, so that the array below starts with the first row and holds both.
  rs->MoveFirst();
  automation::SafeArray rows = rs->GetRows();  // (field, row)
  ASSERT_EQ(rows.dims(), 2u);
  // Login, Name, Score and 9. Nobody answered question 10, so it has no column.
  EXPECT_EQ(rows.bound(0).count, 4);
  EXPECT_EQ(rows.bound(1).count, 2);
  EXPECT_EQ(rows.at({0, 1}), t("bob"));
  // Fetching the rows moves the cursor past the last one.
  EXPECT_TRUE(rs->Eof());
  rs->Close();
  EXPECT_FALSE(rs->IsOpen());
}

KELVO_ON_EVERY_ENGINE(UserTestResults);

// ---------------------------------------------------------------------------------------
// GetTestUserResults

class TestUserResults : public Reports {};

TEST_P(TestUserResults, ScoresByUserAndDateTakenUnderNameAndIdHeadings) {
  test(12, "Unit 1", "quiz3");
  test(3, "Unit 2", "quiz4");
  test(5, "Unit 3", "quiz5");
  user(1, "bob");
  user(2, "amy");
  user(3, "carl");
  user(4, "dave");
  assign(2, 12, 80, first_day);
  assign(2, 3, 40, second_day);  // another date: a row of its own
  assign(1, 12, 70, first_day);
  assign(1, 3, 90, first_day);   // the same date: one row
  assign(3, 12, 0, null);        // not taken yet
  assign(4, 5, 100, first_day);  // a test not listed

  const std::string before = earlier_failure();
  Report r = read(db().GetTestUserResults("12, 3"));
  // Unit 1 comes before Unit 2 although its ID is higher: the columns follow the name, and the ID
  // is appended to it.
  EXPECT_EQ(r.fields, (std::vector<std::string>{"Login", "UserID", "DateTaken", "Unit 1:12", "Unit 2:3"}));
  ASSERT_EQ(r.rows.size(), 4u);
  // Amy took the two tests on different dates, so each of her rows has one score and one null;
  // bob's two tests share a date and fill a single row.
  EXPECT_EQ(r.rows[0], (Row{t("amy"), i4(2), first_day, i2(80), null}));
  EXPECT_EQ(r.rows[1], (Row{t("amy"), i4(2), second_day, null, i2(40)}));
  EXPECT_EQ(r.rows[2], (Row{t("bob"), i4(1), first_day, i2(70), i2(90)}));
  // A missing date still forms a row, and carl's stored score of 0 is shown as 0, not as an empty
  // cell.
  EXPECT_EQ(r.rows[3], (Row{t("carl"), i4(3), null, i2(0), null}));
  EXPECT_EQ(db().ErrorMessage(), before);
}

TEST_P(TestUserResults, HeadingsFollowTheDatabasesTextOrder) {
  test(5, "alpha", "a");
  test(6, "beta", "b");
  test(7, "Alpha", "c");
  user(1, "amy");
  // One user, one date and one score, so the order of the headings is the one thing that can vary.
  for (int id : {5, 6, 7}) assign(1, id, 10);

  Report r = read(db().GetTestUserResults("5,6,7"));
  std::vector<std::string> expected{"Login", "UserID", "DateTaken"};
  // Asks the engine under test for its own order, which the report has to match.
  for (const Row& row : quiz().rows("SELECT Name, ID FROM Tests ORDER BY Name"))
    expected.push_back(row[0].as_text() + ":" + std::to_string(row[1].as_i4()));
  EXPECT_EQ(r.fields, expected);
  // Spelled out as well: an engine that sorted alpha ahead of Alpha would agree with its own query
  // above and fail here.
  EXPECT_EQ(r.fields, (std::vector<std::string>{"Login", "UserID", "DateTaken", "Alpha:7", "alpha:5", "beta:6"}));
}

KELVO_ON_EVERY_ENGINE(TestUserResults);

// ---------------------------------------------------------------------------------------
// Failures: no recordset, the member's text followed directly by the description.

struct FailureCase {
  // Becomes part of the generated test name, so it may hold just letters, digits and underscores
  // and must be unique in the table.
  const char* name;
  const char* member;  // GetUserTestResults or GetTestUserResults (ID list), or GetTestQuestionResults
  const char* ids;     // the ID list; nullptr for a list that parses (the database then fails)
};

// The parameter is a failure case, not an engine: these calls fail before a query could run on
// either one.
class ReportFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(ReportFailures, NoRecordsetAndTheMembersTextWithTheDescription) {
  const FailureCase& c = GetParam();
  // A data-link file that names no database: a list that fails must fail before it is opened.
  TempFolder folder;
  server::Database db(folder.file("Kelvo.udl"));
  const std::string member = c.member;
  std::string description;
  if (c.ids) {
    try {
      // The expected description is taken from the parser itself, so the table need not repeat its
      // wording. A list that parses after all ends the test here.
      server::parse_id_list(c.ids);
      FAIL() << "the list parses";
    } catch (const ComError& e) {
      description = e.description();
    }
  }
  server::RecordsetRef rs;
  // For cases without a list, "1" parses, so the failure has to come from opening the database.
  if (member == "GetUserTestResults") rs = db.GetUserTestResults(c.ids ? c.ids : "1");
  else if (member == "GetTestUserResults") rs = db.GetTestUserResults(c.ids ? c.ids : "1");
  else rs = db.GetTestQuestionResults(1);
  EXPECT_EQ(rs, nullptr);

  const std::string prefix = "Unexpected error in " + member + ".";
  const std::string message = db.ErrorMessage();
  // Fatal, because substr below throws when the message is shorter than the prefix.
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
  const std::string rest = message.substr(prefix.size());
  if (c.ids) {
    // Equality shows two things: nothing stands between the full stop and the description, and the
    // list was refused before the missing database could cause a different error.
    EXPECT_EQ(rest, description);
  } else {
    // Fatal, since rest[0] is read next. The wording depends on the database layer, so just its
    // shape is checked.
    ASSERT_FALSE(rest.empty());
    EXPECT_NE(rest[0], ' ');
    EXPECT_EQ(rest.find("\r\n"), std::string::npos) << "the brief form has no line breaks of its own";
  }
}

// One bad entry spoils the whole list, even beside a valid 3, and an empty list is an error rather
// than a request for nothing. The function at the end names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportFailures,
    testing::Values(FailureCase{"users_prompt", "GetUserTestResults", "-- CHOOSE ONE OR MORE --"},
                    FailureCase{"users_prompt_and_ids", "GetUserTestResults", "-- CHOOSE ONE OR MORE --, 3"},
                    FailureCase{"users_empty", "GetUserTestResults", ""},
                    FailureCase{"users_empty_entry", "GetUserTestResults", "3,,7"},
                    FailureCase{"tests_prompt", "GetTestUserResults", "-- choose one or more --"},
                    FailureCase{"tests_empty", "GetTestUserResults", ""},
                    FailureCase{"tests_empty_entry", "GetTestUserResults", "3,,7"},
                    FailureCase{"tests_trailing_comma", "GetTestUserResults", "3,"},
                    FailureCase{"users_no_database", "GetUserTestResults", nullptr},
                    FailureCase{"tests_no_database", "GetTestUserResults", nullptr},
                    FailureCase{"questions_no_database", "GetTestQuestionResults", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The command line: dispatch replies, `kelvo call`'s table, `kelvo report`.

class ReportCommand : public Reports {
 protected:
  // The test has no questions, which makes GetTestQuestionResults the case without rows further
  // down, while GetTestUserResults gives exactly one.
  void one_result() {
    test(12, "Unit 1", "quiz3");
    user(2, "amy");
    assign(2, 12, 80, first_day);
  }
  json request(const std::string& member, const std::string& arg) {
    auto target = server::make_database_dispatch(quiz().udl_path());
    // The request goes in as text, as it would over a command line. The inner braces make args an
    // array with one element.
    return tools::handle_request(*target, json{{"member", member}, {"args", {arg}}}.dump());
  }
};

TEST_P(ReportCommand, DispatchReplyCarriesTypedFieldsAndRows) {
  one_result();
  json reply = request("GetTestUserResults", "12");
  // Each cell carries its type beside its value, so the reader can tell an I2 score from an I4 ID;
  // the date travels as ISO text.
  const json expected = {{"vt", "Recordset"},
                         {"fields", {"Login", "UserID", "DateTaken", "Unit 1:12"}},
                         {"rows",
                          {{{{"vt", "BStr"}, {"v", "amy"}},
                            {{"vt", "I4"}, {"v", 2}},
                            {{"vt", "Date"}, {"v", automation::iso_date_text(first_day.as_date())}},
                            {{"vt", "I2"}, {"v", 80}}}}}};
  EXPECT_EQ(reply["result"], expected) << reply.dump();
  EXPECT_TRUE(tools::is_recordset_reply(reply));

  json failed = request("GetUserTestResults", "3,,7");
  // A failed report is still typed as a Recordset but holds a null value in place of fields and
  // rows, and that is how is_recordset_reply tells the two apart.
  EXPECT_EQ(failed["result"], (json{{"vt", "Recordset"}, {"v", nullptr}})) << failed.dump();
  EXPECT_FALSE(tools::is_recordset_reply(failed));
}

TEST_P(ReportCommand, ReportSubcommandPrintsTableOrCsvAndReportsFailures) {
  one_result();
  struct Case {
    const char* name;
    // The first case writes the member in lower case: names are matched without regard to case.
    // The last value chooses CSV instead of the table.
    tools::ReportOptions options;
    // 0 for a report that was printed, even one without rows; 1 when the call fails or its
    // argument cannot be converted; 2 when the member is not a report.
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"table", {"", "gettestuserresults", {"12"}, false}, 0,
       "Login  UserID  DateTaken              Unit 1:12\n"
       "-----  ------  ---------------------  ---------\n"
       "amy         2  12/9/2025 12:00:00 PM         80\n"
       "(1 row)\n",
       ""},
      {"csv", {"", "GetTestUserResults", {"12"}, true}, 0,
       "Login,UserID,DateTaken,Unit 1:12\r\namy,2,12/9/2025 12:00:00 PM,80\r\n", ""},
      {"no rows", {"", "GetTestQuestionResults", {"12"}, false}, 0,
       "Login  ID  Name  Score\n-----  --  ----  -----\n(0 rows)\n", ""},
      {"failure", {"", "GetUserTestResults", {"3,,7"}, false}, 1, "", "kelvo report: Unexpected error in GetUserTestResults."},
      {"not a report", {"", "GetUsers", {"web1"}, false}, 2, "", "kelvo report: 'GetUsers' is not a report"},
      {"wrong argument", {"", "GetTestQuestionResults", {"twelve"}, false}, 1, "", "kelvo report: Type mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = server::make_database_dispatch(quiz().udl_path());
    std::ostringstream out, err;
    EXPECT_EQ(tools::run_report_command(*target, c.options, out, err), c.status);
    EXPECT_EQ(out.str(), c.out);
    // Matched as a prefix, because the failure text goes on with a description that the table does
    // not repeat.
    EXPECT_EQ(err.str().rfind(c.err, 0), 0u) << err.str();
  }
}

KELVO_ON_EVERY_ENGINE(ReportCommand);

// The table and CSV forms on their own, over a reply with awkward values.
json awkward_recordset() {
  // The values include a text that a spreadsheet would take for a formula, a negative number, a
  // Null without a value, a two-byte character next to an escape character, and a text with a
  // comma and a line break.
  return {{"vt", "Recordset"},
          {"fields", {"Login", "Score", "=Unit:3"}},
          {"rows",
           {{{{"vt", "BStr"}, {"v", "=HYPERLINK(\"x\")"}}, {{"vt", "I2"}, {"v", -5}}, {{"vt", "Null"}}},
            {{{"vt", "BStr"}, {"v", "b\xC3\xA9\x1B[31m"}}, {{"vt", "I2"}, {"v", 100}}, {{"vt", "BStr"}, {"v", "a,b\r\nc"}}}}}};
}

TEST(ReportOutput, TableAlignsByCharactersAndEscapesControlCharacters) {
  std::ostringstream out;
  tools::print_table(awkward_recordset(), out);
  // Widths count characters after escaping: b, the two-byte letter and \x1B[31m make 10, padded to
  // the 15 of the HYPERLINK text. Counting bytes would shift the 100 one place to the left.
  // Numbers are set to the right, and a Null in the last column leaves no trailing spaces.
  EXPECT_EQ(out.str(),
            "Login            Score  =Unit:3\n"
            "---------------  -----  ------------\n"
            "=HYPERLINK(\"x\")     -5\n"
            "b\xC3\xA9\\x1B[31m         100  a,b\\x0D\\x0Ac\n"
            "(2 rows)\n");
}

TEST(ReportOutput, CsvQuotesAndKeepsFormulasFromRunning) {
  std::ostringstream out;
  tools::write_csv(awkward_recordset(), out);
  // An apostrophe goes before a leading equals sign, in headings too, so a spreadsheet reads the
  // text as text. The number -5 stays as it is, and Null becomes an empty field. Quotes are
  // doubled inside a quoted field; a comma or line break also calls for quoting, and the break is
  // kept. The escape character is written unchanged, unlike in the table.
  EXPECT_EQ(out.str(),
            "Login,Score,'=Unit:3\r\n"
            "\"'=HYPERLINK(\"\"x\"\")\",-5,\r\n"
            "b\xC3\xA9\x1B[31m,100,\"a,b\r\nc\"\r\n");
}

}  // namespace
}  // namespace kelvo::test
