// SaveResults: grading of a submitted sheet, what it stores, and how a refused sheet fails.
#include <gtest/gtest.h>

#include <functional>

#include "platform/automation/ole_date.h"
#include "tests/server/attempt_support.h"

namespace kelvo::test {
namespace {

using Pairs = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Tests in this fixture run in three steps: arrange stores a test and an assigned user,
// test_.sheet() gives a sheet with no answer chosen which test_.choose then marks, and submit
// grades and saves it. The result is then read twice, from the db() object and from the tables,
// because a grade can be computed without being stored.
class Grading : public ServerTest {
 protected:
  // A user assigned to a fresh test of `questions` questions with three answers each, the
  // second of them correct.
  void arrange(int questions, bool can_review = true) {
    // The 3 and the 1 are the number of answers and the index of the correct one, so choosing
    // index 1 is right and choosing 0 or 2 is wrong throughout these tests.
    test_ = add_stored_test(quiz(), questions, 3, 1, can_review);
    // The test ID goes into the login because some tests call arrange several times on one
    // database. Each round then has its own user and its own assignment, and no results from the
    // round before.
    user_ = add_stored_user(quiz(), "ann" + std::to_string(test_.id));
    assign_stored(quiz(), user_, test_.id);
  }
  bool submit(const SubmittedSheet& sheet) {
    // Must follow arrange, which sets both user_ and test_. A test that submits for somebody else
    // calls SaveResults directly.
    return db().SaveResults(user_, test_.id, sheet.question_list(), sheet.answer_table());
  }
  Variant stored_score() {
    return quiz().scalar("SELECT Score FROM UserTest WHERE UserID = ? AND TestID = ?",
                         {Variant::i4(user_), Variant::i4(test_.id)});
  }
  StoredTest test_;
  std::int32_t user_ = 0;
};

// The eighths are the cases that tell rounding rules apart. 1 of 8 is 12.5 and gives 12, 3 of 8 is
// 37.5 and gives 38, so a half goes to the even neighbour. Rounding halves up would give 13 for
// the first, and cutting off would give 37 for the second. The thirds check ordinary rounding:
// 33.3 gives 33 and 66.7 gives 67.
TEST_P(Grading, ScoreIsThePercentageRoundedHalfToEven) {
  struct Case {
    int rows, correct;
    std::int16_t score;
  };
  const Case cases[] = {{8, 0, 0},  {8, 1, 12}, {8, 3, 38}, {8, 5, 62},
                        {8, 7, 88}, {8, 8, 100}, {3, 1, 33}, {3, 2, 67}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.correct) + " of " + std::to_string(c.rows));
    arrange(c.rows);
    SubmittedSheet sheet = test_.sheet();
    Pairs expected;
    for (int q = 0; q < c.rows; ++q) {
      // The first `correct` questions right, the rest answered with a wrong answer.
      test_.choose(sheet, q, q < c.correct ? 1 : 0);
      // The expected pairs are built in question order, with the wrong answer's ID where the user
      // erred: a wrong choice is stored as chosen, not as 0.
      expected.emplace_back(test_.questions[q], q < c.correct ? test_.right(q) : test_.wrong(q));
    }
    ASSERT_TRUE(submit(sheet)) << db().ErrorMessage();
    EXPECT_EQ(db().Score(), c.score);
    EXPECT_EQ(db().TotalCorrect(), c.correct);
    // Comparing with an i2 variant checks the type of the stored score as well as its value.
    EXPECT_EQ(stored_score(), Variant::i2(c.score));
    EXPECT_EQ(stored_answers(quiz(), user_, test_.id), expected);
  }
}

