// Members keep reading and writing by the right column names after another connection changes
// a table's columns while the service runs (its sessions and their statements stay cached).
#include <gtest/gtest.h>

#include "platform/data/connection.h"
#include "tests/server/fixture.h"
#include "tests/server/questions_support.h"

namespace kelvo::test {
namespace {

// A session of its own on the quiz database, outside the pool: another program's connection.
std::unique_ptr<data::Session> other_connection(const QuizDatabase& quiz) {
  return data::open_session(data::resolve_connection_string("File Name=" + quiz.udl_path()));
}

// CanReview goes to the end of the table's columns, as a site's own migration might leave it.
void move_can_review_to_the_end(const QuizDatabase& quiz) {
  auto other = other_connection(quiz);
  other->execute("ALTER TABLE Tests DROP COLUMN CanReview", {});
  other->execute("ALTER TABLE Tests ADD COLUMN CanReview BOOLEAN", {});
  other->execute("UPDATE Tests SET CanReview = ?", {Variant::boolean(true)});
}

class SchemaChange : public ServerTest {};

TEST_P(SchemaChange, GetTestsReadsEveryColumnByItsNewPlace) {
  std::string folder = "unit1";
  const std::int32_t id = db().AddTest("Unit 1", false, false, folder, 4, true, "web1");
  ASSERT_GE(id, 1) << db().ErrorMessage();
  // The running service has read the list once: its statements are prepared and described.
  const Grid before = grid(db().GetTests("web1"));
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(before[0][2], Variant::boolean(false));

  move_can_review_to_the_end(quiz());

  const Grid expected{{Variant::i4(id), Variant::text("Unit 1"), Variant::boolean(true), Variant::boolean(false),
                       Variant::text("unit1"), Variant::i2(4), Variant::boolean(true)}};
  Variant list = db().GetTests("web1");
  EXPECT_GRID(grid(list), expected) << db().ErrorMessage();
  EXPECT_EQ(db().ErrorMessage(), "");
}

TEST_P(SchemaChange, AddTestAfterTheChangeAddsOneRowAndReadsItBack) {
  std::string folder = "unit1";
  ASSERT_GE(db().AddTest("Unit 1", false, false, folder, 4, true, "web1"), 1) << db().ErrorMessage();
  move_can_review_to_the_end(quiz());

  folder = "unit2";
  const std::int32_t second = db().AddTest("Unit 2", false, true, folder, 2, false, "web1");
  EXPECT_GE(second, 2) << db().ErrorMessage();
  EXPECT_EQ(quiz().count("Tests"), 2) << "the insert ran more or less than once";
  EXPECT_EQ(quiz().rows("SELECT CanReview, CanReTake, QuestionSubsetCount FROM Tests WHERE ID = ?",
                        {Variant::i4(second)}),
            (Grid{{Variant::boolean(false), Variant::boolean(true), Variant::i2(2)}}));
}

KELVO_ON_EVERY_ENGINE(SchemaChange);

}  // namespace
}  // namespace kelvo::test
