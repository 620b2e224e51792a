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

// Reads the stored submission of a pair; anything but one whole set is a failure.
testing::AssertionResult whole_submission(QuizDatabase& quiz, std::int32_t user, const StoredTest& t, Held& held) {
  auto answers = stored_answers(quiz, user, t.id);
  Variant score = quiz.scalar("SELECT Score FROM UserTest WHERE UserID = ? AND TestID = ?",
                              {Variant::i4(user), Variant::i4(t.id)});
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
                                     << " stored answers, score " << automation::to_text(score);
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
    const Variant& answers = k < 4 ? all_wrong[t] : all_right[t];
    nlohmann::json args = {users[u], tests[t].id, tools::to_json(questions[t]), tools::to_json(answers)};
    lines.push_back(nlohmann::json{{"member", "SaveResults"}, {"args", args}}.dump());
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

KELVO_ON_EVERY_ENGINE(SaveAtomic);

}  // namespace
}  // namespace kelvo::test