// Question 1 has no chosen row, yet it stays in the divisor, so 1 of 2 gives 50. It also gets a
// stored row, with 0 in place of an answer ID, so a stored result has one row per question row.
TEST_P(Grading, UnansweredQuestionCountsWrongAndIsStoredWithAnswerZero) {
  arrange(2);
  SubmittedSheet sheet = test_.sheet();
  test_.choose(sheet, 0, 1);
  ASSERT_TRUE(submit(sheet)) << db().ErrorMessage();
  EXPECT_EQ(db().Score(), 50);
  EXPECT_EQ(db().TotalCorrect(), 1);
  EXPECT_EQ(stored_answers(quiz(), user_, test_.id),
            (Pairs{{test_.questions[0], test_.right(0)}, {test_.questions[1], 0}}));
}

// Grading and saving scan the answer rows separately. Grading passes over the wrong row and finds
// the correct one chosen, so the question counts as right. Saving takes the first chosen row,
// which is the wrong answer. The stored answer can therefore disagree with the score, and merging
// the two scans would break this test.
TEST_P(Grading, TwoChosenAnswersWrongFirstCountRightAndStoreTheWrongOne) {
  arrange(1);
  SubmittedSheet sheet = test_.sheet();
  test_.choose(sheet, 0, 0);  // wrong, earlier in the table
  test_.choose(sheet, 0, 1);  // right
  ASSERT_TRUE(submit(sheet)) << db().ErrorMessage();
  EXPECT_EQ(db().Score(), 100);
  EXPECT_EQ(db().TotalCorrect(), 1);
  EXPECT_EQ(stored_answers(quiz(), user_, test_.id), (Pairs{{test_.questions[0], test_.wrong(0)}}));
}

TEST_P(Grading, QuestionListedTwiceIsGradedAndStoredTwice) {
  arrange(2);
  SubmittedSheet sheet = test_.sheet();
  // The first question fills two of the three rows. Its single right choice in the answer table
  // serves both rows, which gives 2 correct and two identical stored pairs.
  sheet.questions = {Variant::i4(test_.questions[0]), Variant::i4(test_.questions[0]),
                     Variant::i4(test_.questions[1])};
  test_.choose(sheet, 0, 1);
  // Index 2 is a wrong answer other than the one wrong() returns, hence the direct look into
  // test_.answers below.
  test_.choose(sheet, 1, 2);
  ASSERT_TRUE(submit(sheet)) << db().ErrorMessage();
  EXPECT_EQ(db().TotalCorrect(), 2);
  EXPECT_EQ(db().Score(), 67);  // 2 of 3 rows: the divisor counts the repeated row
  EXPECT_EQ(stored_answers(quiz(), user_, test_.id),
            (Pairs{{test_.questions[0], test_.right(0)},
                   {test_.questions[0], test_.right(0)},
                   {test_.questions[1], test_.answers[1][2]}}));
}

// The front row lies in the path of the scan for question 0, which has to compare its question ID
// and move on without converting "abc" as a flag or an answer ID. The row at the end lies behind
// the right answer, where both scans have already stopped.
TEST_P(Grading, AnswersOfUnlistedQuestionsAreNeverRead) {
  arrange(1);
  SubmittedSheet sheet = test_.sheet();
  test_.choose(sheet, 0, 1);
  // Rows of a question that was not delivered, with flags and an ID that would not convert.
  sheet.answers.insert(sheet.answers.begin(),
                       {Variant::text("abc"), Variant::i4(999999), Variant::text("abc"), Variant::text("abc")});
  sheet.answers.push_back({Variant::null(), Variant::i4(999999), Variant::null(), Variant::text("maybe")});
  ASSERT_TRUE(submit(sheet)) << db().ErrorMessage();
  EXPECT_EQ(db().Score(), 100);
  EXPECT_EQ(stored_answers(quiz(), user_, test_.id), (Pairs{{test_.questions[0], test_.right(0)}}));
}

