// Test delivery: GetQuestionsForTest with its answer table, AnswersForTest, GetAnswersForTest.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/server/fixture.h"
#include "tests/server/questions_support.h"

namespace kelvo::test {
namespace {

// These tests check which questions a test delivers, in what order, and which answer rows go with
// them. Rows are arranged in a throwaway database, the member under test is called, and its result
// is compared as a grid with one built from the arranged order and from plain SQL.
// GetQuestionsForTest also fills a table inside the instance, so AnswersForTest has to be read
// afterwards and from the same instance. Fixed order, random draws, the life of that table and
// GetAnswersForTest each have their own suite, run per engine.
struct Question {
  std::int32_t id;
  std::string file;
};

// A test of `total` questions whose stored order is not the order they were added in: odd
// positions get SortOrder 0 and even ones 1, so the order is odd IDs, then even IDs.
struct Delivery {
  std::int32_t test = 0;
  std::vector<Question> stored;  // in stored order
};

// Questions are attached through site and folder, not through the test ID, so a second arrangement
// in the same database needs a different folder. The file names carry the folder too, which keeps
// them distinct between arrangements.
Delivery arrange_delivery(server::Database& db, QuizDatabase& quiz, int total, std::int16_t subset,
                          bool random, const std::string& folder = "unit1") {
  Delivery d;
  d.test = add_test(db, "web1", folder, subset, random);
  std::vector<Question> added;
  for (int i = 0; i < total; ++i) {
    std::string file = folder + "_q" + std::to_string(i) + ".htm";
    // Answer counts cycle through 2, 3, 4, so a table built for the wrong questions usually
    // differs in length as well as in IDs.
    std::int16_t answers = static_cast<std::int16_t>(2 + i % 3);
    added.push_back({add_question(db, "web1", folder, file, answers, 1).id, file});
    // With total 4, q0 and q2 get 1 while q1 and q3 get 0, so the expected order is q1, q3, q0,
    // q2. Code that simply returned insertion order would fail.
    quiz.exec("UPDATE Questions SET SortOrder = ? WHERE ID = ?",
              {Variant::i4(i % 2 == 0 ? 1 : 0), Variant::i4(added.back().id)});
  }
  // These two passes mirror the SortOrder values written above and must change with them.
  // Questions with equal SortOrder are expected in the order they were added.
  for (int i = 1; i < total; i += 2) d.stored.push_back(added[i]);
  for (int i = 0; i < total; i += 2) d.stored.push_back(added[i]);
  return d;
}

// Keeps the given order, because the grid comparison is also a check of delivery order.
Grid question_list(const std::vector<Question>& questions) {
  Grid g;
  for (const Question& q : questions) g.push_back({Variant::i4(q.id), Variant::text(q.file)});
  return g;
}

// Every answer of the given questions, ascending answer ID, chosen flag false.
Grid expected_answers(QuizDatabase& quiz, const std::set<std::int32_t>& questions) {
  Grid out;
  // Reads the whole table and filters by question, so rows of other tests in the same database
  // drop out. The order is by answer ID across all the questions, whatever order they were
  // delivered in.
  for (auto& row : quiz.rows("SELECT ID, QuestionID, Correct FROM Answers ORDER BY ID"))
    if (questions.count(row[1].as_i4()))
      out.push_back({row[0], row[1], row[2], Variant::boolean(false)});
  return out;
}

// Duplicates collapse in the set, so comparing its size with the list's length reveals a repeated
// question.
std::set<std::int32_t> ids_of(const Grid& list) {
  std::set<std::int32_t> ids;
  for (const auto& row : list) ids.insert(row.at(0).as_i4());
  return ids;
}

class DeliveryInStoredOrder : public ServerTest {};

TEST_P(DeliveryInStoredOrder, SubsetCountChoosesHowManyFromTheFront) {
  // A subset of 0 means all questions, and one larger than the total is cut to the total: 9 of 4
  // delivers 4, and 32767, the largest 16-bit value, delivers 10.
  struct Case {
    int total;
    std::int16_t subset;
    std::size_t delivered;
  } cases[] = {{4, 0, 4}, {4, 4, 4}, {4, 9, 4}, {10, 3, 3}, {10, 1, 1}, {10, 32767, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.subset) + " of " + std::to_string(c.total));
    // A database per case lets each one reuse the same folder without seeing the questions of the
    // case before.
    QuizDatabase quiz_db(GetParam());
    auto db = quiz_db.make_database();
    Delivery d = arrange_delivery(*db, quiz_db, c.total, c.subset, false);
    std::vector<Question> front(d.stored.begin(),
                                d.stored.begin() + static_cast<long>(c.delivered));
    // Repeated calls on one instance must give the same front part each time, and the answer table
    // must be replaced rather than appended to.
    for (int call = 0; call < 3; ++call) {
      Variant list = db->GetQuestionsForTest(d.test);
      EXPECT_GRID(grid(list), question_list(front)) << show(list);
      EXPECT_GRID(grid(db->AnswersForTest()),
                  expected_answers(quiz_db, ids_of(question_list(front))));
    }
    EXPECT_EQ(db->ErrorMessage(), "");
  }
}

TEST_P(DeliveryInStoredOrder, DeletedPagesAreNeverDeliveredNorCounted) {
  Delivery d = arrange_delivery(db(), quiz(), 6, 3, false);
  // The first and third of the stored order lose their pages.
  for (std::size_t gone : {0u, 2u})
    ASSERT_TRUE(db().UpdateQuestionFileName(d.stored[gone].file, "unit1", "web1"));
  // The stored order is q1, q3, q5, q0, q2, q4. Without q1 and q5 it is q3, q0, q2, q4, so a
  // subset of 3 delivers q3, q0, q2. Cutting to three before dropping deleted questions would
  // deliver q3 alone.
  std::vector<Question> live{d.stored[1], d.stored[3], d.stored[4], d.stored[5]};
  Variant list = db().GetQuestionsForTest(d.test);
  EXPECT_GRID(grid(list), question_list({live[0], live[1], live[2]})) << show(list);
  EXPECT_GRID(grid(db().AnswersForTest()),
              expected_answers(quiz(), {live[0].id, live[1].id, live[2].id}));

  std::set<std::int32_t> live_ids = ids_of(question_list(live));
  // GetAnswersForTest ignores the subset: answers of all four live questions are expected, not
  // just of the three delivered.
  Grid all = grid(db().GetAnswersForTest(d.test));
  std::set<std::int32_t> answered;
  for (const auto& row : all) answered.insert(row.at(1).as_i4());
  EXPECT_EQ(answered, live_ids);
}

KELVO_ON_EVERY_ENGINE(DeliveryInStoredOrder);

class RandomDelivery : public ServerTest {};

TEST_P(RandomDelivery, SubsetsAreDistinctQuestionsAndEveryCallDrawsAfresh) {
  Delivery d = arrange_delivery(db(), quiz(), 10, 3, true);
  std::map<std::int32_t, std::string> pool;
  for (const Question& q : d.stored) pool[q.id] = q.file;
  // Vectors keep the order of the draw, so the same three questions in another order count as a
  // different draw: 10 * 9 * 8 possibilities.
  std::set<std::vector<std::int32_t>> seen;
  const int calls = 50;
  for (int call = 0; call < calls; ++call) {
    Grid list = grid(db().GetQuestionsForTest(d.test));
    ASSERT_EQ(list.size(), 3u);
    std::vector<std::int32_t> order;
    for (const auto& row : list) {
      // Must stop the test here, since the lookup on the next line would otherwise insert an empty
      // name for an unknown ID.
      ASSERT_TRUE(pool.count(row[0].as_i4()));
      EXPECT_EQ(row[1], Variant::text(pool[row[0].as_i4()]));
      order.push_back(row[0].as_i4());
    }
    EXPECT_EQ(ids_of(list).size(), 3u) << "a question delivered twice";
    EXPECT_GRID(grid(db().AnswersForTest()), expected_answers(quiz(), ids_of(list)));
    seen.insert(order);
  }
  // 720 equally likely ordered draws: 50 fair calls give about 48 different ones; a draw
  // repeated because the clock had not moved would collapse this count.
  EXPECT_GE(seen.size(), 40u);
}

TEST_P(RandomDelivery, NewInstancesInTheSameTickDoNotRepeatEachOther) {
  Delivery d = arrange_delivery(db(), quiz(), 10, 3, true);
  std::set<std::vector<std::int32_t>> first_draws;
  for (int i = 0; i < 20; ++i) {
    auto fresh = quiz().make_database();
    std::vector<std::int32_t> order;
    for (const auto& row : grid(fresh->GetQuestionsForTest(d.test)))
      order.push_back(row[0].as_i4());
    first_draws.insert(order);
  }
  // Twenty fair draws out of 720 nearly always give 19 or 20 different ones, so 15 leaves ample
  // room for chance. Instances starting from the same seed would repeat one draw and fall far
  // below it.
  EXPECT_GE(first_draws.size(), 15u);
}

TEST_P(RandomDelivery, WithoutASubsetEveryQuestionComesOnceInSomeOrder) {
  Delivery d = arrange_delivery(db(), quiz(), 10, 0, true);
  std::set<std::int32_t> all = ids_of(question_list(d.stored));
  std::set<std::vector<std::int32_t>> orders;
  for (int call = 0; call < 10; ++call) {
    Grid list = grid(db().GetQuestionsForTest(d.test));
    ASSERT_EQ(list.size(), 10u);
    // Ten rows together with ten distinct expected IDs prove that each question comes exactly
    // once.
    EXPECT_EQ(ids_of(list), all);
    std::vector<std::int32_t> order;
    for (const auto& row : list) order.push_back(row[0].as_i4());
    orders.insert(order);
  }
  // Ten questions have 3,628,800 orders, so even one repeat in ten calls is very unlikely; the
  // bound still tolerates one.
  EXPECT_GE(orders.size(), 9u);
}

TEST_P(RandomDelivery, ASingleLiveQuestionIsDelivered) {
  for (std::int16_t subset : {0, 1, 5}) {
    QuizDatabase quiz_db(GetParam());
    auto db = quiz_db.make_database();
    Delivery d = arrange_delivery(*db, quiz_db, 2, subset, true);
    // Of the stored order q1, q0 this removes q0, leaving a random choice from a single question.
    // Subsets 0, 1 and 5 must all deliver just q1.
    ASSERT_TRUE(db->UpdateQuestionFileName(d.stored[1].file, "unit1", "web1"));
    Variant list = db->GetQuestionsForTest(d.test);
    EXPECT_GRID(grid(list), question_list({d.stored[0]})) << subset << show(list);
    EXPECT_EQ(db->ErrorMessage(), "");
  }
}

KELVO_ON_EVERY_ENGINE(RandomDelivery);

// The answer table an instance keeps, across calls.
class AnswerTableState : public ServerTest {};

TEST_P(AnswerTableState, ASecondCallReplacesItOnlyOnceItReachesTheAnswers) {
  Delivery first = arrange_delivery(db(), quiz(), 4, 0, false, "first");
  Delivery second = arrange_delivery(db(), quiz(), 2, 0, false, "second");
  const std::int32_t no_questions = add_test(db(), "web1", "empty");
  const std::int32_t all_deleted = arrange_delivery(db(), quiz(), 1, 0, false, "gone").test;
  ASSERT_TRUE(db().UpdateQuestionFileName("gone_q0.htm", "gone", "web1"));
  const std::int32_t no_answers = add_test(db(), "web1", "bare");
  // A live question with no answers gets past the question checks and fails only at the answers,
  // which is the one failure below that replaces the table.
  add_question(db(), "web1", "bare", "bare.htm", 0, 0);
  const std::int32_t negative_subset = arrange_delivery(db(), quiz(), 3, -1, false, "neg").test;
  const std::int32_t null_random = arrange_delivery(db(), quiz(), 2, 0, false, "nullrandom").test;
  // The NULLs are written by direct SQL after the arrangement, as the helper takes only real
  // values for these columns.
  quiz().exec("UPDATE Tests SET RandomOrder = NULL WHERE ID = ?", {Variant::i4(null_random)});
  const std::int32_t null_subset = arrange_delivery(db(), quiz(), 2, 0, false, "nullsubset").test;
  quiz().exec("UPDATE Tests SET QuestionSubsetCount = NULL WHERE ID = ?",
              {Variant::i4(null_subset)});

  const Grid first_table = expected_answers(quiz(), ids_of(question_list(first.stored)));
  const Grid second_table = expected_answers(quiz(), ids_of(question_list(second.stored)));
  struct Case {
    std::int32_t test;
    Grid result;
    std::string message;
    Grid table;  // the answer table afterwards
  } cases[] = {
      {99, question_placeholder, "Test not found for Test ID: 99", first_table},
      {no_questions, question_placeholder, "No Questions found in Database", first_table},
      {all_deleted, question_placeholder, "No Questions found in Database", first_table},
      {negative_subset, question_placeholder, "Unexpected error in GetQuestionsForTest.",
       first_table},
      {null_random, question_placeholder, "Unexpected error in GetQuestionsForTest.", first_table},
      {null_subset, question_placeholder, "Unexpected error in GetQuestionsForTest.", first_table},
      {no_answers, question_placeholder, "No Answers found in Database", answer_placeholder_grid},
      {second.test, question_list(second.stored), "", second_table},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    auto fresh = quiz().make_database();
    // Each case starts from an instance already holding the first test's table. Without that, a
    // kept table could not be told from one never filled.
    ASSERT_EQ(grid(fresh->GetQuestionsForTest(first.test)), question_list(first.stored));
    ASSERT_EQ(grid(fresh->AnswersForTest()), first_table);
    Variant result = fresh->GetQuestionsForTest(c.test);
    EXPECT_GRID(grid(result), c.result) << show(result);
    EXPECT_EQ(fresh->ErrorMessage(), c.message);
    EXPECT_GRID(grid(fresh->AnswersForTest()), c.table);
  }
}

TEST_P(AnswerTableState, TheCallerGetsACopy) {
  Delivery d = arrange_delivery(db(), quiz(), 2, 0, false);
  db().GetQuestionsForTest(d.test);
  Variant copy = db().AnswersForTest();
  const Grid before = grid(copy);
  ASSERT_FALSE(before.empty());
  // Changes one element of the returned array. If AnswersForTest handed out the instance's own
  // storage, the next read would differ from the grid saved before the change.
  copy.as_array_mut()->at({0, 3}) = Variant::boolean(true);
  EXPECT_GRID(grid(db().AnswersForTest()), before);
}

TEST_P(AnswerTableState, BrokenDatabaseGivesTheGenericTextAndKeepsTheTable) {
  Delivery d = arrange_delivery(db(), quiz(), 2, 0, false);
  db().GetQuestionsForTest(d.test);
  const Grid table = grid(db().AnswersForTest());
  // The questions can still be read, so the call fails only when it turns to the answers. Unlike a
  // query that finds no answers, this error leaves the earlier table in place.
  quiz().exec("DROP TABLE Answers");
  EXPECT_GRID(grid(db().GetQuestionsForTest(d.test)), question_placeholder);
  EXPECT_EQ(db().ErrorMessage(), "Unexpected error in GetQuestionsForTest.");
  EXPECT_GRID(grid(db().AnswersForTest()), table);
  server::Database unreachable("/nowhere/Kelvo.udl");
  EXPECT_GRID(grid(unreachable.GetQuestionsForTest(d.test)), question_placeholder);
  EXPECT_EQ(unreachable.ErrorMessage(), "Unexpected error in GetQuestionsForTest.");
  // This instance never completed a delivery, so there is no earlier table to keep and the value
  // holds no array.
  EXPECT_EQ(unreachable.AnswersForTest().as_array(), nullptr);
}

KELVO_ON_EVERY_ENGINE(AnswerTableState);

class GetAnswersForTestMember : public ServerTest {};

TEST_P(GetAnswersForTestMember, AllLiveAnswersInStoredQuestionOrderThenAnswerOrder) {
  // Subset 2 and random order are set to show that GetAnswersForTest heeds neither.
  Delivery d = arrange_delivery(db(), quiz(), 5, 2, true);
  arrange_delivery(db(), quiz(), 2, 0, false, "other");
  ASSERT_TRUE(db().UpdateQuestionFileName(d.stored[1].file, "unit1", "web1"));
  Grid expected;
  for (std::size_t i = 0; i < d.stored.size(); ++i) {
    if (i == 1) continue;
    // Asked one question at a time, because a single call for all would sort by answer ID and put
    // q0's rows before q1's. With q3 deleted, the expected rows are those of q1, q0, q2 and q4: 3
    // + 2 + 4 + 3 = 12.
    Grid answers = expected_answers(quiz(), {d.stored[i].id});
    expected.insert(expected.end(), answers.begin(), answers.end());
  }
  auto fresh = quiz().make_database();
  Variant table = fresh->GetAnswersForTest(d.test);
  EXPECT_GRID(grid(table), expected) << show(table);
  // Nothing is kept: the instance's own table still holds no array.
  EXPECT_EQ(fresh->AnswersForTest().as_array(), nullptr);
  EXPECT_EQ(fresh->ErrorMessage(), "");
}

TEST_P(GetAnswersForTestMember, NoAnswersGivesThePlaceholder) {
  add_test(db(), "web1", "bare");
  add_question(db(), "web1", "bare", "bare.htm", 0, 0);
  const std::int32_t only_deleted = arrange_delivery(db(), quiz(), 1, 0, false, "gone").test;
  ASSERT_TRUE(db().UpdateQuestionFileName("gone_q0.htm", "gone", "web1"));
  const std::int32_t bare = automation::to_i4(
      quiz().scalar("SELECT ID FROM Tests WHERE FolderName = ?", {Variant::text("bare")}));
  // A question without answers, a test whose only question is deleted and an unknown test ID all
  // end in the same message. GetQuestionsForTest, by contrast, reports an unknown test separately.
  for (std::int32_t test : {bare, only_deleted, std::int32_t{99}}) {
    auto fresh = quiz().make_database();
    EXPECT_GRID(grid(fresh->GetAnswersForTest(test)), answer_placeholder_grid) << test;
    EXPECT_EQ(fresh->ErrorMessage(), "No Answers found in Database");
  }
}

TEST_P(GetAnswersForTestMember, BrokenDatabaseGivesThePlaceholderAndTheGenericText) {
  Delivery d = arrange_delivery(db(), quiz(), 2, 0, false);
  quiz().exec("DROP TABLE Answers");
  TempFolder nowhere;
  // Two different failures: a database that opens but lacks the table, and a data-link path at
  // which no file was created.
  for (const std::string& udl : {quiz().udl_path(), nowhere.file("Kelvo.udl")}) {
    server::Database broken(udl);
    EXPECT_GRID(grid(broken.GetAnswersForTest(d.test)), answer_placeholder_grid);
    EXPECT_EQ(broken.ErrorMessage(), "Unexpected error in GetAnswersForTest.");
  }
}

KELVO_ON_EVERY_ENGINE(GetAnswersForTestMember);

}  // namespace
}  // namespace kelvo::test
