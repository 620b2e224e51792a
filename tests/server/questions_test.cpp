// Question and answer authoring: AddQuestion, DeleteQuestion and UpdateQuestionFileName.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "server/database_dispatch.h"
#include "tests/server/fixture.h"
#include "tests/server/questions_support.h"

namespace kelvo::test {
namespace {

// Compared as a whole with ErrorMessage, so the two spaces after each full stop count.
const char* const folder_not_found =
    "The Test Folder Name cannot be found.  The user probably changed the folder name so the "
    "FrontPage folder name differs from what is in the database.  Please contact the system "
    "administrator to have that person get a list of all of the Folder Names in the database to "
    "help fix the problem.";

// What AddQuestion hands back when nothing of the call was stored: 0, then Empty elements.
std::vector<Variant> nothing_stored(std::int16_t answers) {
  // answers must not be negative: the cast turns -1 into the largest size_t, adding 1 wraps to an
  // empty vector, and v[0] below would write outside it. A count of 3 gives four elements, 0 gives
  // one.
  std::vector<Variant> v(static_cast<std::size_t>(answers) + 1);
  // I2 rather than I4 marks the failure: a stored question comes back with its ID as I4, and
  // add_question tells the two apart by that type.
  v[0] = Variant::i2(0);
  return v;
}

class AddQuestionMember : public ServerTest {};

// The nine cases add their pages to one test in one database, so the rows pile up and the count at
// the end covers the whole run.
TEST_P(AddQuestionMember, StoresTheQuestionAndNumbersItsAnswers) {
  const std::int32_t test_id = add_test(db(), "web1", "unit1");
  struct Case {
    std::int16_t answers;
    std::int16_t correct;  // 1-based; outside 1..answers marks none
  } cases[] = {{4, 2}, {4, 1}, {4, 4}, {4, 0}, {4, -1}, {4, 5}, {1, 1}, {0, 1}, {0, 0}};
  // Numbers the files q1.htm to q9.htm, so a row read back by ID can be told from those of earlier
  // cases.
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = "q" + std::to_string(++n) + ".htm";
    SCOPED_TRACE(file + " answers " + std::to_string(c.answers) + " correct " +
                 std::to_string(c.correct));
    Variant result = db().AddQuestion("web1", "unit1", file, c.answers, c.correct);
    std::vector<Variant> ids = elements(result);
    // Fatal, because ids[0] and ids[k] are indexed below.
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(c.answers) + 1) << show(result);
    ASSERT_EQ(ids[0].type(), VarType::I4) << show(result);
    EXPECT_GRID(quiz().rows("SELECT TestID, FileName FROM Questions WHERE ID = ?", {ids[0]}),
                (Grid{{Variant::i4(test_id), Variant::text(file)}}));
    Grid expected;
    // Row k pairs the ID returned for answer k with whether it is the right one: {4, 2} expects
    // false, true, false, false, while correct 0, -1 or 5 expects four times false. The query
    // sorts by ID, so equality also shows that answer IDs rise with the answer number. With no
    // answers both grids are empty.
    for (std::int16_t k = 1; k <= c.answers; ++k)
      expected.push_back({ids[k], Variant::boolean(k == c.correct)});
    EXPECT_GRID(
        quiz().rows("SELECT ID, Correct FROM Answers WHERE QuestionID = ? ORDER BY ID", {ids[0]}),
        expected);
  }
  EXPECT_EQ(quiz().count("Questions"), static_cast<long long>(std::size(cases)));
  EXPECT_EQ(db().ErrorMessage(), "");
}

// AddQuestion compares folder and web exactly as given: a leading or trailing space is enough to
// miss the test. The removal members below differ, as they trim the folder.
TEST_P(AddQuestionMember, UnknownFolderOrWebStoresNothing) {
  add_test(db(), "web1", "unit1");
  struct Case {
    const char* web;
    const char* folder;
  } cases[] = {{"web1", "unit2"},  {"web2", "unit1"},  {"web1", " unit1"},
               {"web1", "unit1 "}, {" web1", "unit1"}, {"", ""}};
  for (const Case& c : cases) {
    // A new instance for each case starts without the previous case's text, which is the same one
    // and would hide a call that set no message.
    auto fresh = quiz().make_database();
    Variant result = fresh->AddQuestion(c.web, c.folder, "q1.htm", 3, 1);
    EXPECT_EQ(elements(result), nothing_stored(3)) << "'" << c.web << "' '" << c.folder << "'";
    EXPECT_EQ(fresh->ErrorMessage(), folder_not_found);
  }
  EXPECT_EQ(quiz().count("Questions"), 0);
  EXPECT_EQ(quiz().count("Answers"), 0);
}