// Every encoding must give the same grade, 3 of 4 or 75, with the fourth question answered
// wrongly. Both flag columns are re-encoded, so a true value that arrives as -1 or as "True" has
// to count the same for the correct flag and for the chosen flag.
TEST_P(Grading, FlagsConvertFromBooleansNumbersAndText) {
  struct Flags {
    const char* name;
    Variant yes, no;
  };
  const Flags encodings[] = {
      {"Bool", Variant::boolean(true), Variant::boolean(false)},
      {"I2 -1/0", Variant::i2(-1), Variant::i2(0)},
      {"I4 -1/0", Variant::i4(-1), Variant::i4(0)},
      {"R8 -1/0", Variant::r8(-1), Variant::r8(0)},
      {"text True/False", Variant::text("True"), Variant::text("False")},
      {"text TRUE/false", Variant::text("TRUE"), Variant::text("false")},
      {"numeric text", Variant::text("-1"), Variant::text("0")},
  };
  for (const Flags& f : encodings) {
    SCOPED_TRACE(f.name);
    arrange(4);
    SubmittedSheet sheet = test_.sheet();
    for (int q = 0; q < 4; ++q) test_.choose(sheet, q, q < 3 ? 1 : 2);
    // IDs as text and as doubles, as a page's form values may bring them.
    for (SheetAnswer& a : sheet.answers) {
      // as_bool reads the original Boolean before the assignment replaces it, so each flag can be
      // converted just once, and the sheet has to be new for each encoding.
      a.correct = a.correct.as_bool() ? f.yes : f.no;
      a.chosen = a.chosen.as_bool() ? f.yes : f.no;
      a.question_id = Variant::text(automation::to_text(a.question_id));
    }
    // The question list now holds doubles while the answer rows hold text. IDs match only if both
    // sides are converted to numbers before they are compared.
    for (Variant& q : sheet.questions) q = Variant::r8(automation::to_r8(q));
    ASSERT_TRUE(submit(sheet)) << db().ErrorMessage();
    EXPECT_EQ(db().Score(), 75);
    EXPECT_EQ(db().TotalCorrect(), 3);
    EXPECT_EQ(stored_answers(quiz(), user_, test_.id).size(), 4u);
  }
}

// A successful save leaves the text of an earlier failure in place, so a caller has to go by the
// returned value and not by whether ErrorMessage is empty. The last case shows that the Tests row
// supplies just the review flag: without it the result is still stored and CanReview is false.
TEST_P(Grading, SuccessStoresTheDateTakenAndTheReviewFlagAndKeepsErrorMessage) {
  struct Case {
    const char* name;
    bool can_review, delete_test;
    bool expected;
  };
  const Case cases[] = {{"review allowed", true, false, true},
                        {"review refused", false, false, false},
                        {"no Tests row", true, true, false}};
  // The loop uses the same db() object, so this text has to survive all three successful saves.
  db().GetQuestionsForReview(1, 424242);  // leaves a not-found text behind
  const std::string earlier = db().ErrorMessage();
  ASSERT_FALSE(earlier.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    arrange(2, c.can_review);
    // Deleted after arrange, so the assignment in UserTest is still there and the save can find
    // it.
    if (c.delete_test) quiz().exec("DELETE FROM Tests WHERE ID = ?", {Variant::i4(test_.id)});
    SubmittedSheet sheet = test_.sheet();
    test_.choose(sheet, 0, 1);
    double before = automation::now_local().days;
    ASSERT_TRUE(submit(sheet)) << db().ErrorMessage();
    EXPECT_EQ(db().CanReview(), c.expected);
    EXPECT_EQ(db().ErrorMessage(), earlier);
    Variant taken = quiz().scalar("SELECT DateTaken FROM UserTest WHERE UserID = ? AND TestID = ?",
                                  {Variant::i4(user_), Variant::i4(test_.id)});
    ASSERT_EQ(taken.type(), automation::VarType::Date);
    // Dates count in days, so 2.0 / 86400 is two seconds. The margin on both sides allows for a
    // stored time that is coarser than the clock.
    EXPECT_GE(taken.as_date().days, before - 2.0 / 86400);
    EXPECT_LE(taken.as_date().days, automation::now_local().days + 2.0 / 86400);
  }
}

