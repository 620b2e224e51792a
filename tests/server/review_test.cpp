// GetQuestionsForReview with ReviewAnswers and ReviewCorrectAnswers: which stored answers are
// reviewed, what each row holds, and the number of each question's correct answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "tests/server/attempt_support.h"

namespace kelvo::test {
namespace {

using automation::VarType;

// One review row read across the three arrays: the result, ReviewAnswers, ReviewCorrectAnswers.
struct ReviewRow {
  // The question ID is read twice, here from the result and below from ReviewAnswers. expect_row
  // compares both with the same ID, which shows that row i means the same question in both arrays.
  Variant question_id, file_name;
  Variant answer_id, answer_question_id, correct, chosen;
  Variant sentence;
  // Orders by question ID alone. Two rows of one question would compare equal and std::sort may
  // swap them, so tests that use review() store at most one reviewable answer per question for a
  // user.
  bool operator<(const ReviewRow& o) const {
    return automation::to_i4(question_id) < automation::to_i4(o.question_id);
  }
};

// The chosen flag has no parameter: a review row stands for an answer the user stored, so it must
// be true even when that answer is wrong.
void expect_row(const ReviewRow& row, std::int32_t question, const std::string& file, std::int32_t answer,
                bool correct, const Variant& sentence) {
  EXPECT_EQ(row.question_id, Variant::i4(question));
  EXPECT_EQ(row.file_name, Variant::text(file));
  EXPECT_EQ(row.answer_id, Variant::i4(answer));
  EXPECT_EQ(row.answer_question_id, Variant::i4(question));
  EXPECT_EQ(row.correct, Variant::boolean(correct));
  EXPECT_EQ(row.chosen, Variant::boolean(true));
  EXPECT_EQ(row.sentence, sentence);
}

// The number counts from 1, while the fixtures index answers from 0: the answer at index 2 is
// sentence(3).
Variant sentence(int number) { return Variant::text("The correct answer is answer number " + std::to_string(number)); }

class Review : public ServerTest {
 protected:
  // Checks the shapes of the three arrays and reads their rows, in question-ID order (the
  // review names no order of its own).
  std::vector<ReviewRow> review(std::int32_t test, std::int32_t user) {
    // This call has to come first, because it fills the tables that the two properties on the next
    // line return.
    Variant result = db().GetQuestionsForReview(test, user);
    Variant answers = db().ReviewAnswers(), sentences = db().ReviewCorrectAnswers();
    const SafeArray* r = result.as_array();
    const SafeArray* a = answers.as_array();
    const SafeArray* s = sentences.as_array();
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // by hand. The empty vector then fails the caller's own size assertion.
    if (!r || !a || !s) {
      ADD_FAILURE() << "an array is missing";
      return {};
    }
    // Each bound is a lower index and a count, so two columns read {0, 2}. The next two checks tie
    // the other arrays to this row count, which lets one index walk all three.
    EXPECT_EQ(r->bounds(), (std::vector<automation::ArrayBound>{{0, r->bound(0).count}, {0, 2}}));
    EXPECT_EQ(a->bounds(), (std::vector<automation::ArrayBound>{{0, r->bound(0).count}, {0, 4}}));
    EXPECT_EQ(s->bounds(), (std::vector<automation::ArrayBound>{{0, r->bound(0).count}}));
    std::vector<ReviewRow> rows;
    for (std::int32_t i = 0; i < r->bound(0).count; ++i)
      rows.push_back({r->at({i, 0}), r->at({i, 1}), a->at({i, 0}), a->at({i, 1}), a->at({i, 2}), a->at({i, 3}),
                      s->at({i})});
    // Sorting comes after the three arrays are joined into rows, so a question's sentence and
    // chosen answer move with it.
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

// The placeholder has the same shape as a review of one row, so its cells must be compared as
// well. The order of the tests matters: the cells are read only once the array is known to exist
// and to have that shape.
bool is_placeholder(const Variant& v) {
  const SafeArray* a = v.as_array();
  return a && a->bounds() == std::vector<automation::ArrayBound>{{0, 1}, {0, 2}} &&
         a->at({0, 0}) == Variant::i2(0) && a->at({0, 1}) == Variant::text("");
}

TEST_P(Review, ReviewsAnsweredQuestionsWithTheirOutcomeAndTheCorrectNumber) {
  // Four answers per question (A, B, C, D), C correct.
  StoredTest t = add_stored_test(quiz(), 5, 4, 2);
  std::int32_t user = add_stored_user(quiz(), "ann");
  store_answer(quiz(), user, t.id, t.questions[0], t.answers[0][2]);  // right
  // The sentence names the correct answer, not the chosen one, so this row also expects number 3.
  store_answer(quiz(), user, t.id, t.questions[1], t.answers[1][0]);  // wrong
  store_answer(quiz(), user, t.id, t.questions[2], 0);                // unanswered
  // The answer is marked correct, but for the first question. The pair of question and answer does
  // not match, so no row is expected.
  store_answer(quiz(), user, t.id, t.questions[3], t.answers[0][2]);  // an answer of another question
  store_answer(quiz(), user, t.id, t.questions[4], t.answers[4][3]);  // page deleted after the attempt
  quiz().exec("UPDATE Questions SET FileName = 'File_Deleted' WHERE ID = ?", {Variant::i4(t.questions[4])});
  // Other users' and other tests' answers stay out.
  std::int32_t other = add_stored_user(quiz(), "bob");
  // Both foreign answers use the third question, which ann left unanswered. If either leaked in,
  // the review would have three rows instead of two.
  store_answer(quiz(), other, t.id, t.questions[2], t.answers[2][1]);
  store_answer(quiz(), user, t.id + 1, t.questions[2], t.answers[2][1]);

  std::vector<ReviewRow> rows = review(t.id, user);
  ASSERT_EQ(rows.size(), 2u);
  expect_row(rows[0], t.questions[0], "q1.htm", t.answers[0][2], true, sentence(3));
  expect_row(rows[1], t.questions[1], "q2.htm", t.answers[1][0], false, sentence(3));
  EXPECT_EQ(db().ErrorMessage(), "");
}

TEST_P(Review, CorrectAnswerNumberIsTheFirstMarkedCorrectInIdOrder) {
  struct Case {
    const char* name;
    std::vector<bool> correct;  // answers in creation order
    // An empty Variant means the row is still delivered, but without a sentence.
    Variant expected;
  };
  const Case cases[] = {
      {"third of four", {false, false, true, false}, sentence(3)},
      {"first", {true, false}, sentence(1)},
      {"two marked correct", {false, true, false, true}, sentence(2)},
      {"none marked correct", {false, false, false}, Variant()},
      {"only answer", {true}, sentence(1)},
  };
  // Starts with no questions, because each case needs its own number of answers and its own
  // correct flags.
  StoredTest t = add_stored_test(quiz(), 0, 0, 0);
  std::int32_t user = add_stored_user(quiz(), "ann");
  for (const Case& c : cases) {
    quiz().exec("INSERT INTO Questions (TestID, FileName) VALUES (?, ?)", {Variant::i4(t.id), Variant::text(c.name)});
    std::int32_t question = last_id(quiz(), "Questions");
    std::vector<std::int32_t> answers;
    for (bool correct : c.correct) {
      quiz().exec("INSERT INTO Answers (QuestionID, Correct) VALUES (?, ?)",
                  {Variant::i4(question), Variant::boolean(correct)});
      answers.push_back(last_id(quiz(), "Answers"));
    }
    // The last answer is the chosen one, so choice and sentence can differ: with {false, true,
    // false, true} the fourth is chosen and counts as right, yet the sentence names number 2.
    store_answer(quiz(), user, t.id, question, answers.back());
    t.questions.push_back(question);
  }
  std::vector<ReviewRow> rows = review(t.id, user);
  ASSERT_EQ(rows.size(), std::size(cases));
  // Questions were inserted in case order and review() sorts by their ID, so row i belongs to case
  // i; the file name check confirms it.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(rows[i].file_name, Variant::text(cases[i].name));
    EXPECT_EQ(rows[i].correct, Variant::boolean(cases[i].correct.back()));
    EXPECT_EQ(rows[i].sentence, cases[i].expected);
  }
}

TEST_P(Review, NothingToReviewGivesThePlaceholderAndKeepsTheProperties) {
  StoredTest t = add_stored_test(quiz(), 2, 3, 1);
  std::int32_t ann = add_stored_user(quiz(), "ann"), bob = add_stored_user(quiz(), "bob");
  store_answer(quiz(), ann, t.id, t.questions[0], t.right(0));
  store_answer(quiz(), bob, t.id, t.questions[0], 0);  // bob left every question unanswered

  // On a new instance nothing has been filled.
  EXPECT_TRUE(is_placeholder(db().GetQuestionsForReview(t.id, bob)));
  EXPECT_EQ(db().ErrorMessage(), "No Questions found in Database");
  EXPECT_EQ(db().ReviewAnswers().type(), VarType::Array);
  // The property already has the Array type on a new instance but holds no array, so callers must
  // check for null before reading rows.
  EXPECT_EQ(db().ReviewAnswers().as_array(), nullptr);
  EXPECT_EQ(db().ReviewCorrectAnswers().as_array(), nullptr);

  ASSERT_EQ(review(t.id, ann).size(), 1u);
  const Variant answers = db().ReviewAnswers(), sentences = db().ReviewCorrectAnswers();
  // No answers are stored for this user ID. The empty outcome must leave ann's tables in place,
  // which the next two checks compare with the copies taken above.
  EXPECT_TRUE(is_placeholder(db().GetQuestionsForReview(t.id, 99999)));
  EXPECT_EQ(db().ReviewAnswers(), answers);
  EXPECT_EQ(db().ReviewCorrectAnswers(), sentences);
}

TEST_P(Review, ReviewAnswersIsTheSameFieldAsTheDeliveredAnswerTable) {
  StoredTest t = add_stored_test(quiz(), 2, 2, 0);
  std::int32_t user = add_stored_user(quiz(), "ann");
  store_answer(quiz(), user, t.id, t.questions[1], t.right(1));

  ASSERT_EQ(review(t.id, user).size(), 1u);
  // After review both properties give the review's table: the one chosen answer's row.
  for (const Variant& table : {db().AnswersForTest(), db().ReviewAnswers()}) {
    const SafeArray* rows = table.as_array();
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->bound(0).count, 1);
    EXPECT_EQ(automation::to_i4(rows->at({0, 0})), t.right(1));
    EXPECT_EQ(automation::to_i4(rows->at({0, 1})), t.questions[1]);
  }

