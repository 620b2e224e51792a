// Recordset: cursor movement, typed field access, adding and changing rows, GetRows.
#include "platform/data/recordset.h"

#include <array>
#include <string_view>

namespace kelvo::data {

using automation::ComError;
using automation::SafeArray;
namespace hr = automation::hr;

namespace {

[[noreturn]] void fail(const std::string& text) { throw ComError(hr::fail, text); }

// Finding the one table of "SELECT ... FROM T [WHERE ...] [ORDER BY ...]". A set over
// anything else (joins, several tables) is read-only. Written as a scanner rather than a
// regular expression: a set that writes rows finds its table on every call, and the
// library's regular expressions cost more than the call's own queries. The scanner follows
// the pattern ^\s*select\s+.+?\s+from\s+(NAME)\s*((where|order)\b.*)?;?\s*$ (any letter case,
// "." never a line break) with the same backtracking order, and then refuses a clause that
// holds the word JOIN.

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the lower-case word stands at s[at], in any letter case.
bool word_at(std::string_view s, std::size_t at, std::string_view word) {
  if (at > s.size() || s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(s[at + i]) != word[i]) return false;
  return true;
}

// What may follow the table name ending at s[at]: blanks, then nothing or ";", or a WHERE or
// ORDER clause running to the end of its line, with only blanks after a line break. The
// clause, if there is one, is left in `clause`.
bool tail_fits(std::string_view s, std::size_t at, std::string_view& clause) {
  std::size_t t = at;
  while (t < s.size() && is_blank(s[t])) ++t;
  for (std::string_view word : {std::string_view("where"), std::string_view("order")}) {
    if (!word_at(s, t, word)) continue;
    std::size_t after = t + word.size();
    if (after < s.size() && is_name_char(s[after])) continue;
    std::size_t line_end = after;
    while (line_end < s.size() && !is_line_end(s[line_end])) ++line_end;
    std::size_t rest = line_end;
    while (rest < s.size() && is_blank(s[rest])) ++rest;
    if (rest == s.size()) {
      clause = s.substr(t, line_end - t);
      return true;
    }
  }
  clause = {};
  if (t < s.size() && s[t] == ';') ++t;
  while (t < s.size() && is_blank(s[t])) ++t;
  return t == s.size();
}

bool has_join(std::string_view clause) {
  for (std::size_t i = 0; i + 4 <= clause.size(); ++i)
    if (word_at(clause, i, "join") && (i == 0 || !is_name_char(clause[i - 1])) &&
        (i + 4 == clause.size() || !is_name_char(clause[i + 4])))
      return true;
  return false;
}

// The table named at s[at] if what follows fits: the longest name first, then shorter ones.
// False when nothing fits; true with "" when the clause holds a join.
bool table_at(std::string_view s, std::size_t at, std::string& table) {
  if (at >= s.size() || !is_name_start(s[at])) return false;
  std::size_t end = at;
  while (end < s.size() && is_name_char(s[end])) ++end;
  for (; end > at; --end) {
    std::string_view clause;
    if (!tail_fits(s, end, clause)) continue;
    table = has_join(clause) ? "" : std::string(s.substr(at, end - at));
    return true;
  }
  return false;
}

std::string single_table(const std::string& sql) {
  std::string_view s = sql;
  std::size_t at = 0;
  while (at < s.size() && is_blank(s[at])) ++at;
  if (!word_at(s, at, "select")) return "";
  const std::size_t after_select = at + 6;
  std::size_t list = after_select;
  while (list < s.size() && is_blank(s[list])) ++list;
  // The column list starts after all the blanks that follow SELECT; failing that, one blank
  // earlier at a time (one blank must stay, and the list never holds a line break).
  for (; list > after_select; --list) {
    if (list < s.size() && is_line_end(s[list])) continue;
    std::size_t line_end = list;
    while (line_end < s.size() && !is_line_end(s[line_end])) ++line_end;
    // FROM follows the list after at least one blank; the earliest FROM that fits wins.
    for (std::size_t from = list + 2; from + 4 <= s.size(); ++from) {
      if (!is_blank(s[from - 1]) || !word_at(s, from, "from")) continue;
      std::size_t blanks = from;
      while (blanks > list + 1 && is_blank(s[blanks - 1])) --blanks;
      if (blanks > line_end) continue;
      std::size_t name = from + 4;
      if (name >= s.size() || !is_blank(s[name])) continue;
      while (name < s.size() && is_blank(s[name])) ++name;
      std::string table;
      if (table_at(s, name, table)) return table;
    }
  }
  return "";
}

// [A-Za-z_][A-Za-z0-9_]*, checked for every changed column of every row written, so by hand.
bool valid_identifier(const std::string& name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !letter(name[0])) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// Field names match without regard to ASCII letter case. Looked up for every value read by
// name, so the equal-length test comes first and letters are folded inline.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace

Recordset::~Recordset() { Close(); }

void Recordset::Open(const std::string& sql, Connection& conn, CursorType cursor, LockType lock,
                     const std::vector<Variant>& params) {
  if (open_) fail("Operation is not allowed when the object is open.");
  lease_ = conn.lease();
  errors_ = conn.error_list();
  cursor_type_ = cursor == CursorType::Dynamic ? CursorType::Keyset : cursor;
  lock_type_ = lock;
  // Only a set that can change needs its statement's text (for its table).
  if (lock_type_ != LockType::ReadOnly && cursor_type_ != CursorType::ForwardOnly) sql_ = sql;
  else sql_.clear();
  table_.clear();
  table_known_ = false;
  conn.clear_errors();
  try {
    cursor_ = lease_->session().query(sql, params);
    fields_.clear();
    for (int i = 0; i < cursor_->column_count(); ++i) fields_.push_back(cursor_->column_name(i));
    rows_.clear();
    stream_done_ = false;
    streamed_past_first_ = false;
    if (streaming()) {
      fetch_next_streamed();
    } else {
      while (cursor_->next()) {
        std::vector<Variant> row;
        row.reserve(fields_.size());
        cursor_->append_row(row);
        rows_.push_back(std::move(row));
      }
      cursor_.reset();
    }
  } catch (const ProviderError& e) {
    conn.record_errors(e.errors());
    cursor_.reset();
    lease_.reset();
    throw;
  }
  pos_ = 0;
  edit_ = Edit::None;
  open_ = true;
}

const std::string& Recordset::table() {
  if (!table_known_) {
    table_ = single_table(sql_);
    table_known_ = true;
  }
  return table_;
}

void Recordset::fetch_next_streamed() {
  if (stream_done_ || !cursor_->next()) {
    stream_done_ = true;
    pos_ = static_cast<long>(rows_.size());  // at EOF; the last row stays for BOF's sake
    cursor_.reset();
    return;
  }
  // The one held row is refilled in place, so streaming allocates no row per record.
  if (rows_.size() != 1 || rows_.front().size() != fields_.size())
    rows_.assign(1, std::vector<Variant>(fields_.size()));
  std::vector<Variant>& row = rows_.front();
  for (int i = 0; i < static_cast<int>(fields_.size()); ++i) row[i] = cursor_->value(i);
  pos_ = 0;
}

void Recordset::Close() {
  open_ = false;
  cursor_.reset();
  lease_.reset();
  rows_.clear();
  source_.reset();
  source_row_.clear();
  source_row_at_ = -1;
  edit_ = Edit::None;
  errors_.reset();
}

void Recordset::require_open() const {
  if (!open_) fail("Operation is not allowed when the object is closed.");
}

void Recordset::require_row() const {
  require_open();
  if (Bof() || Eof())
    fail("Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current record.");
}

long Recordset::held_rows() const { return source_ ? source_->row_count() : static_cast<long>(rows_.size()); }

bool Recordset::Bof() const {
  require_open();
  return held_rows() == 0 || pos_ < 0;
}

bool Recordset::Eof() const {
  require_open();
  return held_rows() == 0 || pos_ >= held_rows();
}

void Recordset::MoveFirst() {
  require_open();
  edit_ = Edit::None;
  if (streaming()) {
    if (streamed_past_first_) fail("Rowset does not support fetching backward.");
    return;
  }
  pos_ = 0;
}

void Recordset::MoveLast() {
  require_open();
  edit_ = Edit::None;
  if (streaming()) fail("Rowset does not support fetching backward.");
  if (held_rows() == 0) fail("Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current record.");
  pos_ = held_rows() - 1;
}

void Recordset::MoveNext() {
  require_open();
  edit_ = Edit::None;
  if (Eof()) fail("Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current record.");
  if (streaming()) {
    streamed_past_first_ = true;
    fetch_next_streamed();
  } else {
    ++pos_;
  }
}

long Recordset::RecordCount() const {
  require_open();
  return streaming() ? -1 : held_rows();
}

int Recordset::FieldCount() const { return static_cast<int>(fields_.size()); }

const std::string& Recordset::FieldName(int index) const {
  if (index < 0 || index >= FieldCount())
    throw ComError(hr::bad_index, "Item cannot be found in the collection corresponding to the requested name or ordinal.");
  return fields_[index];
}

const std::vector<std::string>& Recordset::FieldNames() const { return fields_; }

int Recordset::FieldIndex(std::string_view name) const {
  for (int i = 0; i < FieldCount(); ++i)
    if (same_name(fields_[i], name)) return i;
  throw ComError(hr::bad_index, "Item cannot be found in the collection corresponding to the requested name or ordinal.");
}

const std::vector<Variant>& Recordset::current() const {
  require_row();
  if (!source_) return rows_[pos_];
  if (source_row_at_ != pos_) {
    source_row_.assign(fields_.size(), Variant());
    source_->read_row(pos_, source_row_);
    source_row_at_ = pos_;
  }
  return source_row_;
}

Variant Recordset::Value(int index) const {
  FieldName(index);  // range check
  if (edit_ != Edit::None) return pending_[index];
  return current()[index];
}

Variant Recordset::Value(const std::string& name) const { return Value(FieldIndex(name)); }

void Recordset::AddNew() {
  require_open();
  if (lock_type_ == LockType::ReadOnly || streaming() || table().empty())
    fail("Current Recordset does not support updating. This may be a limitation of the provider, or of the selected locktype.");
  pending_.assign(fields_.size(), Variant());
  changed_.assign(fields_.size(), false);
  edit_ = Edit::Adding;
}

void Recordset::SetValue(const std::string& name, const Variant& value) {
  require_open();
  int i = FieldIndex(name);
  if (edit_ == Edit::None) {
    if (lock_type_ == LockType::ReadOnly || streaming() || table().empty())
      fail("Current Recordset does not support updating. This may be a limitation of the provider, or of the selected locktype.");
    pending_ = current();
    changed_.assign(fields_.size(), false);
    edit_ = Edit::Editing;
  }
  pending_[i] = value;
  changed_[i] = true;
}

void Recordset::CancelUpdate() {
  require_open();
  edit_ = Edit::None;
}

void Recordset::Update() {
  require_open();
  if (edit_ == Edit::None) return;
  if (!valid_identifier(table())) fail("Current Recordset does not support updating.");
  std::vector<std::string> cols;
  std::vector<Variant> params;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!changed_[i]) continue;
    if (!valid_identifier(fields_[i])) fail("Current Recordset does not support updating.");
    cols.push_back(fields_[i]);
    params.push_back(pending_[i]);
  }
  Session& session = lease_->session();
  try {
    if (edit_ == Edit::Adding) {
      std::string sql = "INSERT INTO " + table_;
      if (cols.empty()) {
        sql += " DEFAULT VALUES";
      } else {
        std::string names, marks;
        for (std::size_t i = 0; i < cols.size(); ++i) {
          names += (i ? ", " : "") + cols[i];
          marks += i ? ", ?" : "?";
        }
        sql += " (" + names + ") VALUES (" + marks + ")";
      }
      auto added = session.insert_returning(table(), sql, params);
      if (!added->next()) fail("The new row could not be read back.");
      std::vector<Variant> row(fields_.size());
      for (int c = 0; c < added->column_count(); ++c) {
        for (std::size_t f = 0; f < fields_.size(); ++f)
          if (same_name(fields_[f], added->column_name(c)))
            row[f] = added->value(c);
      }
      rows_.push_back(std::move(row));
      pos_ = static_cast<long>(rows_.size()) - 1;
    } else {
      if (cols.empty()) {
        edit_ = Edit::None;
        return;
      }
      std::vector<std::string> key = session.primary_key(table_);
      if (key.empty()) fail("Row cannot be located for updating: the table has no key.");
      std::string sql = "UPDATE " + table_ + " SET ";
      for (std::size_t i = 0; i < cols.size(); ++i) sql += (i ? ", " : "") + cols[i] + " = ?";
      sql += " WHERE ";
      for (std::size_t k = 0; k < key.size(); ++k) {
        sql += (k ? " AND " : "") + key[k] + " = ?";
        params.push_back(rows_[pos_][FieldIndex(key[k])]);
      }
      if (session.execute(sql, params) == 0)
        fail("Row cannot be located for updating. Some values may have been changed since it was last read.");
      rows_[pos_] = pending_;
    }
  } catch (const ProviderError& e) {
    if (errors_) *errors_ = e.errors();
    throw;
  }
  edit_ = Edit::None;
}

