// The crosstab of the result reports, computed in code from one query's rows in a single pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/data/recordset.h"

namespace kelvo::server {

using automation::Variant;

// The table a crosstab hands back: the row-heading fields, then one field per pivot value.
struct CrosstabTable {
  std::vector<std::string> fields;
  std::vector<std::vector<Variant>> rows;
};

// Builds a crosstab from source rows laid out as (row headings..., pivot value, cell value).
// Rows of one row group must arrive one after another (the source query orders by the row
// headings); groups become result rows in arrival order. Within a group, the first cell that
// arrives for a pivot value is kept, later ones are ignored. Pivot columns are the distinct
// pivot values in ascending order: whole numbers numerically, texts in byte order, which is
// the quiz database's text order on every engine. Cells nobody filled are Null.
//
// Memory stays proportional to the result: each result row is held once, with its cells in
// the order their pivot values were first seen, and is re-laid into column order at the end.
class Crosstab {
 public:
  explicit Crosstab(std::vector<std::string> row_heading_fields);

  // Reads every remaining row of an open set whose fields are the row headings (as many as
  // this crosstab has), the pivot value and the cell value, in that order. A pivot value must
  // be a whole number (I2, I4) or a text, all of one kind; anything else raises type_mismatch.
  void add_all(data::Recordset& source);

  std::size_t group_count() const { return rows_.size(); }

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
  // Result rows: the headings, then cells by first-seen pivot index (Empty = not filled yet).
  std::vector<std::vector<Variant>> rows_;
};

}  // namespace kelvo::server
