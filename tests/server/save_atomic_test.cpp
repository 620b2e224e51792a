// SaveResults stores a submission whole or not at all: a failure part-way, or a process killed
// part-way, leaves the earlier answers and score exactly as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <iterator>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "tests/server/attempt_support.h"
#include "tools/kelvo/json_variant.h"

extern char** environ;

namespace kelvo::test {
namespace {

// A way to make the database refuse part of a submission after the old answers were deleted.
struct MidwayFailure {
  const char* name;
  std::function<void(QuizDatabase&, const StoredTest&)> arrange;
};

const MidwayFailure midway_failures[] = {
    {"insert_of_the_last_answer_refused",
     [](QuizDatabase& quiz, const StoredTest& t) {
       // The same table, with a check that refuses the last question of the sheet.
       quiz.exec("DROP TABLE UserQuestion");
       quiz.exec("CREATE TABLE UserQuestion (UserID INTEGER, TestID INTEGER, QuestionID INTEGER CHECK (QuestionID <> " +
                 std::to_string(t.questions.back()) + "), AnswerID INTEGER)");
     }},
    {"review_flag_unreadable",
     [](QuizDatabase& quiz, const StoredTest& t) {
       quiz.exec("UPDATE Tests SET CanReview = NULL WHERE ID = ?", {Variant::i4(t.id)});
     }},
};

class SaveAtomic : public ServerTest {};

TEST_P(SaveAtomic, FailurePartWayLeavesTheEarlierSubmissionWhole) {
  for (const MidwayFailure& f : midway_failures) {
    SCOPED_TRACE(f.name);
    // 100 questions: the last insert comes after 99 written rows, a delete and an update.
    StoredTest t = add_stored_test(quiz(), 100, 2, 0);
    std::int32_t user = add_stored_user(quiz(), std::string("ann_") + f.name);
    assign_stored(quiz(), user, t.id);
    f.arrange(quiz(), t);
    // The earlier submission, as stored rows: every question but the last answered wrong.
    for (std::size_t q = 0; q < t.questions.size(); ++q)
      if (q + 1 < t.questions.size()) store_answer(quiz(), user, t.id, t.questions[q], t.wrong(q));
    quiz().exec("UPDATE UserTest SET Score = 0, DateTaken = ? WHERE UserID = ?",
                {Variant::date(automation::OleDate{45000.5}), Variant::i4(user)});
    const std::string before = result_tables(quiz());
    const bool can_review_before = db().CanReview();

    SubmittedSheet sheet = t.sheet();
    for (std::size_t q = 0; q < t.questions.size(); ++q) t.choose(sheet, q, 0);
    EXPECT_FALSE(db().SaveResults(user, t.id, sheet.question_list(), sheet.answer_table()));
    EXPECT_EQ(db().ErrorMessage(), "Unexpected error in SaveResults.");
    EXPECT_EQ(db().Score(), 100);  // the grade was computed; only storing it failed
    EXPECT_EQ(db().TotalCorrect(), 100);
    EXPECT_EQ(db().CanReview(), can_review_before);
    EXPECT_EQ(result_tables(quiz()), before);
  }
}

// The two complete answer sets a (user, test) may hold: every answer right (score 100) or
// every answer wrong (score 0).
enum class Held { Right, Wrong };

// Reads the stored submission of a pair; anything but one whole set is a failure. One
// statement reads answers and score together, so a commit cannot fall between them.
testing::AssertionResult whole_submission(QuizDatabase& quiz, std::int32_t user, const StoredTest& t, Held& held) {
  std::vector<std::pair<std::int32_t, std::int32_t>> answers;
  Variant score;
  for (const auto& row : quiz.rows("SELECT UserTest.Score, UserQuestion.QuestionID, UserQuestion.AnswerID "
                                   "FROM UserTest LEFT JOIN UserQuestion ON UserQuestion.UserID = UserTest.UserID "
                                   "AND UserQuestion.TestID = UserTest.TestID "
                                   "WHERE UserTest.UserID = ? AND UserTest.TestID = ? "
                                   "ORDER BY UserQuestion.QuestionID, UserQuestion.AnswerID",
                                   {Variant::i4(user), Variant::i4(t.id)})) {
    score = row[0];
    if (!row[1].is_null()) answers.emplace_back(automation::to_i4(row[1]), automation::to_i4(row[2]));
  }
  for (Held h : {Held::Right, Held::Wrong}) {
    std::vector<std::pair<std::int32_t, std::int32_t>> set;
    for (std::size_t q = 0; q < t.questions.size(); ++q)
      set.emplace_back(t.questions[q], h == Held::Right ? t.right(q) : t.wrong(q));
    if (answers == set && score == Variant::i2(h == Held::Right ? 100 : 0)) {
      held = h;
      return testing::AssertionSuccess();
    }
  }
  return testing::AssertionFailure() << "user " << user << ", test " << t.id << ": " << answers.size()
                                     << " stored answers, score " << (score.is_null() ? "Null" : automation::to_text(score));
}

// True once the file holds a whole line (a reply is written in several pieces).
bool has_complete_line(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::istreambuf_iterator<char> begin(in), end;
  return std::find(begin, end, '\n') != end;
}

// Starts `kelvo dispatch` over the quiz database, reading its requests from a file.
pid_t start_dispatch(const QuizDatabase& quiz, const std::string& requests, const std::string& replies) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, requests.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, replies.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  std::string program = KELVO_PROGRAM, udl = quiz.udl_path();
  std::vector<char*> argv = {program.data(), const_cast<char*>("dispatch"), const_cast<char*>("--udl"), udl.data(),
                             nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  return rc == 0 ? pid : -1;
}

// The request line of one SaveResults call.
std::string save_request(std::int32_t user, std::int32_t test, const Variant& questions, const Variant& answers) {
  nlohmann::json args = {user, test, tools::to_json(questions), tools::to_json(answers)};
  return nlohmann::json{{"member", "SaveResults"}, {"args", args}}.dump();
}

TEST_P(SaveAtomic, KilledProcessLeavesEveryPairWithOneWholeSubmission) {
  // Two users, two tests of 150 questions: four pairs, each first stored all right.
  std::vector<StoredTest> tests = {add_stored_test(quiz(), 150, 2, 0), add_stored_test(quiz(), 150, 2, 0)};
  std::vector<std::int32_t> users = {add_stored_user(quiz(), "ann"), add_stored_user(quiz(), "bob")};
  std::vector<Variant> questions, all_right, all_wrong;
  for (const StoredTest& t : tests) {
    SubmittedSheet right = t.sheet(), wrong = t.sheet();
    for (std::size_t q = 0; q < t.questions.size(); ++q) {
      t.choose(right, q, 0);
      t.choose(wrong, q, 1);
    }
    questions.push_back(right.question_list());
    all_right.push_back(right.answer_table());
    all_wrong.push_back(wrong.answer_table());
    for (std::int32_t u : users) {
      assign_stored(quiz(), u, t.id);
      ASSERT_TRUE(db().SaveResults(u, t.id, questions.back(), all_right.back())) << db().ErrorMessage();
    }
  }

  // Requests that flip every pair between its two sets, pair after pair.
  std::vector<std::string> lines;
  for (int k = 0; k < 8; ++k) {
    std::size_t t = k % 2, u = (k / 2) % 2;
    lines.push_back(save_request(users[u], tests[t].id, questions[t], k < 4 ? all_wrong[t] : all_right[t]));
  }
  const std::string requests = quiz().folder().file("requests.jsonl");
  const std::string replies = quiz().folder().file("replies.jsonl");

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(5, 50);
  std::vector<Held> last(4, Held::Right);
  int kills = 0, changes = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    {
      // Each child starts one request further on, so the kills fall on every kind of flip;
      // the stream is far longer than any child lives.
      std::ofstream out(requests);
      for (int k = 0; k < 40; ++k) out << lines[(round + k) % lines.size()] << "\n";
    }
    pid_t child = start_dispatch(quiz(), requests, replies);
    ASSERT_GT(child, 0);
    // Kill it while it works: after its first reply, at a varied moment.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!has_complete_line(replies) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) ++kills;

    std::string first_reply;
    std::ifstream in(replies);
    std::getline(in, first_reply);
    nlohmann::json reply = nlohmann::json::parse(first_reply, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << first_reply;
    EXPECT_EQ(reply.value("result", nlohmann::json()), (nlohmann::json{{"vt", "Bool"}, {"v", true}})) << first_reply;

    for (std::size_t p = 0; p < 4; ++p) {
      Held held{};
      ASSERT_TRUE(whole_submission(quiz(), users[p / 2], tests[p % 2], held));
      if (held != last[p]) ++changes;
      last[p] = held;
    }
  }
  EXPECT_GE(kills, 25) << "the stream ended before most kills: make it longer";
  EXPECT_GT(changes, 0) << "no submission was ever stored between kills";
}

TEST_P(SaveAtomic, ConcurrentSubmissionsOfOnePairLeaveOneWholeSubmission) {
  // Two processes re-submit the same user's test at once, one all right, one all wrong.
  StoredTest t = add_stored_test(quiz(), 60, 2, 0);
  std::int32_t user = add_stored_user(quiz(), "ann");
  assign_stored(quiz(), user, t.id);
  SubmittedSheet right = t.sheet(), wrong = t.sheet();
  for (std::size_t q = 0; q < t.questions.size(); ++q) {
    t.choose(right, q, 0);
    t.choose(wrong, q, 1);
  }
  ASSERT_TRUE(db().SaveResults(user, t.id, right.question_list(), right.answer_table())) << db().ErrorMessage();
  const int submissions = 25;
  std::vector<pid_t> children;
  for (const SubmittedSheet* sheet : {&right, &wrong}) {
    const std::string name = sheet == &right ? "right" : "wrong";
    {
      std::ofstream out(quiz().folder().file(name + ".jsonl"));
      const std::string line = save_request(user, t.id, sheet->question_list(), sheet->answer_table());
      for (int k = 0; k < submissions; ++k) out << line << "\n";
    }
    children.push_back(start_dispatch(quiz(), quiz().folder().file(name + ".jsonl"),
                                      quiz().folder().file(name + ".replies")));
    ASSERT_GT(children.back(), 0);
  }
  // While they work, every look finds one whole submission.
  for (int looks = 0; looks < 20; ++looks) {
    Held held{};
    EXPECT_TRUE(whole_submission(quiz(), user, t, held));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (const char* name : {"right", "wrong"}) {
    std::ifstream in(quiz().folder().file(std::string(name) + ".replies"));
    int stored = 0;
    for (std::string line; std::getline(in, line);)
      if (nlohmann::json::parse(line, nullptr, false).value("result", nlohmann::json()) ==
          nlohmann::json{{"vt", "Bool"}, {"v", true}})
        ++stored;
    EXPECT_EQ(stored, submissions) << name;
  }
  Held held{};
  EXPECT_TRUE(whole_submission(quiz(), user, t, held));
}

KELVO_ON_EVERY_ENGINE(SaveAtomic);

}  // namespace
}  // namespace kelvo::test