SafeArray Recordset::GetRows() {
  require_open();
  std::vector<std::vector<Variant>> taken;
  while (!Eof()) {
    taken.push_back(current());
    MoveNext();
  }
  SafeArray out({{0, FieldCount()}, {0, static_cast<std::int32_t>(taken.size())}});
  for (std::size_t r = 0; r < taken.size(); ++r)
    for (int f = 0; f < FieldCount(); ++f)
      out.at({f, static_cast<std::int32_t>(r)}) = std::move(taken[r][f]);
  return out;
}

std::vector<std::vector<Variant>> Recordset::TakeRows() {
  require_open();
  if (streaming()) fail("Rowset does not support fetching backward.");
  edit_ = Edit::None;
  std::vector<std::vector<Variant>> taken;
  if (source_) {
    for (; !Eof(); ++pos_) taken.push_back(current());
    return taken;
  }
  if (pos_ >= 0 && pos_ < static_cast<long>(rows_.size())) {
    if (pos_ == 0) {
      taken = std::move(rows_);
    } else {
      taken.assign(std::make_move_iterator(rows_.begin() + pos_), std::make_move_iterator(rows_.end()));
    }
  }
  // The set keeps no rows: it reads as at EOF (and BOF) from here on.
  rows_.clear();
  pos_ = 0;
  return taken;
}