// Two neighbours guard the scope of the replacement: another user's answer for the same test, and
// this user's answer for another test. A delete that filtered by user alone or by test alone would
// remove one of them.
TEST_P(Grading, RetakeReplacesEveryStoredAnswerAndOnlyThisUsersOfThisTest) {
  arrange(3);
  std::int32_t other_user = add_stored_user(quiz(), "bob");
  assign_stored(quiz(), other_user, test_.id);
  StoredTest other_test = add_stored_test(quiz(), 1, 2, 0);
  assign_stored(quiz(), user_, other_test.id);
  store_answer(quiz(), other_user, test_.id, test_.questions[0], test_.wrong(0));
  store_answer(quiz(), user_, other_test.id, other_test.questions[0], other_test.right(0));

  SubmittedSheet first = test_.sheet();
  for (int q = 0; q < 3; ++q) test_.choose(first, q, 1);
  ASSERT_TRUE(submit(first)) << db().ErrorMessage();
  EXPECT_EQ(db().Score(), 100);
  // Moves the date of both of this user's assignments to day 40000, which lies in 2009. After the
  // retake the date of this test must be later, and that of the other test must still be 40000.
  quiz().exec("UPDATE UserTest SET DateTaken = ? WHERE UserID = ?",
              {Variant::date(automation::OleDate{40000}), Variant::i4(user_)});

  SubmittedSheet second = test_.sheet();
  // The retake has one right, one unanswered and one wrong question, so 1 of 3 gives 33. All three
  // stored answers of the first attempt were right, so a leftover row would show in the comparison
  // below.
  test_.choose(second, 0, 1);
  test_.choose(second, 2, 0);
  ASSERT_TRUE(submit(second)) << db().ErrorMessage();
  EXPECT_EQ(db().Score(), 33);
  EXPECT_EQ(db().TotalCorrect(), 1);
  EXPECT_EQ(stored_score(), Variant::i2(33));
  EXPECT_EQ(stored_answers(quiz(), user_, test_.id),
            (Pairs{{test_.questions[0], test_.right(0)}, {test_.questions[1], 0}, {test_.questions[2], test_.wrong(2)}}));
  EXPECT_GT(automation::to_r8(quiz().scalar("SELECT DateTaken FROM UserTest WHERE UserID = ? AND TestID = ?",
                                            {Variant::i4(user_), Variant::i4(test_.id)})),
            40000);
  // Another user's answers of the test, and this user's answers of another test, stay.
  EXPECT_EQ(stored_answers(quiz(), other_user, test_.id), (Pairs{{test_.questions[0], test_.wrong(0)}}));
  EXPECT_EQ(stored_answers(quiz(), user_, other_test.id), (Pairs{{other_test.questions[0], other_test.right(0)}}));
  EXPECT_EQ(automation::to_r8(quiz().scalar("SELECT DateTaken FROM UserTest WHERE UserID = ? AND TestID = ?",
                                            {Variant::i4(user_), Variant::i4(other_test.id)})),
            40000);
}

// The user exists but has no UserTest row for this test. The grade is worked out before the
// assignment is looked up, so Score and TotalCorrect hold 1 of 2 although the call returns false.
// CanReview stays false even though the test allows review.
TEST_P(Grading, UnregisteredUserChangesNothingButKeepsTheGrade) {
  arrange(2);
  std::int32_t stranger = add_stored_user(quiz(), "carl");
  // Gives the stranger an answer that could be lost. If saving deleted old answers and then failed
  // to find the assignment, the snapshot comparison at the end would differ.
  store_answer(quiz(), stranger, test_.id, test_.questions[0], test_.wrong(0));
  const std::string before = result_tables(quiz());
  SubmittedSheet sheet = test_.sheet();
  test_.choose(sheet, 0, 1);
  EXPECT_FALSE(db().SaveResults(stranger, test_.id, sheet.question_list(), sheet.answer_table()));
  EXPECT_EQ(db().ErrorMessage(), "User is not registered for this test.");
  EXPECT_EQ(db().Score(), 50);
  EXPECT_EQ(db().TotalCorrect(), 1);
  EXPECT_FALSE(db().CanReview());
  // The earlier answers are not lost to a submission that could not be stored.
  EXPECT_EQ(result_tables(quiz()), before);
}

