// Arranging tests and questions through the members under test, and reading result arrays.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/automation/convert.h"
#include "server/database.h"
#include "tools/kelvo/json_variant.h"

namespace kelvo::test {

using automation::SafeArray;
using automation::VarType;
using Grid = std::vector<std::vector<Variant>>;

// The JSON form of a value, for readable failure messages.
inline std::string show(const Variant& v) { return tools::to_json(v).dump(); }

inline std::string show(const Grid& g) {
  std::string out = "[";
  for (std::size_t r = 0; r < g.size(); ++r) {
    out += r ? ", [" : "[";
    for (std::size_t c = 0; c < g[r].size(); ++c) out += (c ? ", " : "") + show(g[r][c]);
    out += "]";
  }
  return out + "]";
}

// Empty when the grids are equal; otherwise both, readably.
inline std::string grid_difference(const Grid& actual, const Grid& expected) {
  if (actual == expected) return "";
  return "actual:   " + show(actual) + "\nexpected: " + show(expected);
}

// EXPECT_EQ for grids, showing the values instead of their bytes; takes further << text.
#define EXPECT_GRID(actual, expected)                                                        \
  switch (0)                                                                                 \
  case 0:                                                                                    \
  default:                                                                                   \
    if (const std::string grid_diff_ = ::kelvo::test::grid_difference((actual), (expected)); \
        grid_diff_.empty()) {                                                                \
    } else                                                                                   \
      ADD_FAILURE() << grid_diff_ << "\n"

inline bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
inline bool ends_with(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// A two-dimensional result with lower bounds 0, row by row; an empty grid for anything else.
inline Grid grid(const Variant& v) {
  Grid out;
  const SafeArray* a = v.is_array() ? v.as_array() : nullptr;
  if (!a || a->dims() != 2 || a->bound(0).lower != 0 || a->bound(1).lower != 0) return out;
  for (std::int32_t r = 0; r < a->bound(0).count; ++r) {
    out.emplace_back();
    for (std::int32_t c = 0; c < a->bound(1).count; ++c) out.back().push_back(a->at({r, c}));
  }
  return out;
}

// A one-dimensional result with lower bound 0, element by element.
inline std::vector<Variant> elements(const Variant& v) {
  const SafeArray* a = v.is_array() ? v.as_array() : nullptr;
  if (!a || a->dims() != 1 || a->bound(0).lower != 0) return {};
  return a->elements();
}

// The detailed failure text: prefix and description, CR LF, each provider error with CR LF,
// then the connection string line.
inline void expect_detailed_text(const std::string& text, const std::string& prefix,
                                 const std::string& udl) {
  const std::string last = "Connection string = File Name=" + udl + "\r\n";
  EXPECT_TRUE(starts_with(text, prefix)) << text;
  EXPECT_TRUE(ends_with(text, last)) << text;
  std::size_t first_break = text.find("\r\n");
  EXPECT_GT(first_break, prefix.size()) << "no description: " << text;
  EXPECT_LT(first_break, text.size() - last.size()) << text;
}

inline const Grid question_placeholder{{Variant::i2(0), Variant::text("")}};
inline const Grid answer_placeholder_grid{
    {Variant::i2(0), Variant::i2(0), Variant::i2(0), Variant::i2(0)}};

// A test of the web, made by AddTest; the folder doubles as its name unless one is given.
inline std::int32_t add_test(server::Database& db, const std::string& web,
                             const std::string& folder, std::int16_t subset = 0,
                             bool random = false, std::string name = "") {
  std::string folder_variable = folder;
  std::int32_t id =
      db.AddTest(name.empty() ? folder : name, true, false, folder_variable, subset, random, web);
  EXPECT_GT(id, 0) << db.ErrorMessage();
  return id;
}

struct AddedQuestion {
  std::int32_t id = 0;
  std::vector<std::int32_t> answers;  // in answer-number order
};

// A question page with its answers, made by AddQuestion.
inline AddedQuestion add_question(server::Database& db, const std::string& web,
                                  const std::string& folder, const std::string& file,
                                  std::int16_t answers = 3, std::int16_t correct = 1) {
  std::vector<Variant> ids = elements(db.AddQuestion(web, folder, file, answers, correct));
  AddedQuestion q;
  if (ids.size() != static_cast<std::size_t>(answers) + 1 || ids[0].type() != VarType::I4) {
    ADD_FAILURE() << "AddQuestion(" << file << ") failed: " << db.ErrorMessage();
    return q;
  }
  q.id = ids[0].as_i4();
  for (std::size_t k = 1; k < ids.size(); ++k) q.answers.push_back(automation::to_i4(ids[k]));
  return q;
}

}  // namespace kelvo::test
