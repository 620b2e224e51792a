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

std::int64_t whole_number(const Variant& v) {
  return v.type() == VarType::I2 ? v.as_i2() : v.as_i4();
}

[[noreturn]] void bad_pivot() {
  throw ComError(hr::type_mismatch,
                 "A report column can only be headed by a whole number or a text, all of one kind.");
}

}  // namespace

Crosstab::Crosstab(std::vector<std::string> row_heading_fields)
    : heading_fields_(std::move(row_heading_fields)) {}

void Crosstab::add_all(data::Recordset& source) {
  const int headings = static_cast<int>(heading_fields_.size());
  if (source.FieldCount() != headings + 2)
    throw ComError(hr::fail, "A report query must give the row headings, the column value and the cell value.");
  // One buffer for every row's headings: a new group is the only thing that copies them.
  std::vector<Variant> row_headings(static_cast<std::size_t>(headings));
  for (; !source.Eof(); source.MoveNext()) {
    for (int i = 0; i < headings; ++i) row_headings[static_cast<std::size_t>(i)] = source.Value(i);
    add(row_headings, source.Value(headings), source.Value(headings + 1));
  }
}

void Crosstab::add(const std::vector<Variant>& headings, const Variant& pivot, Variant cell) {
  if (rows_.empty() || !std::equal(headings.begin(), headings.end(), rows_.back().begin())) {
    std::vector<Variant> row;
    row.reserve(headings.size() + pivots_.size());
    row.assign(headings.begin(), headings.end());
    rows_.push_back(std::move(row));
  }
  std::vector<Variant>& row = rows_.back();
  const std::size_t at = headings.size() + column_of(pivot);
  if (row.size() <= at) row.resize(at + 1);
  // The first value of a cell stands, Null included; Empty marks a cell not filled yet.
  if (row[at].is_empty()) row[at] = std::move(cell);
}

std::uint32_t Crosstab::column_of(const Variant& pivot) {
  const auto next = static_cast<std::uint32_t>(pivots_.size());
  if (is_whole_number(pivot)) {
    if (!text_columns_.empty()) bad_pivot();
    auto [it, added] = number_columns_.try_emplace(whole_number(pivot), next);
    if (added) pivots_.push_back(pivot);
    return it->second;
  }
  if (pivot.type() != VarType::BStr || !number_columns_.empty()) bad_pivot();
  auto [it, added] = text_columns_.try_emplace(pivot.as_text(), next);
  if (added) pivots_.push_back(pivot);
  return it->second;
}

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
  const std::size_t headings = heading_fields_.size(), width = headings + order.size();
  CrosstabTable table;
  table.fields = std::move(heading_fields_);
  for (std::uint32_t column : order) table.fields.push_back(automation::to_text(pivots_[column]));

  const bool in_place = std::is_sorted(order.begin(), order.end());
  for (std::vector<Variant>& row : rows_) {
    if (in_place) {
      row.resize(width);
    } else {
      // Re-laid one row at a time, so the peak is the result plus a single row.
      std::vector<Variant> laid;
      laid.reserve(width);
      for (std::size_t i = 0; i < headings; ++i) laid.push_back(std::move(row[i]));
      for (std::uint32_t column : order) {
        const std::size_t from = headings + column;
        laid.push_back(from < row.size() ? std::move(row[from]) : Variant());
      }
      row = std::move(laid);
    }
    for (std::size_t i = headings; i < width; ++i)
      if (row[i].is_empty()) row[i] = Variant::null();
  }
  table.rows = std::move(rows_);

  heading_fields_.clear();
  pivots_.clear();
  number_columns_.clear();
  text_columns_.clear();
  rows_.clear();
  return table;
}

}  // namespace kelvo::server