// A sheet the page could not have built from delivery: every such sheet is refused whole.
struct RefusedSheet {
  const char* name;
  // Receives a well-formed pair of arrays for two questions of three answers, 2 by 2 and 6 by 4,
  // and changes one or both in place. The columns of the answer table are answer ID, question ID,
  // correct flag and chosen flag.
  std::function<void(const StoredTest&, Variant& questions, Variant& answers)> spoil;
};

// Rebuilds an array with other bounds, each given as lower bound and count: {1, 6} means rows 1 to
// 6. Elements are copied by storage position up to the smaller size, so with equal counts they all
// keep their place, and any left over in a larger array stay at their default value. The result is
// a new array, so a caller may assign it to the variant it came from.
Variant matrix_from(const Variant& v, std::vector<automation::ArrayBound> bounds) {
  const SafeArray& a = *v.as_array();
  SafeArray out(std::move(bounds));
  for (std::size_t i = 0; i < std::min(out.size(), a.size()); ++i) out.elements()[i] = a.elements()[i];
  return Variant::array(std::move(out));
}

void set_cell(Variant& v, std::int32_t r, std::int32_t c, Variant value) { v.as_array_mut()->at({r, c}) = value; }

// The flag cases depend on what grading reads. Row 0 is a wrong answer of question 0, and its
// correct flag in column 2 has to be converted to find that out. Row 4 is the correct answer of
// question 1, so its chosen flag in column 3 is read as well. The same text in the chosen flag of
// a wrong answer would not stop grading; ChosenAnswerThatDoesNotConvertStoresNothing covers that.
const RefusedSheet refused_sheets[] = {
    {"empty_question_list", [](const StoredTest&, Variant& q, Variant&) { q = Variant::array(SafeArray::matrix(0, 2)); }},
    {"empty_question_list_without_answers",
     [](const StoredTest&, Variant& q, Variant& a) {
       // A list without question rows is refused even when there are no answers either. The
       // reverse is allowed: a question with an empty answer table is graded as 0, as
       // lazy_sheet_cases shows.
       q = Variant::array(SafeArray::matrix(0, 2));
       a = Variant::array(SafeArray::matrix(0, 4));
     }},
    {"one_dimensional_questions",
     [](const StoredTest& t, Variant& q, Variant&) {
       SafeArray flat = SafeArray::vector(2);
       flat.at({0}) = Variant::i4(t.questions[0]);
       flat.at({1}) = Variant::i4(t.questions[1]);
       q = Variant::array(std::move(flat));
     }},
    {"questions_lower_bound_1", [](const StoredTest&, Variant& q, Variant&) { q = matrix_from(q, {{1, 2}, {0, 2}}); }},
    {"answers_lower_bound_1", [](const StoredTest&, Variant&, Variant& a) { a = matrix_from(a, {{1, 6}, {0, 4}}); }},
    {"answer_columns_lower_bound_1",
     [](const StoredTest&, Variant&, Variant& a) { a = matrix_from(a, {{0, 6}, {1, 4}}); }},
    {"answer_table_missing_chosen_column",
     [](const StoredTest&, Variant&, Variant& a) { a = matrix_from(a, {{0, 6}, {0, 3}}); }},
    {"question_list_without_columns", [](const StoredTest&, Variant& q, Variant&) { q = matrix_from(q, {{0, 2}, {0, 0}}); }},
    {"three_dimensional_answers",
     [](const StoredTest&, Variant&, Variant& a) { a = matrix_from(a, {{0, 6}, {0, 4}, {0, 1}}); }},
    {"question_id_abc", [](const StoredTest&, Variant& q, Variant&) { set_cell(q, 1, 0, Variant::text("abc")); }},
    // Row 3 is the second question's first answer: its scan reaches it.
    {"answer_question_id_abc", [](const StoredTest&, Variant&, Variant& a) { set_cell(a, 3, 1, Variant::text("abc")); }},
    {"correct_flag_abc", [](const StoredTest&, Variant&, Variant& a) { set_cell(a, 0, 2, Variant::text("abc")); }},
    {"chosen_flag_abc_of_a_correct_answer",
     [](const StoredTest&, Variant&, Variant& a) { set_cell(a, 4, 3, Variant::text("abc")); }},
    {"question_id_null", [](const StoredTest&, Variant& q, Variant&) { set_cell(q, 0, 0, Variant::null()); }},
    {"question_id_too_large", [](const StoredTest&, Variant& q, Variant&) { set_cell(q, 0, 0, Variant::r8(1e12)); }},
    {"questions_not_an_array", [](const StoredTest&, Variant& q, Variant&) { q = Variant::text("1,2"); }},
    {"answers_holding_no_array", [](const StoredTest&, Variant&, Variant& a) { a = Variant::empty_array(); }},
    {"answers_missing", [](const StoredTest&, Variant&, Variant& a) { a = Variant::missing(); }},
    {"more_than_32767_question_rows",
     [](const StoredTest& t, Variant& q, Variant&) {
       // 32768 is one more than a signed 16-bit number can hold. The rows repeat two valid
       // question IDs, so the number of rows is the one thing wrong with this sheet.
       SafeArray big = SafeArray::matrix(32768, 2);
       for (std::int32_t r = 0; r < 32768; ++r) big.at({r, 0}) = Variant::i4(t.questions[r % 2]);
       q = Variant::array(std::move(big));
     }},
};

