// The quiz tables as a copy sees them: their columns and value kinds, each value in one
// canonical form whichever engine it was read from, and an order-free checksum of a table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/data/backup.h"

namespace kelvo::tools {

using automation::Variant;

// Why a copy was refused or failed, so no caller decides by the words of a message.
enum class MigrateFailure {
  SameDatabase,    // source and target are one database
  MissingTables,   // a quiz table is missing on either side
  ColumnsDiffer,   // a table lacks a quiz column, or holds one the copy would leave behind
  TargetNotEmpty,  // the target holds quiz rows and --force was not given
  UnfitValue,      // a stored value cannot be carried exactly to the target engine
  Mismatch,        // what was read back from the target differs from the source
  Interrupted,     // a signal asked the copy to stop
};

class MigrateError : public automation::ComError {
 public:
  MigrateError(MigrateFailure kind, const std::string& description)
      : ComError(automation::hr::fail, description), kind_(kind) {}
  MigrateFailure kind() const { return kind_; }

 private:
  MigrateFailure kind_;
};

enum class ColumnKind { Int32, Int16, Bool, Date, Text };

struct ColumnSpec {
  const char* name;
  ColumnKind kind;
};

struct TableSpec {
  const char* name;
  std::vector<ColumnSpec> columns;
  const char* order_by;  // the key the rows are read in, or "" for the table's own order
  bool numbered;         // an ID the database assigns, with a sequence to carry over
};

// The six tables in the order they are copied, each with every column the schema gives it.
const std::vector<TableSpec>& quiz_tables();

// "SELECT <columns> FROM <table> [ORDER BY ...]".
std::string select_sql(const TableSpec& table);

// A value as read through a provider, in the one form both engines give for the column's kind:
// Null, I4 (Int32), I2 (Int16), Bool, Date (to the second) or text. A value that has no such
// form (a number beyond the column's range, a date the engine kept as text) raises
// MigrateError UnfitValue naming the column.
Variant canonical_value(const Variant& read, const ColumnSpec& column);

// The parameter that stores a canonical value on the target engine. PostgreSQL gets every
// value as text in the type's input form, which the server converts to the column's type (so
// one prepared statement serves every row); a text it cannot store (a NUL character, bytes that
// are not UTF-8) raises MigrateError UnfitValue. SQLite gets the typed value, which its provider
// stores in the service's own forms (-1/0, 'YYYY-MM-DD HH:MM:SS').
Variant target_parameter(const Variant& canonical, data::EngineKind target, const ColumnSpec& column);

// A checksum of a table's rows that does not depend on their order: the sum, in four 64-bit
// lanes, of a BLAKE2b hash of each row's canonical bytes, with the row count.
class TableChecksum {
 public:
  void add_row(const std::vector<Variant>& canonical_row);
  long long rows() const { return rows_; }
  // The first lane as 16 hex digits, for people to compare.
  std::string short_text() const;
  friend bool operator==(const TableChecksum&, const TableChecksum&) = default;

 private:
  std::array<std::uint64_t, 4> lanes_{};
  long long rows_ = 0;
};

}  // namespace kelvo::tools
