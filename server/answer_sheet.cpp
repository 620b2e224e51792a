// The answer sheet's scans: a question's answer rows are found through an index of the rows
// read so far, and the table is read further only when a scan from the top would be.
#include "server/answer_sheet.h"

#include "platform/automation/convert.h"

namespace kelvo::server {

using automation::ComError;
using automation::SafeArray;
namespace hr = automation::hr;

namespace {

// Row indexes and the count of correct rows are 16-bit, as the page's arrays are.
constexpr std::int32_t max_sheet_rows = 32767;

// The columns each array must have: the question ID; the answer's ID, its question's ID,
// the correct flag and the chosen flag.
constexpr std::int32_t question_columns = 1;
constexpr std::int32_t answer_columns = 4;
constexpr std::int32_t answer_id_column = 0, question_id_column = 1, correct_column = 2, chosen_column = 3;

// A submitted array as the page must pass it. Anything else is a refusal, never an
// out-of-range read.
const SafeArray& sheet_array(const Variant& v, std::int32_t columns) {
  const SafeArray* a = v.is_array() ? v.as_array() : nullptr;
  if (!a || a->dims() != 2 || a->bound(0).lower != 0 || a->bound(1).lower != 0 ||
      a->bound(1).count < columns || a->bound(0).count > max_sheet_rows)
    throw ComError(hr::type_mismatch, "The answer sheet is not a two-dimensional array of the needed shape.");
  return *a;
}

}  // namespace

AnswerSheet::AnswerSheet(const Variant& arrQuestions, const Variant& arrAnswers)
    : questions_(&sheet_array(arrQuestions, question_columns)),
      answers_(&sheet_array(arrAnswers, answer_columns)),
      question_rows_(questions_->bound(0).count),
      answer_rows_(answers_->bound(0).count) {}

std::int32_t AnswerSheet::question_id(std::int32_t row) const { return automation::to_i4(questions_->at({row, 0})); }

const Variant& AnswerSheet::answer(std::int32_t row, std::int32_t column) const { return answers_->at({row, column}); }

template <typename Counts>
std::int32_t AnswerSheet::first_row(std::int32_t id, Counts counts) {
  // The rows of this question among those read already, then the rest of the table in order.
  if (auto known = rows_of_.find(id); known != rows_of_.end())
    for (std::int32_t row : known->second)
      if (counts(row)) return row;
  while (scanned_ < answer_rows_) {
    const std::int32_t row = scanned_;
    const std::int32_t row_question = automation::to_i4(answer(row, question_id_column));
    rows_of_[row_question].push_back(row);
    ++scanned_;
    if (row_question == id && counts(row)) return row;
  }
  return -1;
}

std::int32_t AnswerSheet::count_right() {
  // A question listed twice is scanned the same way twice; its outcome is kept.
  std::unordered_map<std::int32_t, bool> outcome;
  std::int32_t right = 0;
  for (std::int32_t q = 0; q < question_rows_; ++q) {
    // With no answer rows the question's ID is never compared, so never converted.
    if (answer_rows_ == 0) continue;
    const std::int32_t id = question_id(q);
    auto [it, first_time] = outcome.try_emplace(id, false);
    if (first_time)
      it->second = first_row(id, [this](std::int32_t row) {
                     // The chosen flag is read only of a correct answer.
                     return automation::to_bool(answer(row, correct_column)) &&
                            automation::to_bool(answer(row, chosen_column));
                   }) >= 0;
    if (it->second) ++right;
  }
  return right;
}

std::vector<std::pair<std::int32_t, std::int32_t>> AnswerSheet::chosen_answers() {
  std::unordered_map<std::int32_t, std::int32_t> chosen;
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  out.reserve(static_cast<std::size_t>(question_rows_));
  for (std::int32_t q = 0; q < question_rows_; ++q) {
    const std::int32_t id = question_id(q);  // stored with the answer, so always converted
    std::int32_t answer_id = 0;
    if (answer_rows_ > 0) {
      auto [it, first_time] = chosen.try_emplace(id, 0);
      if (first_time) {
        const std::int32_t row =
            first_row(id, [this](std::int32_t r) { return automation::to_bool(answer(r, chosen_column)); });
        // Only the chosen row's own answer ID is converted.
        if (row >= 0) it->second = automation::to_i4(answer(row, answer_id_column));
      }
      answer_id = it->second;
    }
    out.emplace_back(id, answer_id);
  }
  return out;
}

}  // namespace kelvo::server
