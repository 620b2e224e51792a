// Placeholders and the row copier shared by the list members.
#include "server/result_arrays.h"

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

Variant copy_rows(data::Recordset& rs, const std::vector<std::string>& columns) {
  std::int16_t rows = row_count_16(rs);
  std::vector<int> field(columns.size(), -1);
  for (std::size_t c = 0; c < columns.size(); ++c)
    if (!columns[c].empty()) field[c] = rs.FieldIndex(columns[c]);
  SafeArray a = SafeArray::matrix(rows, static_cast<std::int32_t>(columns.size()));
  if (rows == 0) return Variant::array(std::move(a));
  rs.MoveFirst();
  // Each value is moved once from the set's held row into its cell (rows are laid out one
  // after another, columns fastest).
  std::vector<std::vector<Variant>> held = rs.TakeRows();
  std::vector<Variant>& cells = a.elements();
  const std::size_t width = columns.size();
  // A field named by two columns is copied into the first and moved into the last.
  std::vector<bool> last_use(width, true);
  for (std::size_t c = 0; c < width; ++c)
    for (std::size_t later = c + 1; later < width; ++later)
      if (field[c] >= 0 && field[later] == field[c]) last_use[c] = false;
  for (std::size_t r = 0; r < held.size() && r < static_cast<std::size_t>(rows); ++r)
    for (std::size_t c = 0; c < width; ++c) {
      if (field[c] < 0) continue;
      Variant& value = held[r][static_cast<std::size_t>(field[c])];
      cells[r * width + c] = last_use[c] ? std::move(value) : value;
    }
  return Variant::array(std::move(a));
}

}  // namespace kelvo::server
