// The quiz tables' columns, canonical values and the order-free table checksum.
#include "tools/kelvo/migrate_rows.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>

#include "platform/automation/ole_date.h"

namespace kelvo::tools {

namespace {

using automation::VarType;

// Does not return, which lets canonical_value end in a call to it. Callers pass only what is wrong
// with the value.
[[noreturn]] void unfit(const ColumnSpec& column, const std::string& what) {
  throw MigrateError(MigrateFailure::UnfitValue, std::string("column ") + column.name + ": " + what);
}

const char* kind_name(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Int32: return "a 32-bit whole number";
    case ColumnKind::Int16: return "a 16-bit whole number";
    case ColumnKind::Bool: return "a yes/no value";
    case ColumnKind::Date: return "a date";
    case ColumnKind::Text: return "a text";
  }
  return "a value";
}

// Strict UTF-8, as the database server checks it: no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool valid_utf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    // The narrowed second byte shuts out the forbidden forms: E0 80 80 fails because E0 raises low
    // to A0, ED A0 80 (a surrogate) because ED drops high to 9F, and F4 90 80 80 because it would
    // lie above U+10FFFF. C0, C1, F5 to FF and a stray continuation byte reach the final return.
    if (c < 0x80) length = 1;
    else if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c == 0xE0) length = 3, low = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) length = 3;
    else if (c == 0xED) length = 3, high = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) length = 3;
    else if (c == 0xF0) length = 4, low = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) length = 4;
    else if (c == 0xF4) length = 4, high = 0x8F;
    else return false;
    // Has to come before the loop, which reads up to p[length - 1]; a sequence cut off by the end
    // of the text is invalid.
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i) {
      const unsigned char b = p[i];
      if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return false;
    }
    p += length;
  }
  return true;
}

// "2026-12-15 23:40:31": the stored form of a date on both engines.
std::string date_text(const Variant& date) {
  // Position 10 comes right after the ten characters of YYYY-MM-DD, so the separator between date
  // and time becomes a blank.
  std::string text = automation::iso_date_text(date.as_date());
  text[10] = ' ';
  return text;
}

// The bytes a canonical value contributes to its row's hash: a tag, then the value, texts
// with their length, so no two different rows give the same bytes.
void append_canonical(std::string& out, const Variant& v) {
  // Both integer types share the tag I, so 5 gives "I5;" whether it came as I2 or I4. The row 7,
  // Null, "ab" gives "I7;NT2:ab"; the semicolon and the length mark where a value ends.
  switch (v.type()) {
    case VarType::Null: out += 'N'; break;
    case VarType::I2: out += 'I' + std::to_string(v.as_i2()) + ';'; break;
    case VarType::I4: out += 'I' + std::to_string(v.as_i4()) + ';'; break;
    case VarType::Bool: out += v.as_bool() ? "B1" : "B0"; break;
    case VarType::Date: out += 'D' + date_text(v); break;
    case VarType::BStr:
      out += 'T' + std::to_string(v.as_text().size()) + ':';
      out += v.as_text();
      break;
    default: out += '?'; break;  // canonical_value never gives another type
  }
}

}  // namespace

const std::vector<TableSpec>& quiz_tables() {
  using K = ColumnKind;
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<TableSpec> tables = {
      {"Tests",
       {{"ID", K::Int32}, {"Name", K::Text}, {"CanReview", K::Bool}, {"CanReTake", K::Bool}, {"FolderName", K::Text},
        {"QuestionSubsetCount", K::Int16}, {"RandomOrder", K::Bool}, {"Web", K::Text}},
       "ID", true},
      {"Questions", {{"ID", K::Int32}, {"TestID", K::Int32}, {"SortOrder", K::Int32}, {"FileName", K::Text}}, "ID", true},
      {"Answers", {{"ID", K::Int32}, {"QuestionID", K::Int32}, {"Correct", K::Bool}}, "ID", true},
      {"Users", {{"ID", K::Int32}, {"Login", K::Text}, {"Password", K::Text}, {"Web", K::Text}}, "ID", true},
      {"UserTest", {{"UserID", K::Int32}, {"TestID", K::Int32}, {"Score", K::Int16}, {"DateTaken", K::Date}},
       "UserID, TestID", false},
      // No key: read in the table's own order, which keeps the order the rows were written in.
      {"UserQuestion", {{"UserID", K::Int32}, {"TestID", K::Int32}, {"QuestionID", K::Int32}, {"AnswerID", K::Int32}},
       "", false},
  };
  return tables;
}

