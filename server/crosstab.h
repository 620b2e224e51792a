// The crosstab of the result reports, computed in code from one query's rows in a single pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/data/recordset.h"

namespace kelvo::server {

using automation::Variant;

// A crosstab's rows held compactly: per row its headings and only the pivot cells that hold a
// value; every other pivot cell reads as Null. Most cells of a report are Null (a user's row
// has cells only under the questions of one test), so this holds the result in about the
// room its values take, not rows x columns values.
class CrosstabRows : public data::RowSource {
 public:
  long row_count() const override { return static_cast<long>(row_start_.size()) - 1; }
  // Fills out (sized to headings + pivot columns) with the row's values, Null where empty.
  void read_row(long row, std::vector<Variant>& out) const override;

 private:
  friend class Crosstab;
  // Double-ended queues grow in blocks, never by copying everything held into a larger array,
  // so building the rows never needs room for them twice over.
  std::size_t headings_ = 0;
  std::deque<Variant> heading_values_;        // row after row, headings_ each
  std::deque<std::size_t> row_start_{0};      // row r's cells are [row_start_[r], row_start_[r+1])
  std::deque<std::uint32_t> cell_column_;     // the cell's pivot column, 0 = the first after the headings
  std::deque<Variant> cell_value_;
};

// The table a crosstab hands back: the row-heading fields, then one field per pivot value.
struct CrosstabTable {
  std::vector<std::string> fields;
  std::shared_ptr<const CrosstabRows> rows;
};

// Builds a crosstab from source rows laid out as (row headings..., pivot value, cell value).
// Rows of one row group must arrive one after another (the source query orders by the row
// headings); groups become result rows in arrival order. Within a group, the first cell that
// arrives for a pivot value is kept, later ones are ignored. Pivot columns are the distinct
// pivot values in ascending order: whole numbers numerically, texts in byte order, which is
// the quiz database's text order on every engine. Cells nobody filled are Null.
//
// Memory stays proportional to the values that arrive: cells are kept by the pivot value's
// first-seen index and renumbered into column order at the end.
class Crosstab {
 public:
  explicit Crosstab(std::vector<std::string> row_heading_fields);

  // Reads every remaining row of an open set whose fields are the row headings (as many as
  // this crosstab has), the pivot value and the cell value, in that order. A pivot value must
  // be a whole number (I2, I4) or a text, all of one kind; anything else raises type_mismatch.
  void add_all(data::Recordset& source);

  std::size_t group_count() const { return static_cast<std::size_t>(rows_->row_count()); }

  // The finished table; the crosstab is empty afterwards.
  CrosstabTable finish();

 private:
  std::uint32_t column_of(const Variant& pivot);
  void add(const std::vector<Variant>& headings, const Variant& pivot, Variant cell);
  std::vector<std::uint32_t> sorted_columns() const;

  std::vector<std::string> heading_fields_;
  std::vector<Variant> pivots_;  // distinct pivot values, in first-seen order
  std::unordered_map<std::int64_t, std::uint32_t> number_columns_;
  std::unordered_map<std::string, std::uint32_t> text_columns_;
  std::shared_ptr<CrosstabRows> rows_ = std::make_shared<CrosstabRows>();
  // Which first-seen pivot indexes the current group has a cell for: the group's number + 1.
  std::vector<std::size_t> filled_by_;
};

}  // namespace kelvo::server
