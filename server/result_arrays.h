// The array shapes members hand back: placeholders and "copy a set's rows into an n-by-k array".
#pragma once

#include <initializer_list>
#include <string_view>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/data/recordset.h"

namespace kelvo::server {

using automation::Variant;

// One row, two columns: (0, 0) the 16-bit integer 0, (0, 1) the empty text. Returned when
// nothing is found and on failure; only ErrorMessage tells the two apart.
Variant one_row_placeholder();

// One row, four columns, each the 16-bit integer 0 (the answer table's placeholder).
Variant answer_placeholder();

// The number of rows of a static or keyset set, counted in 16 bits as the result arrays are:
// more than 32,767 rows raises Overflow.
std::int16_t row_count_16(const data::Recordset& rs);

// Moves every row of an open static or keyset set, from the first, into a (row, column)
// array with lower bounds 0; the set holds no rows afterwards. Column j takes the field named
// columns[j]; an empty name leaves that column Empty in every row.
Variant copy_rows(data::Recordset& rs, std::initializer_list<std::string_view> columns);

// A list member's rows read straight into its (row, column) array, as copy_rows lays them out;
// more than 32,767 rows raises Overflow, as row_count_16 does. A member that returns long
// lists passes its own hint (see data::RowCountHint).
automation::SafeArray list_rows(data::Connection& conn, const std::string& sql, const std::vector<Variant>& params,
                                std::initializer_list<std::string_view> columns,
                                data::RowCountHint* hint = nullptr);

}  // namespace kelvo::server