  db().GetQuestionsForTest(t.id);  // delivery replaces the shared table
  // Both now give the delivered table, as a fresh read of the test's answers has it.
  const Variant delivered = db().GetAnswersForTest(t.id);
  ASSERT_NE(delivered.as_array(), nullptr);
  // Two questions with two answers each give four rows, against one row after the review.
  EXPECT_EQ(delivered.as_array()->bound(0).count, 4);
  EXPECT_EQ(db().ReviewAnswers(), delivered);
  EXPECT_EQ(db().AnswersForTest(), delivered);
  EXPECT_EQ(db().ReviewCorrectAnswers().as_array()->bound(0).count, 1);  // filled by review only

  ASSERT_EQ(review(t.id, user).size(), 1u);
  EXPECT_EQ(db().AnswersForTest().as_array()->bound(0).count, 1);
}

TEST_P(Review, CallerChangingItsCopyDoesNotChangeTheInstance) {
  StoredTest t = add_stored_test(quiz(), 1, 2, 0);
  std::int32_t user = add_stored_user(quiz(), "ann");
  store_answer(quiz(), user, t.id, t.questions[0], t.right(0));
  ASSERT_EQ(review(t.id, user).size(), 1u);
  Variant copy = db().ReviewAnswers();
  copy.as_array_mut()->at({0, 0}) = Variant::i4(-5);
  Variant sentences = db().ReviewCorrectAnswers();
  sentences.as_array_mut()->at({0}) = Variant();
  EXPECT_EQ(db().ReviewAnswers().as_array()->at({0, 0}), Variant::i4(t.right(0)));
  EXPECT_EQ(db().ReviewCorrectAnswers().as_array()->at({0}), sentence(1));
}

TEST_P(Review, MoreThan32767ReviewRowsFail) {
  StoredTest t = add_stored_test(quiz(), 1, 1, 0);
  std::int32_t user = add_stored_user(quiz(), "ann");
  // The same stored answer 32,768 times: each is a review row.
  quiz().exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 32768) "
              "INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID) "
              "SELECT ?, ?, ?, ? FROM n",
              {Variant::i4(user), Variant::i4(t.id), Variant::i4(t.questions[0]), Variant::i4(t.right(0))});
  // One row more than the limit fails the whole call; the list is not cut short.
  EXPECT_TRUE(is_placeholder(db().GetQuestionsForReview(t.id, user)));
  EXPECT_EQ(db().ErrorMessage(), "Unexpected error in GetQuestionsForReview.");
}

TEST(ReviewFailure, UnreachableDatabaseGivesThePlaceholderAndTheFixedText) {
  // Constructing the object with an unreachable path succeeds here; the failure shows only when a
  // member is called.
  server::Database db("/nowhere/Kelvo.udl");
  EXPECT_TRUE(is_placeholder(db.GetQuestionsForReview(1, 1)));
  EXPECT_EQ(db.ErrorMessage(), "Unexpected error in GetQuestionsForReview.");
  EXPECT_EQ(db.ReviewAnswers().as_array(), nullptr);
}

KELVO_ON_EVERY_ENGINE(Review);

}  // namespace
}  // namespace kelvo::test