std::string select_sql(const TableSpec& table) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < table.columns.size(); ++i) sql += (i ? ", " : "") + std::string(table.columns[i].name);
  sql += std::string(" FROM ") + table.name;
  // Looks at the first character, so order_by must be an empty string, not a null pointer, when
  // there is no key. Answers gives "SELECT ID, QuestionID, Correct FROM Answers ORDER BY ID".
  if (*table.order_by) sql += std::string(" ORDER BY ") + table.order_by;
  return sql;
}

Variant canonical_value(const Variant& read, const ColumnSpec& column) {
  const VarType type = read.type();
  if (type == VarType::Null || type == VarType::Empty) return Variant::null();
  switch (column.kind) {
    case ColumnKind::Int32:
      if (type == VarType::I4) return read;
      if (type == VarType::I2) return Variant::i4(read.as_i2());
      break;
    case ColumnKind::Int16:
      // Only the type counts: an I4 is refused here even if its number is small.
      if (type == VarType::I2) return read;
      break;
    case ColumnKind::Bool:
      if (type == VarType::Bool) return read;
      break;
    case ColumnKind::Date:
      if (type == VarType::Date) return read;
      break;
    case ColumnKind::Text:
      if (type == VarType::BStr) return read;
      break;
  }
  // A value of the wrong type breaks out to here. A text in Score gives "column Score: holds a
  // text where a 16-bit whole number belongs"; the value itself is not quoted.
  std::string shown = type == VarType::BStr ? "a text" : automation::var_type_name(type);
  unfit(column, "holds " + shown + " where " + kind_name(column.kind) + " belongs");
}

Variant target_parameter(const Variant& canonical, data::EngineKind target, const ColumnSpec& column) {
  // Null stays Null on both engines and is not turned into a text.
  if (target == data::EngineKind::SQLite || canonical.is_null()) return canonical;
  switch (canonical.type()) {
    case VarType::I2: return Variant::text(std::to_string(canonical.as_i2()));
    case VarType::I4: return Variant::text(std::to_string(canonical.as_i4()));
    case VarType::Bool: return Variant::text(canonical.as_bool() ? "true" : "false");
    case VarType::Date: return Variant::text(date_text(canonical));
    case VarType::BStr: {
      const std::string& text = canonical.as_text();
      // Needs its own test, since a NUL is a valid one-byte sequence to valid_utf8.
      if (text.find('\0') != std::string::npos)
        unfit(column, "the text holds the character NUL, which PostgreSQL cannot store");
      if (!valid_utf8(text)) unfit(column, "the text is not valid UTF-8, which PostgreSQL requires");
      return canonical;
    }
    default: return canonical;
  }
}

void TableChecksum::add_row(const std::vector<Variant>& canonical_row) {
  static_assert(crypto_generichash_BYTES == 32);
  // Runs once per process; sodium_init gives 1 when the library was already started, which counts
  // as ready. A failure is remembered, so later calls throw too.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw automation::ComError(automation::hr::fail, "The hashing library could not start.");
  std::string bytes;
  bytes.reserve(64);
  for (const Variant& v : canonical_row) append_canonical(bytes, v);
  unsigned char hash[crypto_generichash_BYTES];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
  // Lane 0 takes bytes 0 to 7 and lane 3 bytes 24 to 31. Unsigned addition wraps modulo 2^64 and
  // gives the same sum in any order, which makes the checksum independent of row order.
  for (std::size_t lane = 0; lane < lanes_.size(); ++lane) {
    std::uint64_t part = 0;
    std::memcpy(&part, hash + lane * 8, 8);
    lanes_[lane] += part;  // a sum, not an exclusive or: two equal rows must not cancel out
  }
  ++rows_;
}

std::string TableChecksum::short_text() const {
  // Room for sixteen zero-padded digits and the closing NUL. Equality compares all four lanes and
  // the row count, so two tables can show the same text and still differ.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(lanes_[0]));
  return text;
}

}  // namespace kelvo::tools
