// The question-statistics fixtures (tests/stats/fixtures/NAME.json, with the figures that
// independent_stats.py computes from them in NAME.expected.json): loading one into a quiz
// database and comparing JSON figures to within rounding.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/data/connection.h"
#include "tests/server/fixture.h"

namespace kelvo::test {

// Turns fixture files into database rows and checks computed figures against expected ones. A file
// that cannot be opened throws with its path, and malformed JSON throws from the parser, so a test
// never continues with empty data. The loader writes the parsed fixture through its own
// connection, and the comparison walks the expected JSON recursively, extending the path it
// reports at each level.
inline nlohmann::json read_stats_json(const std::string& name) {
  const std::string path = std::string(KELVO_STATS_FIXTURES) + "/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  return nlohmann::json::parse(in);
}

// Writes a fixture's tests, questions, answers, attempts and stored answers in one transaction.
inline void load_stats_fixture(const QuizDatabase& quiz, const nlohmann::json& fx) {
  data::Connection conn;
  conn.Open("File Name=" + quiz.udl_path());
  data::Transaction tx(conn);
  const std::int32_t test = fx.at("test").get<std::int32_t>();
  auto i4 = [](const nlohmann::json& v) { return Variant::i4(v.get<std::int32_t>()); };
  // Two tests are created so that fixture rows can belong to a different one: for test 7, IDs 7
  // and 8 exist.
  for (std::int32_t id : {test, test + 1})
    conn.Execute("INSERT INTO Tests (ID, Name, Web) VALUES (?, ?, 'web1')",
                 {Variant::i4(id), Variant::text("test " + std::to_string(id))});
  for (const auto& q : fx.at("questions")) {
    // A question without a "test" entry belongs to the fixture's main test; attempts below follow
    // the same default.
    conn.Execute("INSERT INTO Questions (ID, TestID, SortOrder, FileName) VALUES (?, ?, ?, ?)",
                 {i4(q.at("id")), Variant::i4(q.value("test", test)), i4(q.at("sort")),
                  Variant::text(q.at("file").get<std::string>())});
    for (const auto& a : q.at("answers"))
      conn.Execute("INSERT INTO Answers (ID, QuestionID, Correct) VALUES (?, ?, ?)",
                   {i4(a.at(0)), i4(q.at("id")), Variant::boolean(a.at(1).get<bool>())});
  }
  for (const auto& a : fx.at("attempts")) {
    // An attempt not taken is stored with a null date, and every taken one gets the same date.
    const Variant taken = a.at("taken").get<bool>() ? Variant::date(automation::OleDate{46000.5}) : Variant::null();
    // A null score stays null and is not turned into 0, which is a real score.
    const Variant score = a.at("score").is_null() ? Variant::null() : Variant::i2(a.at("score").get<std::int16_t>());
    const Variant of_test = Variant::i4(a.value("test", test));
    conn.Execute("INSERT INTO UserTest (UserID, TestID, Score, DateTaken) VALUES (?, ?, ?, ?)",
                 {i4(a.at("user")), of_test, score, taken});
    for (const auto& c : a.at("chosen"))
      conn.Execute("INSERT INTO UserQuestion (UserID, TestID, QuestionID, AnswerID) VALUES (?, ?, ?, ?)",
                   {i4(a.at("user")), of_test, i4(c.at(0)), i4(c.at(1))});
  }
  // An insert that throws leaves the function before this commit is reached.
  tx.commit();
}

// Compares two JSON values, numbers to within rounding; every difference is reported by path.
inline void expect_same_figures(const nlohmann::json& got, const nlohmann::json& want, const std::string& path) {
  // Integers and floating-point numbers are compared alike, so 1 matches 1.0.
  if (want.is_number() && got.is_number()) {
    const double g = got.get<double>(), w = want.get<double>();
    // The margin grows with the expected value: about 1e-9 at 0 and 1.01e-7 at 100.
    EXPECT_NEAR(g, w, 1e-9 + 1e-9 * std::fabs(w)) << path;
    return;
  }
  // A null against a number fails here. The assertion leaves only this call, so the caller goes on
  // to the sibling values.
  ASSERT_EQ(got.type_name(), std::string(want.type_name())) << path << ": " << got.dump() << " vs " << want.dump();
  if (want.is_object()) {
    for (const auto& [key, value] : want.items()) {
      ASSERT_TRUE(got.contains(key)) << path << "." << key;
      expect_same_figures(got.at(key), value, path + "." + key);
    }
    // All expected keys were found above, so a larger size means unexpected extra keys.
    EXPECT_EQ(got.size(), want.size()) << path;
  } else if (want.is_array()) {
    // Lengths must agree before indexing, because the loop reads got at every expected position.
    ASSERT_EQ(got.size(), want.size()) << path;
    for (std::size_t i = 0; i < want.size(); ++i)
      expect_same_figures(got[i], want[i], path + "[" + std::to_string(i) + "]");
  } else {
    EXPECT_EQ(got, want) << path;
  }
}

}  // namespace kelvo::test
