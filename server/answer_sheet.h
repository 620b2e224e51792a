// A submitted answer sheet (question list and answer table) read the way grading walks it:
// each question row scans the answer rows in order and stops at the first row that counts,
// and no cell is converted unless that scan reaches it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/automation/variant.h"

namespace kelvo::server {

using automation::Variant;

class AnswerSheet {
 public:
  // Checks the shape only: both arrays two-dimensional with lower bounds 0, at least one
  // question column and four answer columns, at most 32,767 rows each. Anything else raises
  // ComError (type_mismatch). The arrays must outlive the sheet.
  AnswerSheet(const Variant& arrQuestions, const Variant& arrAnswers);

  std::int32_t question_rows() const { return question_rows_; }

  // The number of question rows with an answer row whose question ID equals the row's,
  // whose correct flag is true and whose chosen flag is true. Raises ComError when a cell
  // the scans reach does not convert.
  std::int32_t count_right();

  // For each question row: its question ID and the ID of the first answer row of that
  // question whose chosen flag is true (the correct flag plays no part), or 0 when none was
  // chosen. Raises ComError when a cell the scans reach, or a question ID, does not convert.
  std::vector<std::pair<std::int32_t, std::int32_t>> chosen_answers();

 private:
  // The first answer row, in table order, whose question ID is question_id and for which
  // counts(row) holds; -1 when there is none. Rows are converted only as far as a scan from
  // the top would go, and each row's question ID only once.
  template <typename Counts>
  std::int32_t first_row(std::int32_t question_id, Counts counts);
  std::int32_t question_id(std::int32_t row) const;
  const Variant& answer(std::int32_t row, std::int32_t column) const;

  const automation::SafeArray* questions_;
  const automation::SafeArray* answers_;
  std::int32_t question_rows_ = 0;
  std::int32_t answer_rows_ = 0;
  // Answer rows 0 to scanned_ - 1 have had their question ID converted; their indexes are
  // listed by that ID, in table order.
  std::int32_t scanned_ = 0;
  std::unordered_map<std::int32_t, std::vector<std::int32_t>> rows_of_;
};

}  // namespace kelvo::server
