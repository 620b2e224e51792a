// Texts that look like SQL, quotes, non-ASCII and very long texts reach the database verbatim
// through every text argument of the test and question members.
#include <gtest/gtest.h>

#include <random>

#include "tests/server/fixture.h"
#include "tests/server/questions_support.h"

namespace kelvo::test {
namespace {

struct HostileText {
  const char* name;
  std::string text;
};

std::vector<HostileText> hostile_texts() {
  std::string long_text;
  while (long_text.size() < 100 * 1024) long_text += "Ünïcødé 'quoted' \"double\"; -- ";
  long_text += "end";  // file and folder names lose surrounding blanks, so none here
  // The same length with no repetition an engine could compress away.
  std::string varied_text;
  const std::vector<std::string> pieces = {"a", "Z", "7",  "'", "\"", ";", "%", "_",
                                           "é", "ß", "試", "🎓", "-",  "(", ")"};
  std::mt19937 pick(20261216);
  while (varied_text.size() < 100 * 1024) varied_text += pieces[pick() % pieces.size()];
  varied_text += "end";
  return {
      {"quotes", "O'Brien's \"final\" test"},
      {"statement_break", "x'); DROP TABLE Tests; --"},
      {"keywords", "SELECT * FROM Users WHERE 1=1 OR ''=''"},
      {"wildcards", "100% of_the *?[a-z] \\ tests"},
      {"non_ascii", "Prüfung 試験 тест 🎓 ½"},
      {"long", long_text},
      {"long_varied", varied_text},
  };
}

class VerbatimText : public ServerTest {};

TEST_P(VerbatimText, EveryTextArgumentIsStoredAndMatchedAsGiven) {
  for (const HostileText& h : hostile_texts()) {
    SCOPED_TRACE(h.name);
    QuizDatabase quiz_db(GetParam());
    auto db = quiz_db.make_database();
    const std::string& t = h.text;
    // A decoy that only adds to the text must never be matched.
    const std::string decoy = t + "_";

    std::string folder = t;
    const std::int32_t id = db->AddTest(t, true, false, folder, 2, false, t);
    ASSERT_GT(id, 0) << db->ErrorMessage();
    EXPECT_TRUE(folder == t);
    add_test(*db, decoy, decoy);
    Grid tests = grid(db->GetTests(t));
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_TRUE(tests[0][0] == Variant::i4(id));
    EXPECT_TRUE(tests[0][1] == Variant::text(t));
    EXPECT_TRUE(tests[0][4] == Variant::text(t));
    EXPECT_TRUE(db->GetTestFolderName(id) == t);

    ASSERT_TRUE(db->UpdateTest(id, "Updated " + t, true, true, folder, 2, false))
        << db->ErrorMessage();
    Grid updated = grid(db->GetTests(t));
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_TRUE(updated[0][1] == Variant::text("Updated " + t));

    AddedQuestion kept = add_question(*db, t, t, t, 2, 1);
    AddedQuestion marked = add_question(*db, t, t, decoy, 2, 2);
    add_question(*db, decoy, decoy, t, 2, 1);
    EXPECT_TRUE(quiz_db.scalar("SELECT FileName FROM Questions WHERE ID = ?",
                               {Variant::i4(kept.id)}) == Variant::text(t));
    Grid delivered = grid(db->GetQuestionsForTest(id));
    EXPECT_TRUE(delivered == (Grid{{Variant::i4(kept.id), Variant::text(t)},
                                   {Variant::i4(marked.id), Variant::text(decoy)}}));

    ASSERT_TRUE(db->UpdateQuestionFileName(decoy, t, t)) << db->ErrorMessage();
    ASSERT_TRUE(db->DeleteQuestion(t, t, t)) << db->ErrorMessage();
    // Of the three questions, only the decoy test's page is untouched.
    EXPECT_GRID(quiz_db.rows("SELECT FileName FROM Questions ORDER BY ID"),
                (Grid{{Variant::text("File_Deleted")}, {Variant::text(t)}}));
    EXPECT_EQ(db->ErrorMessage(), "");

    // The schema is whole: all six tables answer, with the rows the calls left.
    EXPECT_EQ(quiz_db.count("Tests"), 2);
    EXPECT_EQ(quiz_db.count("Answers"), 6);
    for (const char* table : {"Users", "UserTest", "UserQuestion"})
      EXPECT_EQ(quiz_db.count(table), 0) << table;
  }
}

KELVO_ON_EVERY_ENGINE(VerbatimText);

}  // namespace
}  // namespace kelvo::test
