// A thin RAII layer over libpq, for the PostgreSQL web generator and hand-written floors: one
// connection held open, statements prepared once per text and reused, text-format values.
#pragma once

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelvo::bench {

// One bound value in libpq's text form: a number written into the value itself, or a text
// that must outlive the call, or NULL.
class PgParam {
 public:
  PgParam(std::int64_t value) {  // NOLINT(google-explicit-constructor): a value list reads naturally
    auto done = std::to_chars(buffer_, buffer_ + sizeof buffer_ - 1, value);
    *done.ptr = '\0';
    text_ = buffer_;
  }
  PgParam(std::int32_t value) : PgParam(static_cast<std::int64_t>(value)) {}  // NOLINT
  PgParam(const std::string& text) : text_(text.c_str()) {}                   // NOLINT
  PgParam(const char* text) : text_(text) {}                                  // NOLINT: nullptr is NULL
  PgParam(const PgParam& other) { *this = other; }
  PgParam& operator=(const PgParam& other) {
    std::copy(other.buffer_, other.buffer_ + sizeof buffer_, buffer_);
    text_ = other.text_ == other.buffer_ ? buffer_ : other.text_;
    return *this;
  }
  const char* text() const { return text_; }

 private:
  char buffer_[24] = {};
  const char* text_ = nullptr;
};

// The rows of one statement, read by row and column.
class PgRows {
 public:
  explicit PgRows(PGresult* result) : result_(result, PQclear) {}
  int count() const { return PQntuples(result_.get()); }
  bool is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  std::int64_t integer(int row, int column) const {
    const char* text = PQgetvalue(result_.get(), row, column);
    std::int64_t value = 0;
    std::from_chars(text, text + PQgetlength(result_.get(), row, column), value);
    return value;
  }
  bool boolean(int row, int column) const { return PQgetvalue(result_.get(), row, column)[0] == 't'; }
  std::string text(int row, int column) const {
    return {PQgetvalue(result_.get(), row, column), static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
  }
  // Rows an INSERT, UPDATE or DELETE changed.
  long long affected() const;

 private:
  std::unique_ptr<PGresult, void (*)(PGresult*)> result_;
};

class PgDirect {
 public:
  explicit PgDirect(const std::string& conninfo);
  ~PgDirect();
  PgDirect(const PgDirect&) = delete;
  PgDirect& operator=(const PgDirect&) = delete;

  PGconn* handle() { return conn_; }
  // A statement without parameters, sent as it is (several may be separated by ";").
  void exec(const std::string& sql);
  // The statement prepared once under its text, run with the values; failures raise.
  PgRows run(const std::string& sql, std::initializer_list<PgParam> params = {});
  // A statement sent with its text and no parameters, parsed and planned by the server anew.
  PgRows query_text(const std::string& sql);
  // Sends one table's rows in COPY text format (tab-separated, \N for NULL, one per line).
  void copy_in(const std::string& copy_statement, std::string_view rows);

 private:
  PGconn* conn_ = nullptr;
  std::unordered_map<std::string, std::string> prepared_;  // text -> name
};

// libpq's last message for the connection, as an exception.
[[noreturn]] void pg_fail(PGconn* conn, const std::string& what);

}  // namespace kelvo::bench