// Folder and web need not be unique among tests; the one added first wins. The removal tests rely
// on this when they place a question under the second test by hand.
TEST_P(AddQuestionMember, TwoTestsSharingFolderAndWebGiveItToTheOlder) {
  std::int32_t older = add_test(db(), "web1", "unit1");
  add_test(db(), "web1", "unit1");
  AddedQuestion q = add_question(db(), "web1", "unit1", "q1.htm");
  EXPECT_EQ(quiz().scalar("SELECT TestID FROM Questions WHERE ID = ?", {Variant::i4(q.id)}),
            Variant::i4(older));
}

TEST_P(AddQuestionMember, NegativeAnswerCountIsRaisedToTheCallerAndWritesNothing) {
  add_test(db(), "web1", "unit1");
  // Whatever text this call leaves is the reference: the comparison at the end shows that the
  // throwing calls did not touch it.
  db().GetTests("no such web");
  const std::string earlier = db().ErrorMessage();
  auto dispatch = server::make_database_dispatch(quiz().udl_path());
  // The value nearest to zero and the lowest an int16_t holds. The explicit type keeps the list
  // elements from being int, which would narrow at the call.
  for (std::int16_t count : {std::int16_t{-1}, std::int16_t{-32768}}) {
    // Caught by hand because the error code matters here; through the dispatch below the exception
    // type is enough.
    try {
      db().AddQuestion("web1", "unit1", "q1.htm", count, 1);
      ADD_FAILURE() << "no error raised for " << count;
    } catch (const automation::ComError& e) {
      EXPECT_EQ(e.code(), automation::hr::subscript_out_of_range);
    }
    // Integers arrive as I4 here although the member takes int16_t, so the dispatch has to convert
    // them before the call.
    std::vector<Variant> args{Variant::text("web1"), Variant::text("unit1"),
                              Variant::text("q1.htm"), Variant::i4(count), Variant::i4(1)};
    EXPECT_THROW(dispatch->Invoke("AddQuestion", args), automation::ComError);
  }
  EXPECT_EQ(db().ErrorMessage(), earlier);
  EXPECT_EQ(quiz().count("Questions"), 0);
  EXPECT_EQ(quiz().count("Answers"), 0);
}