class RefusedSheets : public ServerTest {};

// Runs all the sheets on one database object that already holds a successful grade, so the test
// also shows what a refusal leaves behind: Score becomes -999, outside the range of a percentage,
// while TotalCorrect keeps its earlier value.
TEST_P(RefusedSheets, FailGradingAndTouchNothing) {
  StoredTest test = add_stored_test(quiz(), 2, 3, 1);
  std::int32_t user = add_stored_user(quiz(), "ann");
  assign_stored(quiz(), user, test.id);
  auto db = quiz().make_database();
  // An earlier submission: 1 of 2 right.
  SubmittedSheet earlier = test.sheet();
  test.choose(earlier, 0, 1);
  test.choose(earlier, 1, 0);
  ASSERT_TRUE(db->SaveResults(user, test.id, earlier.question_list(), earlier.answer_table())) << db->ErrorMessage();
  ASSERT_EQ(db->TotalCorrect(), 1);
  const std::string before = result_tables(quiz());

  for (const RefusedSheet& r : refused_sheets) {
    SCOPED_TRACE(r.name);
    SubmittedSheet sheet = test.sheet();
    // Both questions are answered correctly, so an unspoilt sheet would give a TotalCorrect of 2.
    // The 1 expected below can therefore come only from the earlier submission.
    test.choose(sheet, 0, 1);
    test.choose(sheet, 1, 1);
    // New arrays are built for each case because spoil changes them in place, and damage from one
    // case must not reach the next.
    Variant questions = sheet.question_list(), answers = sheet.answer_table();
    r.spoil(test, questions, answers);
    EXPECT_FALSE(db->SaveResults(user, test.id, questions, answers));
    EXPECT_EQ(db->ErrorMessage(), "Could not calculate grade.");
    EXPECT_EQ(db->Score(), -999);
    EXPECT_EQ(db->TotalCorrect(), 1);
    EXPECT_EQ(result_tables(quiz()), before);
  }
}

