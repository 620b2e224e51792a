// The crosstab pass: grouping adjacent source rows, placing cells under their pivot values,
// and laying the pivot columns out in ascending order at the end.
#include "server/crosstab.h"

#include <algorithm>
#include <numeric>

#include "platform/automation/convert.h"

namespace kelvo::server {

using automation::ComError;
using automation::VarType;
namespace hr = automation::hr;

namespace {

bool is_whole_number(const Variant& v) { return v.type() == VarType::I2 || v.type() == VarType::I4; }

// Widened to 64 bits so that an I2 5 and an I4 5 give the same key and share one column. Callers
// test is_whole_number first, since every type but I2 is read here as I4.
std::int64_t whole_number(const Variant& v) {
  return v.type() == VarType::I2 ? v.as_i2() : v.as_i4();
}

[[noreturn]] void bad_pivot() {
  throw ComError(hr::type_mismatch,
                 "A report column can only be headed by a whole number or a text, all of one kind.");
}

}  // namespace

// The row must lie in 0 to row_count() - 1, and out must already have its full size, since nothing
// here resizes it.
void CrosstabRows::read_row(long row, std::vector<Variant>& out) const {
  const auto r = static_cast<std::size_t>(row);
  for (std::size_t i = 0; i < headings_; ++i) out[i] = heading_values_[r * headings_ + i];
  for (std::size_t i = headings_; i < out.size(); ++i) out[i] = Variant::null();
  // With row_start_ {0, 2, 3}, row 1 owns cell 2 alone; with two headings, a cell of pivot column
  // 1 lands in out[3].
  for (std::size_t c = row_start_[r]; c < row_start_[r + 1]; ++c) out[headings_ + cell_column_[c]] = cell_value_[c];
}

Crosstab::Crosstab(std::vector<std::string> row_heading_fields)
    : heading_fields_(std::move(row_heading_fields)) {
  rows_->headings_ = heading_fields_.size();
}

void Crosstab::add_all(data::Recordset& source) {
  const int headings = static_cast<int>(heading_fields_.size());
  if (source.FieldCount() != headings + 2)
    throw ComError(hr::fail, "A report query must give the row headings, the column value and the cell value.");
  // One buffer for every row's headings: a new group is the only thing that copies them.
  std::vector<Variant> row_headings(static_cast<std::size_t>(headings));
  // Starts at the set's current row, without rewinding.
  for (; !source.Eof(); source.MoveNext()) {
    for (int i = 0; i < headings; ++i) row_headings[static_cast<std::size_t>(i)] = source.Value(i);
    add(row_headings, source.Value(headings), source.Value(headings + 1));
  }
}

void Crosstab::add(const std::vector<Variant>& headings, const Variant& pivot, Variant cell) {
  CrosstabRows& rows = *rows_;
  const std::size_t groups = rows.row_start_.size() - 1;
  // Only the latest group is compared, so headings that return after another group open a second
  // result row. The groups == 0 test comes first because there are no stored headings to step back
  // over yet.
  if (groups == 0 || !std::equal(headings.begin(), headings.end(),
                                 rows.heading_values_.end() - static_cast<std::ptrdiff_t>(headings.size()))) {
    rows.heading_values_.insert(rows.heading_values_.end(), headings.begin(), headings.end());
    // Opens the group with no cells: {0} becomes {0, 0}, and its first stored cell moves the end
    // mark to give {0, 1}.
    rows.row_start_.push_back(rows.cell_value_.size());
  }
  const std::size_t group = rows.row_start_.size() - 1;  // 1-based: the current group's mark
  // Looked up before the Null test, so a pivot value whose cells are all Null still gets its
  // column.
  const std::uint32_t column = column_of(pivot);
  // Group marks start at 1, so 0 means never filled. A new group has a new mark, which outdates
  // the older entries without clearing them.
  if (filled_by_.size() <= column) filled_by_.resize(column + 1, 0);
  // The first value of a cell stands, Null included; a Null is not kept, as it reads Null.
  if (filled_by_[column] == group) return;
  filled_by_[column] = group;
  if (cell.is_null()) return;
  rows.cell_column_.push_back(column);
  rows.cell_value_.push_back(std::move(cell));
  rows.row_start_.back() = rows.cell_value_.size();
}
std::uint32_t Crosstab::column_of(const Variant& pivot) {
  const auto next = static_cast<std::uint32_t>(pivots_.size());
  if (is_whole_number(pivot)) {
    if (!text_columns_.empty()) bad_pivot();
    auto [it, added] = number_columns_.try_emplace(whole_number(pivot), next);
    // Appended only together with a new map entry, which keeps each stored index equal to the
    // value's position in pivots_.
    if (added) pivots_.push_back(pivot);
    return it->second;
  }
  if (pivot.type() != VarType::BStr || !number_columns_.empty()) bad_pivot();
  auto [it, added] = text_columns_.try_emplace(pivot.as_text(), next);
  if (added) pivots_.push_back(pivot);
  return it->second;
}

// Entry c of the result is the first-seen index of the pivot value that belongs in column c.
std::vector<std::uint32_t> Crosstab::sorted_columns() const {
  std::vector<std::uint32_t> order(pivots_.size());
  std::iota(order.begin(), order.end(), 0u);
  if (!number_columns_.empty()) {
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
      return whole_number(pivots_[a]) < whole_number(pivots_[b]);
    });
  } else {
    // std::string compares bytes as unsigned values: the binary text order of the database.
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
      return pivots_[a].as_text() < pivots_[b].as_text();
    });
  }
  return order;
}

CrosstabTable Crosstab::finish() {
  const std::vector<std::uint32_t> order = sorted_columns();
  CrosstabTable table;
  table.fields = std::move(heading_fields_);
  std::vector<std::uint32_t> column_at(order.size());  // first-seen index -> column
  for (std::uint32_t column = 0; column < order.size(); ++column) {
    table.fields.push_back(automation::to_text(pivots_[order[column]]));
    // The inverse of order: pivots seen as 30, 10, 20 give order {1, 2, 0} and column_at {2, 0,
    // 1}.
    column_at[order[column]] = column;
  }
  // Cells within a row stay in arrival order; read_row places each by its column number, so they
  // need no sorting.
  for (std::uint32_t& column : rows_->cell_column_) column = column_at[column];
  rows_->cell_column_.shrink_to_fit();
  rows_->cell_value_.shrink_to_fit();
  rows_->heading_values_.shrink_to_fit();
  table.rows = std::move(rows_);

  heading_fields_.clear();
  pivots_.clear();
  number_columns_.clear();
  text_columns_.clear();
  // Group marks restart at 1 with the new rows, so marks left here would make new cells look
  // already filled.
  filled_by_.clear();
  rows_ = std::make_shared<CrosstabRows>();
  return table;
}

}  // namespace kelvo::server