// A question page with fewer answer rows than it shows would be graded wrongly, so a failure
// after the test was found leaves nothing of the call, and the result names no row.
TEST_P(AddQuestionMember, FailureAfterTheTestWasFoundLeavesNothing) {
  struct Case {
    const char* name;
    // Run in list order: the PostgreSQL trigger names a function that must exist first, while
    // SQLite carries the trigger body inline.
    std::vector<const char*> sqlite_sql, postgres_sql;  // what breaks it, per engine
  } cases[] = {
      {"answers lose a column",
       {"ALTER TABLE Answers RENAME COLUMN Correct TO Right_Answer"},
       {"ALTER TABLE Answers RENAME COLUMN Correct TO Right_Answer"}},
      {"third answer refused",
       {"CREATE TRIGGER refuse_third_answer BEFORE INSERT ON Answers "
        "WHEN (SELECT COUNT(*) FROM Answers) >= 2 BEGIN SELECT RAISE(ABORT, 'disk full'); END"},
       {"CREATE FUNCTION refuse_third_answer() RETURNS trigger LANGUAGE plpgsql AS "
        "'BEGIN IF (SELECT COUNT(*) FROM Answers) >= 2 THEN RAISE EXCEPTION ''disk full''; END IF; "
        "RETURN NEW; END'",
        "CREATE TRIGGER refuse_third_answer BEFORE INSERT ON Answers FOR EACH ROW "
        "EXECUTE FUNCTION refuse_third_answer()"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases damage the schema for good, so each gets a database of its own and the fixture's
    // stays untouched.
    QuizDatabase quiz_db(GetParam());
    auto db = quiz_db.make_database();
    add_test(*db, "web1", "unit1");
    // Stored before the damage, to show that earlier work survives. It has no answers, so the
    // refusing trigger starts counting at 0: two of the four new answers go in, the third fails,
    // and a final count of 0 proves that those two were undone.
    add_question(*db, "web1", "unit1", "kept.htm", 0, 0);
    for (const char* sql : GetParam() == Engine::SQLite ? c.sqlite_sql : c.postgres_sql)
      quiz_db.exec(sql);
    Variant result = db->AddQuestion("web1", "unit1", "q1.htm", 4, 2);
    EXPECT_EQ(elements(result), nothing_stored(4)) << show(result);
    // The whole text, with no description after it, unlike the removal members' detailed failure
    // text.
    EXPECT_EQ(db->ErrorMessage(), "Unexpected error in AddQuestion.");
    EXPECT_GRID(quiz_db.rows("SELECT FileName FROM Questions"),
                (Grid{{Variant::text("kept.htm")}}));
    EXPECT_EQ(quiz_db.count("Answers"), 0);
  }
}

KELVO_ON_EVERY_ENGINE(AddQuestionMember);

// DeleteQuestion and UpdateQuestionFileName find their questions the same way; each case
// runs through both over a fresh database.
struct RemovalMember {
  const char* name;
  // The order is file, folder, web, the reverse of AddQuestion. All three are strings, so the
  // compiler would not notice a swap.
  bool (server::Database::*call)(const std::string&, const std::string&, const std::string&);
  bool deletes;  // deletes the rows; otherwise marks them "File_Deleted"
};

// An entry added here runs through both tests of QuestionRemoval; the flag selects which outcome
// they expect.
const RemovalMember removal_members[] = {
    {"DeleteQuestion", &server::Database::DeleteQuestion, true},
    {"UpdateQuestionFileName", &server::Database::UpdateQuestionFileName, false},
};

// The questions a removal may touch, by the label the cases use.
struct Arranged {
  std::map<std::string, std::int32_t> question;
  long long answers = 0;
};

Arranged arrange_pages(server::Database& db) {
  add_test(db, "web1", "unit1");
  add_test(db, "web1", "unit2");
  add_test(db, "web2", "unit1");
  Arranged a;
  // q1.htm exists under three tests, so a removal that ignored the folder or the web would hit a
  // second row and show up. The labels read web/folder/page.
  a.question["web1/unit1/q1"] = add_question(db, "web1", "unit1", "q1.htm", 3, 1).id;
  a.question["web1/unit1/q2"] = add_question(db, "web1", "unit1", "q2.htm", 2, 2).id;
  a.question["web1/unit2/q1"] = add_question(db, "web1", "unit2", "q1.htm", 2, 1).id;
  a.question["web2/unit1/q1"] = add_question(db, "web2", "unit1", "q1.htm", 4, 3).id;
  // The sum of the answer counts above: 3 + 2 + 2 + 4.
  a.answers = 11;
  return a;
}

class QuestionRemoval : public ServerTest {};

TEST_P(QuestionRemoval, MatchesTrimmedFileAndFolderAndTheWebAsGiven) {
  struct Case {
    const char* file;
    const char* folder;
    const char* web;
    // Labels from arrange_pages. An empty set still expects success: a removal that finds nothing
    // returns true and leaves the rows alone. Spaces around file and folder are trimmed, a tab is
    // not.
    std::set<std::string> matched;
  } cases[] = {
      {"q1.htm", "unit1", "web1", {"web1/unit1/q1"}},
      {"  q1.htm  ", "  unit1 ", "web1", {"web1/unit1/q1"}},
      {"q2.htm ", " unit1", "web1", {"web1/unit1/q2"}},
      {"q1.htm", "unit1", "web2", {"web2/unit1/q1"}},
      {"q1.htm", "unit1", " web1", {}},
      {"q1.htm", "unit1", "web1 ", {}},
      {"\tq1.htm", "unit1", "web1", {}},
      {"q3.htm", "unit1", "web1", {}},
      {"q1.htm", "unit3", "web1", {}},
      {"", "", "", {}},
  };
  for (const RemovalMember& m : removal_members) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(m.name) + " '" + c.file + "' '" + c.folder + "' '" + c.web + "'");
      QuizDatabase quiz_db(GetParam());
      auto db = quiz_db.make_database();
      Arranged a = arrange_pages(*db);
      // The parentheses around .* are needed, since the call operator binds tighter than the
      // member pointer.
      EXPECT_TRUE(((*db).*m.call)(c.file, c.folder, c.web)) << db->ErrorMessage();
      EXPECT_EQ(db->ErrorMessage(), "");
      // Checks the questions that should be hit and those that should not, so a removal that goes
      // too far fails as well.
      for (const auto& [label, id] : a.question) {
        Grid row = quiz_db.rows("SELECT FileName FROM Questions WHERE ID = ?", {Variant::i4(id)});
        const bool hit = c.matched.count(label) > 0;
        if (hit && m.deletes) {
          EXPECT_TRUE(row.empty()) << label;
        } else {
          ASSERT_EQ(row.size(), 1u) << label;
          if (hit)
            EXPECT_EQ(row[0][0], Variant::text("File_Deleted")) << label;
          else
            EXPECT_NE(row[0][0], Variant::text("File_Deleted")) << label;
        }
      }
      // Answers stay with both members.
      EXPECT_EQ(quiz_db.count("Answers"), a.answers);
    }
  }
}