// Elements that grading never reads (it stops at a wrong answer's correct flag) but that
// finding the chosen answer must read: the grade stands, nothing is stored.
TEST_P(Grading, ChosenAnswerThatDoesNotConvertStoresNothing) {
  struct Case {
    const char* name;
    std::size_t row, column;  // in the answer table: question 0's rows are 0 to 2, answer 1 correct
    std::int32_t answer;      // the answer of question 0 that the sheet chooses
  };
  // In the first case row 0 is a wrong answer, so grading leaves its chosen flag unread, but the
  // search for the chosen answer starts there and fails. In the second case the search gets to row
  // 2, finds it chosen and fails on its ID.
  const Case cases[] = {{"chosen flag of a wrong answer", 0, 3, 2}, {"ID of a chosen wrong answer", 2, 0, 2}};
  arrange(2);
  SubmittedSheet earlier = test_.sheet();
  // The earlier sheet has no right answer, so the 50 and the 1 expected in the loop must come from
  // the new sheet. Its stored answers must survive the failed save.
  test_.choose(earlier, 1, 0);
  ASSERT_TRUE(submit(earlier)) << db().ErrorMessage();
  const std::string before = result_tables(quiz());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubmittedSheet sheet = test_.sheet();
    test_.choose(sheet, 0, c.answer);
    test_.choose(sheet, 1, 1);
    // Must be a reference, since the assignment below has to change the sheet itself. Column 3
    // selects the chosen flag and any other number the answer ID, so a case for another column
    // needs more than a new table row.
    SheetAnswer& spoilt = sheet.answers[c.row];
    (c.column == 3 ? spoilt.chosen : spoilt.answer_id) = Variant::text("abc");
    EXPECT_FALSE(submit(sheet));
    EXPECT_EQ(db().ErrorMessage(), "Unexpected error in SaveResults.");
    EXPECT_EQ(db().Score(), 50);
    EXPECT_EQ(db().TotalCorrect(), 1);
    EXPECT_EQ(result_tables(quiz()), before);
  }
}

// Sheets whose cells grading and saving read only as far as their scans go, written out
// cell by cell; the user and the test (ID 1) exist, the assignment only where asked.
struct LazySheetCase {
  const char* name;
  // Cells are given in column order and a row may be shorter than the array, as in {i4(5)} for a
  // question row of two columns.
  std::vector<std::vector<Variant>> questions, answers;
  bool assigned;
  bool result;
  std::int16_t score, total_correct;
  std::string message;                                   // ErrorMessage afterwards
  // Listed by question ID and not in the order of the question rows: questions 5, 6, 5 are
  // expected back as 5, 5, 6.
  std::vector<std::pair<std::int32_t, std::int32_t>> stored;  // (QuestionID, AnswerID) after a success
};

// Takes the column count as an argument because an empty list of rows cannot supply it: no rows
// and 4 columns still give a two-dimensional array. Cells missing from a short row keep the
// array's default value, and a row must not be longer than the column count.
Variant sheet_array(const std::vector<std::vector<Variant>>& rows, std::int32_t columns) {
  SafeArray a = SafeArray::matrix(static_cast<std::int32_t>(rows.size()), columns);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      a.at({static_cast<std::int32_t>(r), static_cast<std::int32_t>(c)}) = rows[r][c];
  return Variant::array(std::move(a));
}

Variant i4(std::int32_t v) { return Variant::i4(v); }
Variant text(const char* v) { return Variant::text(v); }
// These constants have to stand above lazy_sheet_cases. Objects at namespace level in one source
// file are initialised in order of definition, and the table copies their values.
const Variant yes = Variant::boolean(true), no = Variant::boolean(false);
const std::string not_registered = "User is not registered for this test.";
const std::string save_failed = "Unexpected error in SaveResults.";

