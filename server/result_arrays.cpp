// Placeholders and the row copier shared by the list members.
#include "server/result_arrays.h"

#include <array>

#include "platform/automation/convert.h"

namespace kelvo::server {

using automation::SafeArray;

Variant one_row_placeholder() {
  SafeArray a = SafeArray::matrix(1, 2);
  a.at({0, 0}) = Variant::i2(0);
  a.at({0, 1}) = Variant::text("");
  return Variant::array(std::move(a));
}

Variant answer_placeholder() {
  SafeArray a = SafeArray::matrix(1, 4);
  for (std::int32_t c = 0; c < 4; ++c) a.at({0, c}) = Variant::i2(0);
  return Variant::array(std::move(a));
}

std::int16_t row_count_16(const data::Recordset& rs) {
  return automation::to_i2(Variant::i4(static_cast<std::int32_t>(rs.RecordCount())));
}

Variant copy_rows(data::Recordset& rs, std::initializer_list<std::string_view> columns) {
  std::int16_t rows = row_count_16(rs);
  // The few columns of a list, looked up once: no allocation for them.
  constexpr std::size_t max_width = 16;
  const std::size_t width = columns.size();
  if (width > max_width) throw automation::ComError(automation::hr::fail, "copy_rows: too many columns");
  std::array<int, max_width> field{};
  std::size_t c = 0;
  for (std::string_view name : columns) field[c++] = name.empty() ? -1 : rs.FieldIndex(name);
  SafeArray a = SafeArray::matrix(rows, static_cast<std::int32_t>(width));
  if (rows == 0) return Variant::array(std::move(a));
  rs.MoveFirst();
  // Each value is moved once from the set's held row into its cell (rows are laid out one
  // after another, columns fastest).
  std::vector<std::vector<Variant>> held = rs.TakeRows();
  std::vector<Variant>& cells = a.elements();
  // A field named by two columns is copied into the first and moved into the last.
  std::array<bool, max_width> last_use{};
  for (c = 0; c < width; ++c) {
    last_use[c] = true;
    for (std::size_t later = c + 1; later < width; ++later)
      if (field[c] >= 0 && field[later] == field[c]) last_use[c] = false;
  }
  for (std::size_t r = 0; r < held.size() && r < static_cast<std::size_t>(rows); ++r)
    for (c = 0; c < width; ++c) {
      if (field[c] < 0) continue;
      Variant& value = held[r][static_cast<std::size_t>(field[c])];
      cells[r * width + c] = last_use[c] ? std::move(value) : value;
    }
  return Variant::array(std::move(a));
}

SafeArray list_rows(data::Connection& conn, const std::string& sql, const std::vector<Variant>& params,
                    std::initializer_list<std::string_view> columns, data::RowCountHint* hint) {
  constexpr std::size_t max_rows = 32767;  // the row count is a 16-bit number
  return data::ReadRows(conn, sql, params, columns, max_rows, hint);
}

}  // namespace kelvo::server