TEST_P(QuestionRemoval, ActsOnEveryMatchingQuestion) {
  for (const RemovalMember& m : removal_members) {
    SCOPED_TRACE(m.name);
    QuizDatabase quiz_db(GetParam());
    auto db = quiz_db.make_database();
    add_test(*db, "web1", "unit1");
    const std::int32_t twin = add_test(*db, "web1", "unit1");
    add_question(*db, "web1", "unit1", "q1.htm");
    add_question(*db, "web1", "unit1", "q1.htm");
    add_question(*db, "web1", "unit1", "q2.htm");
    // AddQuestion always picks the older test, so the twin's question is placed directly.
    quiz_db.exec("INSERT INTO Questions (TestID, FileName) VALUES (?, 'q1.htm')",
                 {Variant::i4(twin)});
    EXPECT_TRUE(((*db).*m.call)("q1.htm", "unit1", "web1"));
    // In ID order the rows are two copies of q1.htm, q2.htm, then the twin's q1.htm. Marking
    // changes the first, second and fourth; deleting leaves q2.htm alone.
    Grid expected = m.deletes ? Grid{{Variant::text("q2.htm")}}
                              : Grid{{Variant::text("File_Deleted")},
                                     {Variant::text("File_Deleted")},
                                     {Variant::text("q2.htm")},
                                     {Variant::text("File_Deleted")}};
    EXPECT_GRID(quiz_db.rows("SELECT FileName FROM Questions ORDER BY ID"), expected);
  }
}

KELVO_ON_EVERY_ENGINE(QuestionRemoval);

class QuestionsFailure : public ServerTest {};

TEST_P(QuestionsFailure, EachMemberGivesItsFailureResultAndText) {
  add_test(db(), "web1", "unit1");
  quiz().exec("DROP TABLE Questions");
  TempFolder nowhere;
  // Two ways to fail: the first path opens a database without its Questions table, the second
  // leads to a data-link file that was not written, so no connection comes about.
  for (const std::string& udl : {quiz().udl_path(), nowhere.file("Kelvo.udl")}) {
    SCOPED_TRACE(udl);
    server::Database db(udl);
    EXPECT_EQ(elements(db.AddQuestion("web1", "unit1", "q1.htm", 2, 1)), nothing_stored(2));
    EXPECT_EQ(db.ErrorMessage(), "Unexpected error in AddQuestion.");
    EXPECT_FALSE(db.DeleteQuestion("q1.htm", "unit1", "web1"));
    // The prefix ends in a space, and the helper also wants a description after it and the path of
    // this udl in the last line.
    expect_detailed_text(db.ErrorMessage(), "Unexpected error in DeleteQuestion. ", udl);
    EXPECT_FALSE(db.UpdateQuestionFileName("q1.htm", "unit1", "web1"));
    expect_detailed_text(db.ErrorMessage(), "Unexpected error in UpdateQuestionFileName. ", udl);
  }
}

KELVO_ON_EVERY_ENGINE(QuestionsFailure);

}  // namespace
}  // namespace kelvo::test
