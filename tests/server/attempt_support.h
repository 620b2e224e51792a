// Arranging a test attempt for grading, saving and review tests: stored rows (a test with
// questions and answers, users, assignments) and the answer sheet a page submits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/automation/convert.h"
#include "platform/data/connection.h"
#include "platform/data/recordset.h"
#include "tests/server/fixture.h"

namespace kelvo::test {

using automation::SafeArray;

// One row of the answer table as the page passes it back.
struct SheetAnswer {
  Variant answer_id, question_id, correct, chosen;
};

// The two arrays of one submission.
struct SubmittedSheet {
  std::vector<Variant> questions;  // column 0 of the question list, in delivery order
  std::vector<SheetAnswer> answers;

  // n x 2: the question ID and a page name.
  Variant question_list() const {
    SafeArray a = SafeArray::matrix(static_cast<std::int32_t>(questions.size()), 2);
    for (std::int32_t r = 0; r < static_cast<std::int32_t>(questions.size()); ++r) {
      a.at({r, 0}) = questions[r];
      a.at({r, 1}) = Variant::text("q" + std::to_string(r + 1) + ".htm");
    }
    return Variant::array(std::move(a));
  }
  // m x 4: answer ID, question ID, correct flag, chosen flag.
  Variant answer_table() const {
    SafeArray a = SafeArray::matrix(static_cast<std::int32_t>(answers.size()), 4);
    for (std::int32_t r = 0; r < static_cast<std::int32_t>(answers.size()); ++r) {
      const SheetAnswer& s = answers[r];
      a.at({r, 0}) = s.answer_id;
      a.at({r, 1}) = s.question_id;
      a.at({r, 2}) = s.correct;
      a.at({r, 3}) = s.chosen;
    }
    return Variant::array(std::move(a));
  }
};

// A test as stored: its questions in stored order, each with its answers in ID order.
struct StoredTest {
  std::int32_t id = 0;
  std::vector<std::int32_t> questions;
  std::vector<std::vector<std::int32_t>> answers;
  int correct = 0;  // 0-based position of every question's correct answer

  // The sheet as delivered: every question once, every answer, nothing chosen.
  SubmittedSheet sheet() const {
    SubmittedSheet s;
    for (std::size_t q = 0; q < questions.size(); ++q) {
      s.questions.push_back(Variant::i4(questions[q]));
      for (std::size_t a = 0; a < answers[q].size(); ++a)
        s.answers.push_back({Variant::i4(answers[q][a]), Variant::i4(questions[q]),
                             Variant::boolean(static_cast<int>(a) == correct), Variant::boolean(false)});
    }
    return s;
  }
  // Marks answer `a` (0-based) of question `q` (0-based) chosen in a delivered sheet.
  void choose(SubmittedSheet& s, std::size_t q, std::size_t a) const {
    for (SheetAnswer& row : s.answers)
      if (row.answer_id == Variant::i4(answers[q][a])) row.chosen = Variant::boolean(true);
  }
  // The answer stored for a right or a wrong choice.
  std::int32_t right(std::size_t q) const { return answers[q][correct]; }
  std::int32_t wrong(std::size_t q) const { return answers[q][correct == 0 ? 1 : 0]; }
};

inline std::int32_t last_id(QuizDatabase& quiz, const std::string& table) {
  return automation::to_i4(quiz.scalar("SELECT MAX(ID) FROM " + table));
}

// A test of `questions` questions with `answers_each` answers; answer `correct` (0-based)
// of each is the correct one. Written in one transaction: one commit, not one per row.
inline StoredTest add_stored_test(QuizDatabase& quiz, int questions, int answers_each, int correct,
                                  bool can_review = true) {
  StoredTest t;
  t.correct = correct;
  data::Connection conn;
  conn.Open("File Name=" + quiz.udl_path());
  data::Transaction tx(conn);
  auto new_id = [&conn](const std::string& table) {
    data::Recordset rs;
    rs.Open("SELECT MAX(ID) FROM " + table, conn);
    return automation::to_i4(rs.Value(0));
  };
  conn.Execute("INSERT INTO Tests (Name, CanReview, CanReTake, FolderName, QuestionSubsetCount, RandomOrder, Web) "
               "VALUES (?, ?, ?, ?, 0, ?, 'web1')",
               {Variant::text("Unit"), Variant::boolean(can_review), Variant::boolean(true), Variant::text("unit"),
                Variant::boolean(false)});
  t.id = new_id("Tests");
  for (int q = 0; q < questions; ++q) {
    conn.Execute("INSERT INTO Questions (TestID, SortOrder, FileName) VALUES (?, ?, ?)",
                 {Variant::i4(t.id), Variant::i4(q), Variant::text("q" + std::to_string(q + 1) + ".htm")});
    t.questions.push_back(new_id("Questions"));
    t.answers.emplace_back();
    for (int a = 0; a < answers_each; ++a) {
      conn.Execute("INSERT INTO Answers (QuestionID, Correct) VALUES (?, ?)",
                   {Variant::i4(t.questions.back()), Variant::boolean(a == correct)});
      t.answers.back().push_back(new_id("Answers"));
    }
  }
  tx.commit();
  return t;
}

inline std::int32_t add_stored_user(QuizDatabase& quiz, const std::string& login) {
  quiz.exec("INSERT INTO Users (Login, Password, Web) VALUES (?, 'pw', 'web1')", {Variant::text(login)});
  return last_id(quiz, "Users");
}

inline void assign_stored(QuizDatabase& quiz, std::int32_t user, std::int32_t test) {
  quiz.exec("INSERT INTO UserTest (UserID, TestID) VALUES (?, ?)", {Variant::i4(user), Variant::i4(test)});
}

inline void store_answer(QuizDatabase& quiz, std::int32_t user, std::int32_t test, std::int32_t question,
                         std::int32_t answer) {
  quiz.exec("INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID) VALUES (?, ?, ?, ?)",
            {Variant::i4(user), Variant::i4(test), Variant::i4(question), Variant::i4(answer)});
}

// The (QuestionID, AnswerID) pairs stored for a user and test, in a fixed order.
inline std::vector<std::pair<std::int32_t, std::int32_t>> stored_answers(QuizDatabase& quiz, std::int32_t user,
                                                                         std::int32_t test) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (const auto& row : quiz.rows("SELECT QuestionID, AnswerID FROM UserQuestion WHERE UserID = ? AND TestID = ? "
                                   "ORDER BY QuestionID, AnswerID",
                                   {Variant::i4(user), Variant::i4(test)}))
    out.emplace_back(automation::to_i4(row[0]), automation::to_i4(row[1]));
  return out;
}

// Everything SaveResults may write, as text, for "the database is exactly as before".
inline std::string result_tables(QuizDatabase& quiz) {
  std::string text;
  for (const char* sql : {"SELECT UserID, TestID, QuestionID, AnswerID FROM UserQuestion "
                          "ORDER BY UserID, TestID, QuestionID, AnswerID",
                          "SELECT UserID, TestID, Score, DateTaken FROM UserTest ORDER BY UserID, TestID"}) {
    for (const auto& row : quiz.rows(sql)) {
      for (const Variant& v : row) text += (v.is_null() ? std::string("Null") : automation::to_text(v)) + "|";
      text += "\n";
    }
    text += "--\n";
  }
  return text;
}

}  // namespace kelvo::test