std::shared_ptr<Recordset> Recordset::FromRows(std::vector<std::string> fields,
                                               std::vector<std::vector<Variant>> rows,
                                               std::shared_ptr<SessionLease> keep_alive) {
  auto rs = std::make_shared<Recordset>();
  rs->fields_ = std::move(fields);
  rs->rows_ = std::move(rows);
  rs->cursor_type_ = CursorType::Static;
  rs->lock_type_ = LockType::ReadOnly;
  rs->table_known_ = true;  // computed rows belong to no table
  rs->lease_ = std::move(keep_alive);
  rs->pos_ = 0;
  rs->open_ = true;
  return rs;
}

std::shared_ptr<Recordset> Recordset::FromSource(std::vector<std::string> fields,
                                                 std::shared_ptr<const RowSource> source,
                                                 std::shared_ptr<SessionLease> keep_alive) {
  auto rs = FromRows(std::move(fields), {}, std::move(keep_alive));
  rs->source_ = std::move(source);
  return rs;
}

namespace {

// The cursor's value of one field, built straight into the slot it is emplaced into (the
// conversion's result is the slot itself, not a temporary moved there).
struct FieldValue {
  const Cursor& cursor;
  int field;
  operator Variant() const { return cursor.value(field); }
};

}  // namespace

SafeArray ReadRows(Connection& conn, const std::string& sql, const std::vector<Variant>& params,
                   std::initializer_list<std::string_view> columns, std::size_t max_rows, RowCountHint* hint) {
  constexpr std::size_t max_width = 16;
  const std::size_t width = columns.size();
  if (width == 0 || width > max_width) fail("A list reads 1 to 16 columns.");
  std::shared_ptr<SessionLease> lease = conn.lease();
  conn.clear_errors();
  // Column c of the array takes field[c] of the row, or stays Empty where field[c] is none.
  constexpr int none = -1;
  std::array<int, max_width> field{};
  // The rows go, full width, into blocks that grow to a bound, then once into the array: no
  // allocation per row, and no block large enough to be handed back to the system per call.
  // The first block holds the rows the call site read last, when it keeps count: a list of
  // that size (or fewer) is one block, which becomes the array's storage.
  constexpr std::size_t first_block = 8, largest_block = 2048;  // rows
  const std::size_t first_rows = hint ? std::max(first_block, std::min(hint->rows(), max_rows)) : first_block;
  std::vector<std::vector<Variant>> blocks;
  std::size_t rows = 0;
  try {
    std::unique_ptr<Cursor> cursor = lease->session().query(sql, params);
    std::size_t c = 0;
    for (std::string_view name : columns) {
      int found = none;
      if (!name.empty()) {
        for (int i = 0; i < cursor->column_count() && found < 0; ++i)
          if (same_name(cursor->column_name(i), name)) found = i;
        if (found < 0)
          throw ComError(hr::bad_index,
                         "Item cannot be found in the collection corresponding to the requested name or ordinal.");
      }
      field[c++] = found;
    }
    std::size_t block_values = first_rows * width;
    while (cursor->next()) {
      if (rows == max_rows) throw ComError(hr::overflow, "Overflow");
      if (blocks.empty() || blocks.back().size() == blocks.back().capacity()) {
        blocks.emplace_back().reserve(block_values);
        block_values = std::min(block_values * 2, largest_block * width);
      }
      std::vector<Variant>& block = blocks.back();
      for (c = 0; c < width; ++c) {
        if (field[c] == none)
          block.emplace_back();
        else
          block.emplace_back(FieldValue{*cursor, field[c]});
      }
      ++rows;
    }
  } catch (const ProviderError& e) {
    conn.record_errors(e.errors());
    throw;
  }
  if (hint) hint->remember(rows);
  const auto rows_32 = static_cast<std::int32_t>(rows), width_32 = static_cast<std::int32_t>(width);
  // A list of one block (the usual case) becomes the array's storage; one that used less than
  // half of the room its hint made is first moved to storage of its size, so that the caller
  // holds no large spare room.
  if (blocks.size() <= 1) {
    std::vector<Variant> cells;
    if (!blocks.empty()) {
      std::vector<Variant>& block = blocks.front();
      if (block.capacity() > first_block * width && block.size() < block.capacity() / 2)
        cells.assign(std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
      else
        cells = std::move(block);
    }
    return SafeArray::matrix(rows_32, width_32, std::move(cells));
  }
  // Otherwise the blocks are moved, in order, into storage made at the final size.
  std::vector<Variant> cells;
  cells.reserve(rows * width);
  for (std::vector<Variant>& block : blocks)
    cells.insert(cells.end(), std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
  return SafeArray::matrix(rows_32, width_32, std::move(cells));
}

}  // namespace kelvo::data
