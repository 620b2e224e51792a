// A quiz site filled through the members as a live site fills it (deleted tests and questions,
// the deleted-page marker, taken and reset attempts, hostile and empty texts, a hashed and a
// plain password), the reading calls that show it, and running the built kelvo program.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/automation/convert.h"
#include "server/database.h"
#include "server/database_dispatch.h"
#include "tests/server/fixture.h"
#include "tools/kelvo/dispatch_loop.h"

namespace kelvo::test {

using nlohmann::json;

struct FilledSite {
  std::vector<std::string> webs;
  std::vector<std::int32_t> tests;          // every test ID handed out, deleted ones included
  std::vector<std::int32_t> delivered;      // tests delivered in stored order
  std::vector<std::int32_t> users;
  // login, password, web of each user; the last two of ann's and bob's entries are wrong tries
  std::vector<std::vector<std::string>> logins;
  std::string hashed_login = "ann", plain_login = "bob";
};

inline const std::string& hostile_text() {
  static const std::string text =
      "O'Brien \"quoted\" \\back\\ ?; DROP TABLE Users; -- %_ \t\r\n\x01 \xC3\xBC\xE2\x9C\x93 \xF0\x9F\x8E\x93 ";
  return text;
}

// The page's answer sheet for a delivered test: the delivered question list and the answer
// table with answer `pick` (0-based, when a question has it) of every question chosen.
inline void answer_delivered(server::Database& db, std::int32_t test, std::int32_t user, int pick) {
  Variant questions = db.GetQuestionsForTest(test);
  Variant answers = db.AnswersForTest();
  automation::SafeArray* table = answers.as_array_mut();
  ASSERT_NE(table, nullptr);
  const std::int32_t rows = table->bound(0).count;
  std::int32_t previous_question = -1;
  int position = 0;
  for (std::int32_t r = 0; r < rows; ++r) {
    const std::int32_t question = automation::to_i4(table->at({r, 1}));
    position = question == previous_question ? position + 1 : 0;
    previous_question = question;
    table->at({r, 3}) = Variant::boolean(position == pick);
  }
  ASSERT_TRUE(db.SaveResults(user, test, questions, answers)) << db.ErrorMessage();
}

inline std::int32_t user_id(QuizDatabase& quiz, const std::string& login, const std::string& web) {
  return automation::to_i4(quiz.scalar("SELECT ID FROM Users WHERE Login = ? AND Web = ?",
                                       {Variant::text(login), Variant::text(web)}));
}

inline std::string id_list(const std::vector<std::int32_t>& ids) {
  std::string text;
  for (std::int32_t id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
  return text;
}

// Fills an empty quiz database through the members.
inline FilledSite fill_site(QuizDatabase& quiz) {
  FilledSite site;
  auto db = quiz.make_database();
  const std::string web = "web1", odd_web = hostile_text(), long_text(3000, 'L');
  site.webs = {web, odd_web, "", "no such web"};

  auto add_test = [&](const std::string& name, bool review, bool retake, std::string folder, std::int16_t subset,
                      bool random, const std::string& in_web) {
    std::int32_t id = db->AddTest(name, review, retake, folder, subset, random, in_web);
    EXPECT_GT(id, 0) << db->ErrorMessage();
    site.tests.push_back(id);
    return id;
  };
  const std::int32_t unit1 = add_test("Unit 1", true, false, "quiz1", 0, false, web);
  const std::int32_t empty = add_test("", false, true, "", 0, false, web);
  const std::int32_t odd = add_test(hostile_text() + long_text, true, true, "fold'er", 0, false, odd_web);
  add_test("\xC3\x9Cn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9 random subset", false, false, "quiz4", 2, true, web);
  const std::int32_t gone = add_test("deleted", true, true, "quiz5", 0, false, web);
  site.delivered = {unit1, empty, odd};

  for (int q = 1; q <= 4; ++q)
    EXPECT_TRUE(db->AddQuestion(web, "quiz1", "q" + std::to_string(q) + ".htm", static_cast<std::int16_t>(q + 1), 2)
                    .is_array());
  db->AddQuestion(web, "", "", 2, 1);
  db->AddQuestion(odd_web, "fold'er", hostile_text() + ".htm", 3, 3);
  db->AddQuestion(odd_web, "fold'er", "", 2, 1);
  db->AddQuestion(web, "quiz4", "r1.htm", 2, 1);
  db->AddQuestion(web, "quiz4", "r2.htm", 2, 2);
  db->AddQuestion(web, "quiz5", "gone.htm", 2, 2);

  EXPECT_EQ(db->AddUser(site.hashed_login, "s3cret p\xC3\xA4ssword", web), "True") << db->ErrorMessage();
  EXPECT_EQ(db->AddUser(site.plain_login, "replaced below", web), "True") << db->ErrorMessage();
  EXPECT_EQ(db->AddUser("x'; DROP TABLE Users; --", "", odd_web), "True") << db->ErrorMessage();
  EXPECT_EQ(db->AddUser(long_text, hostile_text(), web), "True") << db->ErrorMessage();
  // A plain password written straight into the table, as another tool would.
  quiz.exec("UPDATE Users SET Password = ? WHERE Login = ?", {Variant::text("plain pw"), Variant::text(site.plain_login)});
  for (const auto& [login, in_web] : std::vector<std::pair<std::string, std::string>>{
           {site.hashed_login, web}, {site.plain_login, web}, {"x'; DROP TABLE Users; --", odd_web}, {long_text, web}})
    site.users.push_back(user_id(quiz, login, in_web));
  site.logins = {{site.hashed_login, "s3cret p\xC3\xA4ssword", web},
                 {site.hashed_login, "s3cret password", web},
                 {site.plain_login, "plain pw", web},
                 {site.plain_login, "plain pw ", web}};

  EXPECT_TRUE(db->AssignTestsToUsers(id_list(site.tests), id_list(site.users))) << db->ErrorMessage();
  answer_delivered(*db, unit1, site.users[0], 1);
  answer_delivered(*db, unit1, site.users[1], 0);
  answer_delivered(*db, odd, site.users[2], 2);
  answer_delivered(*db, empty, site.users[3], 0);
  answer_delivered(*db, odd, site.users[3], 0);
  EXPECT_TRUE(db->ResetTestsForUsers(std::to_string(empty), std::to_string(site.users[3]))) << db->ErrorMessage();

  // A page removed after it was answered: the marker, its stored answers kept; then a question
  // and a test deleted, so the largest IDs handed out are above the largest IDs stored.
  EXPECT_TRUE(db->UpdateQuestionFileName("q2.htm", "quiz1", web)) << db->ErrorMessage();
  EXPECT_TRUE(db->AddQuestion(web, "quiz1", "q5.htm", 2, 1).is_array());
  EXPECT_TRUE(db->DeleteQuestion("q5.htm", "quiz1", web)) << db->ErrorMessage();
  EXPECT_TRUE(db->DeleteTest(gone)) << db->ErrorMessage();
  return site;
}

// Every reading member and report over the site, with the result properties read after the
// member that fills them.
inline std::vector<json> reading_requests(const FilledSite& site) {
  std::vector<json> calls;
  auto call = [&](const char* member, json args = json::array()) { calls.push_back({{"member", member}, {"args", args}}); };
  std::vector<std::int32_t> tests = site.tests;
  tests.push_back(site.tests.back() + 100);  // no such test
  std::vector<std::int32_t> users = site.users;
  users.push_back(site.users.back() + 100);
  for (const auto& web : site.webs) {
    call("GetTests", {web});
    call("GetUsers", {web});
  }
  for (std::int32_t t : tests) {
    call("GetTestFolderName", {t});
    call("ErrorMessage");
    call("GetAnswersForTest", {t});
    call("CanRetakeTest", {t});
    call("GetTestQuestionResults", {t});
  }
  for (std::int32_t t : site.delivered) {
    call("GetQuestionsForTest", {t});
    call("AnswersForTest");
  }
  for (std::int32_t u : users) {
    call("GetUser", {u});
    call("GetUserTests", {u});
    for (std::int32_t t : tests) {
      call("HasUserTakenTest", {u, t});
      call("GetQuestionsForReview", {t, u});
      call("ReviewAnswers");
      call("ReviewCorrectAnswers");
    }
  }
  for (const auto& login : site.logins) {
    call("ValidateUser", {login[0], login[1], login[2], site.delivered[0]});
    call("ErrorMessage");
  }
  call("ValidateUser", {site.plain_login, "plain pw", "web1"});
  call("GetUserTestResults", {id_list(users)});
  call("GetTestUserResults", {id_list(tests)});
  return calls;
}

// The replies of one Database instance to the calls, in order; the data-link file's path, which
// a detailed failure text carries, is replaced by a placeholder.
inline std::vector<std::string> replies_of(const std::string& udl, const std::vector<json>& calls) {
  auto target = server::make_database_dispatch(udl);
  std::vector<std::string> replies;
  for (const json& c : calls) {
    std::string reply = tools::handle_request(*target, c.dump()).dump();
    for (std::size_t at = reply.find(udl); at != std::string::npos; at = reply.find(udl, at)) reply.replace(at, udl.size(), "<udl>");
    replies.push_back(c.dump() + " -> " + reply);
  }
  return replies;
}

inline std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ProgramRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs the built kelvo with the given arguments, each quoted for the shell.
inline ProgramRun run_kelvo(const TempFolder& folder, const std::vector<std::string>& args) {
  std::string command = std::string("'") + KELVO_PROGRAM + "'";
  for (const auto& a : args) {
    command += " '";
    for (char c : a) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  command += " </dev/null >'" + folder.file("stdout.txt") + "' 2>'" + folder.file("stderr.txt") + "'";
  const int status = std::system(command.c_str());
  ProgramRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_whole_file(folder.file("stdout.txt"));
  run.err = read_whole_file(folder.file("stderr.txt"));
  return run;
}

}  // namespace kelvo::test