// Most cases come in pairs, unassigned and assigned, to show which step reads the bad cell. In the
// last case grading passes answer 1, correct but not chosen, and answer 2, wrong, and counts the
// third row as right. Saving stops at answer 2 because it is chosen, so {7, 2} is stored and the
// "x" in the third row is not converted.
const LazySheetCase lazy_sheet_cases[] = {
    // The scan for question 5 stops at its first row; the second row is never reached.
    {"unreached_answer_row_unassigned", {{i4(5), text("q")}}, {{i4(1), i4(5), yes, yes}, {i4(2), text("abc"), no, no}},
     false, false, 100, 1, not_registered, {}},
    {"unreached_answer_row_assigned", {{i4(5), text("q")}}, {{i4(1), i4(5), yes, yes}, {i4(2), text("abc"), no, no}},
     true, true, 100, 1, "", {{5, 1}}},
    // Rows after the first right answer of every question, IDs and flags alike.
    {"rows_after_every_first_right_answer", {{i4(5)}, {i4(6)}, {i4(5)}},
     {{i4(1), i4(5), yes, yes}, {i4(3), i4(6), yes, yes}, {text("x"), text("y"), text("z"), text("w")}},
     true, true, 100, 3, "", {{5, 1}, {5, 1}, {6, 3}}},
    // The flags of another question's rows are never read.
    {"flags_of_other_questions_unread", {{i4(5)}}, {{i4(2), i4(6), text("z"), text("w")}, {i4(1), i4(5), yes, yes}},
     true, true, 100, 1, "", {{5, 1}}},
    // With no answer rows the question ID is never compared during grading.
    {"question_id_unconvertible_no_answers_unassigned", {{text("x"), text("q")}}, {}, false, false, 0, 0, not_registered, {}},
    {"question_id_unconvertible_no_answers_assigned", {{text("x"), text("q")}}, {}, true, false, 0, 0, save_failed, {}},
    // The chosen answer's ID is read only after the assignment was found.
    {"chosen_id_unconvertible_unassigned", {{i4(16), text("q")}}, {{text("x"), i4(16), no, yes}}, false, false, 0, 0,
     not_registered, {}},
    {"chosen_id_unconvertible_assigned", {{i4(16), text("q")}}, {{text("x"), i4(16), no, yes}}, true, false, 0, 0,
     save_failed, {}},
    // The first chosen row gives the stored answer, right or wrong; the IDs of later rows
    // are not read for it.
    {"chosen_id_only_of_the_row_found", {{i4(7)}}, {{i4(1), i4(7), yes, no}, {i4(2), i4(7), no, yes}, {text("x"), i4(7), yes, yes}},
     true, true, 100, 1, "", {{7, 2}}},
};

class LazySheets : public ServerTest {};

TEST_P(LazySheets, CellsAreConvertedOnlyWhereTheScansReachThem) {
  for (const LazySheetCase& c : lazy_sheet_cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case keeps stored answers and assignments of one case out of the
    // next.
    QuizDatabase q(GetParam());
    if (q.skipped()) return;
    q.exec("INSERT INTO Tests (Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder, Web) "
           "VALUES ('t', ?, ?, 'f', 0, ?, 'web1')",
           {Variant::boolean(true), Variant::boolean(true), Variant::boolean(false)});
    const std::int32_t test = last_id(q, "Tests"), user = add_stored_user(q, "ann");
    if (c.assigned) assign_stored(q, user, test);
    // Serves both outcomes. After a success this answer to question 99 must be gone, since
    // c.stored does not list it, and after a failure it must still be in the snapshot.
    store_answer(q, user, test, 99, 98);  // an earlier submission's answer
    const std::string before = result_tables(q);
    auto db = q.make_database();
    const bool result = db->SaveResults(user, test, sheet_array(c.questions, 2), sheet_array(c.answers, 4));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(db->ErrorMessage(), c.message);
    EXPECT_EQ(db->Score(), c.score);
    EXPECT_EQ(db->TotalCorrect(), c.total_correct);
    // A failed save is compared over the result tables as a whole, so a partly replaced set of
    // answers would show.
    if (c.result)
      EXPECT_EQ(stored_answers(q, user, test), c.stored);
    else
      EXPECT_EQ(result_tables(q), before);
  }
}

// A TEST_P suite runs only once it is instantiated, so a new fixture needs its own line here.
KELVO_ON_EVERY_ENGINE(Grading);
KELVO_ON_EVERY_ENGINE(LazySheets);
KELVO_ON_EVERY_ENGINE(RefusedSheets);

}  // namespace
}  // namespace kelvo::test
