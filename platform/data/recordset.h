// An ADO-like recordset over one query: forward-only sets stream from the engine; static and
// keyset sets hold their rows and know their count. Keyset sets over one table can add rows
// (AddNew/Update, the new ID readable afterwards) and change the current row.
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/data/connection.h"

namespace kelvo::data {

enum class CursorType { ForwardOnly = 0, Keyset = 1, Dynamic = 2, Static = 3 };
enum class LockType { ReadOnly = 1, Pessimistic = 2, Optimistic = 3, BatchOptimistic = 4 };

// Rows computed in code and kept by their owner in a form of its own (a report keeps only
// the cells that hold a value); a recordset over them reads one row at a time.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual long row_count() const = 0;
  // Fills out with row `row` (0-based), one value per field.
  virtual void read_row(long row, std::vector<Variant>& out) const = 0;
};

class Recordset : public automation::Object {
 public:
  Recordset() = default;
  ~Recordset() override;
  std::string type_name() const override { return "Recordset"; }

  void Open(const std::string& sql, Connection& conn, CursorType cursor = CursorType::ForwardOnly,
            LockType lock = LockType::ReadOnly, const std::vector<Variant>& params = {});
  void Close();
  bool IsOpen() const { return open_; }

  bool Bof() const;
  bool Eof() const;
  void MoveFirst();
  void MoveLast();
  void MoveNext();
  // The number of rows; -1 for a forward-only set, whose count is not known.
  long RecordCount() const;

  int FieldCount() const;
  const std::string& FieldName(int index) const;
  const std::vector<std::string>& FieldNames() const;
  int FieldIndex(std::string_view name) const;  // case-insensitive; bad_index when absent
  Variant Value(const std::string& name) const;
  Variant Value(int index) const;

  // Adding and changing rows (keyset or static sets with optimistic locking only).
  void AddNew();
  void SetValue(const std::string& name, const Variant& value);
  void Update();
  void CancelUpdate();

  // All remaining rows as a (field, row) array with lower bounds 0; ends at EOF.
  automation::SafeArray GetRows();

  // The held rows from the current one to the last, their values moved out of the set, which
  // is then at EOF: for copying a static or keyset set's rows once. A forward-only set raises.
  std::vector<std::vector<Variant>> TakeRows();

  // Builds an open, read-only static recordset from rows computed in code (reports).
  static std::shared_ptr<Recordset> FromRows(std::vector<std::string> fields,
                                             std::vector<std::vector<Variant>> rows,
                                             std::shared_ptr<SessionLease> keep_alive = nullptr);
  // The same, over rows that the source holds and hands out one at a time.
  static std::shared_ptr<Recordset> FromSource(std::vector<std::string> fields,
                                               std::shared_ptr<const RowSource> source,
                                               std::shared_ptr<SessionLease> keep_alive = nullptr);

 private:
  void require_open() const;
  void require_row() const;
  bool streaming() const { return cursor_type_ == CursorType::ForwardOnly; }
  void fetch_next_streamed();
  const std::vector<Variant>& current() const;
  long held_rows() const;  // rows of a static or keyset set, from rows_ or the source

  bool open_ = false;
  CursorType cursor_type_ = CursorType::ForwardOnly;
  LockType lock_type_ = LockType::ReadOnly;
  std::string table_;  // the one table of "Select ... From T ...", for changes
  // The statement's text, read for its table only when a change is first asked for: most
  // sets are never changed, and finding the table costs more than a short query.
  std::string sql_;
  bool table_known_ = false;
  const std::string& table();
  // Shared with the connection, not borrowed from it: the set may outlive the Connection object.
  std::shared_ptr<ErrorList> errors_;
  std::shared_ptr<SessionLease> lease_;
  std::unique_ptr<Cursor> cursor_;
  std::vector<std::string> fields_;
  std::vector<std::vector<Variant>> rows_;  // held rows (static/keyset), or the current one
  long pos_ = 0;                            // index into rows_ (or the source's rows)
  // A set over a row source: its current row is read into source_row_ when first asked for.
  std::shared_ptr<const RowSource> source_;
  mutable std::vector<Variant> source_row_;
  mutable long source_row_at_ = -1;
  bool stream_done_ = false;
  bool streamed_past_first_ = false;  // a forward-only set cannot go back to its first row
  // A pending AddNew or edit of the current row.
  enum class Edit { None, Adding, Editing } edit_ = Edit::None;
  std::vector<Variant> pending_;
  std::vector<bool> changed_;
};

// The number of rows a call site of ReadRows read last, kept by the call site (one per list
// member) and shared by its callers: its next call reads that many rows into one piece of
// storage that becomes the array's, where a longer list than 8 rows would otherwise be read in
// growing blocks and moved once more.
class RowCountHint {
 public:
  std::size_t rows() const { return rows_.load(std::memory_order_relaxed); }
  void remember(std::size_t rows) { rows_.store(rows, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> rows_{0};
};

// Runs a query and types its rows straight into a (row, column) array with lower bounds 0,
// without holding them in a set first: column j takes the field named columns[j] (matched
// without regard to letter case; bad_index when absent), an empty name leaves column j Empty.
// A row beyond max_rows raises Overflow. The engine's errors are left on the connection, as
// Recordset::Open leaves them. With a hint, room for the hinted rows (no more than max_rows) is
// made at once, and the count read is remembered there.
automation::SafeArray ReadRows(Connection& conn, const std::string& sql, const std::vector<Variant>& params,
                               std::initializer_list<std::string_view> columns, std::size_t max_rows,
                               RowCountHint* hint = nullptr);

// Runs a query and hands each row's cursor to `row` (values read by position, typed when asked
// for), without a set: for a member that reads a short result many times per call. The
// engine's errors are left on the connection, as Recordset::Open leaves them.
template <typename RowFn>
void ReadEach(Connection& conn, const std::string& sql, const std::vector<Variant>& params, RowFn&& row) {
  std::shared_ptr<SessionLease> lease = conn.lease();
  conn.clear_errors();
  try {
    std::unique_ptr<Cursor> cursor = lease->session().query(sql, params);
    while (cursor->next()) row(static_cast<const Cursor&>(*cursor));
  } catch (const ProviderError& e) {
    conn.record_errors(e.errors());
    throw;
  }
}

}  // namespace kelvo::data
