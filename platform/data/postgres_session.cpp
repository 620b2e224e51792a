// The PostgreSQL provider (server database): libpq with text-format parameters, prepared
// statements kept per session, values typed by the result columns' types, failures typed by
// their SQLSTATE, and connection failure texts built without anything from the connection string
// but its host and port.
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "platform/automation/ascii.h"
#include "platform/automation/number_text.h"
#include "platform/automation/ole_date.h"
#include "platform/data/postgres_failure.h"
#include "platform/data/providers.h"
#include "platform/data/socket_wait.h"

namespace kelvo::data {

namespace {

using automation::VarType;

// Type OIDs of the built-in types the quiz uses (pg_type.oid, fixed by the server).
enum : Oid {
  oid_bool = 16, oid_int8 = 20, oid_int2 = 21, oid_int4 = 23, oid_float4 = 700,
  oid_float8 = 701, oid_date = 1082, oid_timestamp = 1114, oid_timestamptz = 1184,
  oid_numeric = 1700, oid_unknown = 0
};

constexpr std::size_t statement_cache_limit = 256;
// The advisory lock that a writing transaction takes first, so writers run one at a time as
// they do on the embedded engine (a read-then-write transaction can then never interleave).
constexpr const char* begin_writing = "BEGIN; SELECT pg_advisory_xact_lock(1801812079, 1)";

std::string lower(std::string s) {
  for (char& c : s) c = automation::ascii_lower(c);
  return s;
}

bool ident_start(char c) { return automation::ascii_is_alpha(c) || c == '_'; }
bool ident_char(char c) { return automation::ascii_is_alnum(c) || c == '_'; }

// Walks sql and calls on_code(i) for every character outside literals, quoted names and
// comments; returns false from on_code to stop.
template <typename F>
void for_each_code_char(const std::string& sql, F on_code) {
  std::size_t i = 0, n = sql.size();
  while (i < n) {
    char c = sql[i];
    if (c == '\'') {
      bool backslashes = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
                         (i < 2 || !ident_char(sql[i - 2]));
      for (++i; i < n; ++i) {
        if (backslashes && sql[i] == '\\') {
          ++i;
        } else if (sql[i] == '\'') {
          if (i + 1 < n && sql[i + 1] == '\'') ++i;
          else break;
        }
      }
      ++i;
    } else if (c == '"') {
      i = sql.find('"', i + 1);
      i = i == std::string::npos ? n : i + 1;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      i = sql.find('\n', i);
      if (i == std::string::npos) i = n;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      i = sql.find("*/", i + 2);
      i = i == std::string::npos ? n : i + 2;
    } else {
      on_code(i);
      ++i;
    }
  }
}

// "?" placeholders become $1..$n; the count is returned in params.
std::string translate_placeholders(const std::string& sql, int& params) {
  std::string out;
  out.reserve(sql.size() + 8);
  params = 0;
  std::size_t copied = 0;
  for_each_code_char(sql, [&](std::size_t i) {
    if (sql[i] != '?') return;
    out.append(sql, copied, i - copied);
    out += '$' + std::to_string(++params);
    copied = i + 1;
  });
  out.append(sql, copied, std::string::npos);
  return out;
}

// The engine folds unquoted names to lower case; a result column takes back the spelling
// the statement gave it ("Login", not "login"), as the embedded engine reports it.
std::unordered_map<std::string, std::string> spellings_in(const std::string& sql) {
  std::unordered_map<std::string, std::string> spelled;
  std::size_t skip_until = 0;
  for_each_code_char(sql, [&](std::size_t i) {
    if (i < skip_until || !ident_start(sql[i]) || (i > 0 && ident_char(sql[i - 1]))) return;
    std::size_t end = i;
    while (end < sql.size() && ident_char(sql[end])) ++end;
    std::string word = sql.substr(i, end - i);
    spelled.emplace(lower(word), word);
    skip_until = end;
  });
  return spelled;
}

// Statements the server can keep prepared; anything else (DDL, transaction control) runs once.
bool preparable(const std::string& sql) {
  std::size_t b = sql.find_first_not_of(" \t\r\n(");
  if (b == std::string::npos) return false;
  std::string head = lower(sql.substr(b, 6));
  return head == "select" || head == "insert" || head == "update" || head == "delete" ||
         head.rfind("with", 0) == 0;
}

// One line of text: libpq's messages end in newlines and indent continuation lines.
std::string one_line(const char* text) {
  std::string out;
  bool blank = false;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\n' || *p == '\r' || *p == '\t' || *p == ' ') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += *p;
  }
  return out;
}

// A SQLSTATE as a failure's code; none for a failure libpq reports without one.
EngineCode code_of(const std::string& sqlstate) {
  return sqlstate.empty() ? EngineCode{} : EngineCode{Engine::PostgreSQL, 0, sqlstate};
}

// A refusal of the provider's own, before the server saw the statement.
ProviderError refusal(FailureKind kind, const std::string& description, const std::string& statement = {}) {
  return ProviderError(kind, EngineCode{}, description, statement);
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

enum class ColumnKind { Bool, I2, I4, I8, Real, Date, Text };

ColumnKind kind_of(Oid type) {
  switch (type) {
    case oid_bool: return ColumnKind::Bool;
    case oid_int2: return ColumnKind::I2;
    case oid_int4: return ColumnKind::I4;
    case oid_int8: return ColumnKind::I8;
    case oid_float4:
    case oid_float8:
    case oid_numeric: return ColumnKind::Real;
    case oid_date:
    case oid_timestamp:
    case oid_timestamptz: return ColumnKind::Date;
    default: return ColumnKind::Text;
  }
}

// "2026-12-15 23:40:31[.123456][+01]" or "2026-12-15": the date to the second.
Variant date_value(const std::string& text) {
  try {
    if (text.size() == 10) return Variant::date(automation::parse_iso_date(text));
    if (text.size() >= 19) return Variant::date(automation::parse_iso_date(text.substr(0, 19)));
  } catch (const automation::ComError&) {
  }
  return Variant::text(text);  // infinity, BC dates and the like keep their text
}

class PgCursor final : public Cursor {
 public:
  PgCursor(Result result, const std::unordered_map<std::string, std::string>& spellings)
      : result_(std::move(result)), rows_(PQntuples(result_.get())) {
    int n = PQnfields(result_.get());
    for (int i = 0; i < n; ++i) {
      std::string name = PQfname(result_.get(), i);
      auto it = spellings.find(name);
      names_.push_back(it == spellings.end() ? name : it->second);
      kinds_.push_back(kind_of(PQftype(result_.get(), i)));
    }
  }

  int column_count() const override { return static_cast<int>(names_.size()); }
  const std::string& column_name(int index) const override { return names_.at(index); }

  bool next() override {
    if (row_ + 1 >= rows_) {
      row_ = rows_;
      return false;
    }
    ++row_;
    return true;
  }

  Variant value(int index) const override {
    if (row_ < 0 || row_ >= rows_ || index < 0 || index >= column_count())
      throw automation::ComError(automation::hr::bad_index, "No current row or column.");
    PGresult* r = result_.get();
    if (PQgetisnull(r, row_, index)) return Variant::null();
    const char* text = PQgetvalue(r, row_, index);
    switch (kinds_[index]) {
      case ColumnKind::Bool: return Variant::boolean(text[0] == 't');
      case ColumnKind::I2: return Variant::i2(static_cast<std::int16_t>(automation::integer_or_zero(text)));
      case ColumnKind::I4: return Variant::i4(static_cast<std::int32_t>(automation::integer_or_zero(text)));
      case ColumnKind::I8: {
        long long v = automation::integer_or_zero(text);
        if (v >= INT32_MIN && v <= INT32_MAX) return Variant::i4(static_cast<std::int32_t>(v));
        return Variant::r8(static_cast<double>(v));
      }
      case ColumnKind::Real: return Variant::r8(automation::double_or_zero(text));
      case ColumnKind::Date: return date_value(text);
      case ColumnKind::Text: break;
    }
    return Variant::text(std::string(text, static_cast<std::size_t>(PQgetlength(r, row_, index))));
  }

 private:
  Result result_;
  int rows_;
  int row_ = -1;
  std::vector<std::string> names_;
  std::vector<ColumnKind> kinds_;
};

// A statement the server holds prepared for this session.
struct Prepared {
  std::string name;
  std::unordered_map<std::string, std::string> spellings;
};

// Parameters in libpq's text form, with the type the value carries. Text and Null go as
// "unknown" so the server takes the column's type, as the embedded engine's affinity does.
struct Parameters {
  std::vector<std::string> text;
  std::vector<const char*> values;
  std::vector<Oid> types;
  std::string signature;  // the types, part of a prepared statement's key

  explicit Parameters(const std::vector<Variant>& params) {
    text.resize(params.size());
    values.resize(params.size(), nullptr);
    types.resize(params.size(), oid_unknown);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Variant& v = params[i];
      std::string& t = text[i];
      switch (v.type()) {
        case VarType::Empty:
        case VarType::Null: break;
        case VarType::I2: t = std::to_string(v.as_i2()); types[i] = oid_int2; break;
        case VarType::I4: t = std::to_string(v.as_i4()); types[i] = oid_int4; break;
        case VarType::R8: {
          char buf[32];
          auto done = std::to_chars(buf, buf + sizeof buf, v.as_r8());
          t.assign(buf, done.ptr);
          types[i] = oid_float8;
          break;
        }
        case VarType::Bool: t = v.as_bool() ? "true" : "false"; types[i] = oid_bool; break;
        case VarType::Date: t = automation::iso_date_text(v.as_date()); types[i] = oid_timestamp; break;
        case VarType::BStr:
          t = v.as_text();
          // Text goes as a C string: a NUL would silently cut the value short.
          if (t.find('\0') != std::string::npos)
            throw refusal(FailureKind::Value, "A text value holds the character NUL, which the database cannot store.");
          break;
        default: throw automation::ComError(automation::hr::type_mismatch, "Type mismatch");
      }
      if (v.type() != VarType::Empty && v.type() != VarType::Null) values[i] = t.c_str();
      signature += std::to_string(types[i]) + ',';
    }
  }
};

class PgSession final : public Session {
 public:
  explicit PgSession(PGconn* conn) : conn_(conn) {}
  ~PgSession() override { PQfinish(conn_); }

  std::unique_ptr<Cursor> query(const std::string& sql, const std::vector<Variant>& params) override {
    const std::unordered_map<std::string, std::string>* spellings = nullptr;
    Result r = run(sql, params, spellings);
    std::unordered_map<std::string, std::string> once;
    if (!spellings) {
      once = spellings_in(sql);
      spellings = &once;
    }
    return std::make_unique<PgCursor>(std::move(r), *spellings);
  }

  long long execute(const std::string& sql, const std::vector<Variant>& params) override {
    const std::unordered_map<std::string, std::string>* spellings = nullptr;
    Result r = run(sql, params, spellings);
    const char* affected = PQcmdTuples(r.get());
    return affected && *affected ? std::atoll(affected) : 0;
  }

  void begin(bool will_write) override {
    if (in_transaction()) throw refusal(FailureKind::Other, "A transaction is already open on this connection.");
    // A reading transaction sees one snapshot throughout, as on the embedded engine.
    simple(will_write ? begin_writing : "BEGIN ISOLATION LEVEL REPEATABLE READ");
  }

  void commit() override {
    count_server_round_trip();
    Result r(PQexec(conn_, "COMMIT"));
    check(r.get(), "COMMIT");
    // A transaction whose statement failed ends in ROLLBACK even when asked to COMMIT; that
    // must not pass for success.
    if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0)
      throw refusal(FailureKind::Other, "The transaction could not be committed and was rolled back.", "COMMIT");
  }

  void rollback() override {
    if (in_transaction()) simple("ROLLBACK");
  }

  bool in_transaction() const override {
    PGTransactionStatusType s = PQtransactionStatus(conn_);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
  }

  // Also notices, without a round trip, a server that closed the connection while it was idle
  // (a restart): the pool then opens a fresh session instead of failing the next call.
  bool healthy() const override {
    if (!healthy_ || PQstatus(conn_) != CONNECTION_OK) return false;
    // Nothing has arrived since the last exchange: one poll instead of three reads.
    if (PQtransactionStatus(conn_) == PQTRANS_IDLE && !socket_readable_now(PQsocket(conn_))) return true;
    // libpq reads what is waiting one chunk per call: a server's farewell message first, the
    // end of the connection at the next read.
    for (int read = 0; read < 3 && PQtransactionStatus(conn_) == PQTRANS_IDLE; ++read) {
      if (!PQconsumeInput(conn_)) return false;
      while (PGnotify* n = PQnotifies(conn_)) PQfreemem(n);
    }
    return PQstatus(conn_) == CONNECTION_OK;
  }
  // Whether the server went away while idle is asked at checkout; given back, the session
  // answers from what its last exchange saw.
  bool fit_to_keep() const override { return healthy_ && PQstatus(conn_) == CONNECTION_OK; }

  std::vector<std::string> primary_key(const std::string& table) override {
    if (auto it = keys_.find(lower(table)); it != keys_.end()) return it->second;
    std::vector<std::string> key;
    auto cursor = query(
        "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid "
        "AND a.attnum = ANY (i.indkey) WHERE i.indrelid = to_regclass(?) AND i.indisprimary "
        "ORDER BY array_position(i.indkey::int2[], a.attnum)",
        {Variant::text(table)});
    while (cursor->next()) key.push_back(cursor->value(0).as_text());
    keys_[lower(table)] = key;
    return key;
  }

  // Session settings the provider relies on: ISO date text in results.
  void configure() { simple("SET DateStyle = ISO, YMD"); }

 private:
  // Runs one statement; inside a transaction it is fenced by a savepoint, so a failed
  // statement is undone alone and the transaction goes on, as on the embedded engine. A
  // prepared statement the server would not run as prepared (a table it reads changed) is
  // prepared again and run once more: the server refused it before running any of it.
  Result run(const std::string& sql, const std::vector<Variant>& params,
             const std::unordered_map<std::string, std::string>*& spellings) {
    Parameters p(params);
    for (int attempt = 1;; ++attempt) {
      const bool fenced = PQtransactionStatus(conn_) == PQTRANS_INTRANS;
      bool savepoint_stands = false;  // set while there is a savepoint to roll back to
      Refusal refused;
      Result r;
      try {
        r = fenced ? send_fenced(sql, p, spellings, refused, savepoint_stands) : send(sql, p, spellings, refused);
        if (!refused.before_running) check(r.get(), sql);
      } catch (...) {
        undo_statement(savepoint_stands);
        throw;
      }
      if (!refused.before_running) return r;
      undo_statement(savepoint_stands);
      // The server keeps the old plan under its name until told to let it go.
      if (!refused.held_name.empty()) {
        count_server_round_trip();
        Result dropped(PQexec(conn_, ("DEALLOCATE " + refused.held_name).c_str()));
      }
      if (attempt == 2) check(r.get(), sql);
    }
  }

  // Rolls a fenced statement's failure back to its savepoint, so the transaction goes on.
  void undo_statement(bool savepoint_stands) {
    if (!savepoint_stands || PQstatus(conn_) != CONNECTION_OK) return;
    count_server_round_trip();
    Result undo(PQexec(conn_, "ROLLBACK TO SAVEPOINT kelvo_statement; RELEASE SAVEPOINT kelvo_statement"));
    if (PQresultStatus(undo.get()) != PGRES_COMMAND_OK) healthy_ = false;
  }

  // A prepared statement the server refused without running any of it: its plan no longer fits
  // the tables (the check made before execution) or the server no longer holds it.
  struct Refusal {
    bool before_running = false;
    std::string held_name;  // the name the server still holds it under, if it does
  };

  static Refusal refusal_before_running(const PGresult* r, const std::string& name) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    if (!state) return {};
    if (std::strcmp(state, "26000") == 0) return {true, ""};
    const char* routine = PQresultErrorField(r, PG_DIAG_SOURCE_FUNCTION);
    if (std::strcmp(state, "0A000") == 0 && routine && std::strcmp(routine, "RevalidateCachedQuery") == 0)
      return {true, name};
    return {};
  }

  // How a statement goes to the server: under its prepared name (prepared first when `prepare`),
  // or, for one the server cannot keep prepared, with its translated text.
  struct Outgoing {
    std::string key;         // the cache key; empty for a statement sent with its text
    std::string name;        // the prepared statement's name
    std::string translated;  // the text with $n placeholders, when it is sent or prepared
    bool prepare = false;
  };

  Outgoing outgoing(const std::string& sql, const Parameters& p) {
    const int n = static_cast<int>(p.values.size());
    Outgoing out;
    if (preparable(sql)) {
      out.key = p.signature + '\n' + sql;
      if (auto it = prepared_.find(out.key); it != prepared_.end()) {
        out.name = it->second.name;
        return out;
      }
      if (prepared_.size() >= statement_cache_limit) forget_prepared();
      out.name = "kelvo_" + std::to_string(++statement_serial_);
      out.prepare = true;
    }
    int expected = 0;
    out.translated = translate_placeholders(sql, expected);
    if (expected != n) throw refusal(FailureKind::Statement, "The number of parameters does not match the statement.", sql);
    return out;
  }

  // Sends the statement; the result may be a failure, which the caller checks. A prepared
  // statement the server refused before running it leaves the cache, as `refused` says.
  Result send(const std::string& sql, const Parameters& p,
              const std::unordered_map<std::string, std::string>*& spellings, Refusal& refused) {
    const int n = static_cast<int>(p.values.size());
    Outgoing out = outgoing(sql, p);
    if (out.key.empty()) {
      count_server_round_trip();
      return Result(PQexecParams(conn_, out.translated.c_str(), n, p.types.data(), p.values.data(), nullptr, nullptr, 0));
    }
    if (out.prepare) {
      count_server_round_trip();
      Result made(PQprepare(conn_, out.name.c_str(), out.translated.c_str(), n, p.types.data()));
      count_statement_prepared();
      check(made.get(), sql);
      remember(out, sql);
    }
    count_server_round_trip();
    Result r(PQexecPrepared(conn_, out.name.c_str(), n, p.values.data(), nullptr, nullptr, 0));
    return settle(std::move(r), out, spellings, refused);
  }

  // The same inside a transaction, fenced by a savepoint, in one round trip: SAVEPOINT, the
  // statement (prepared first if it is new), RELEASE and one sync go out together (libpq's
  // pipeline mode). When the statement fails, the server skips the rest up to the sync; the
  // savepoint then stands for the caller to roll back to.
  Result send_fenced(const std::string& sql, const Parameters& p,
                     const std::unordered_map<std::string, std::string>*& spellings, Refusal& refused,
                     bool& savepoint_stands) {
    const int n = static_cast<int>(p.values.size());
    Outgoing out = outgoing(sql, p);
    if (!PQenterPipelineMode(conn_)) check(nullptr, sql);
    const auto command = [&](const char* text) {
      return PQsendQueryParams(conn_, text, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    };
    bool queued = command("SAVEPOINT kelvo_statement");
    if (out.prepare) {
      queued = queued && PQsendPrepare(conn_, out.name.c_str(), out.translated.c_str(), n, p.types.data()) == 1;
      count_statement_prepared();
    }
    if (out.key.empty())
      queued = queued && PQsendQueryParams(conn_, out.translated.c_str(), n, p.types.data(), p.values.data(), nullptr,
                                           nullptr, 0) == 1;
    else
      queued = queued && PQsendQueryPrepared(conn_, out.name.c_str(), n, p.values.data(), nullptr, nullptr, 0) == 1;
    queued = queued && command("RELEASE SAVEPOINT kelvo_statement") && PQpipelineSync(conn_) == 1;
    count_server_round_trip();
    std::vector<Result> results = pipeline_results(queued ? (out.prepare ? 4 : 3) : 0);
    if (results.empty()) {
      healthy_ = false;
      throw ProviderError(FailureKind::Connection, EngineCode{}, "The database server's answer broke off.", sql);
    }
    check(results[0].get(), "SAVEPOINT kelvo_statement");
    savepoint_stands = true;
    std::size_t at = 1;
    if (out.prepare) {
      check(results[at++].get(), sql);
      remember(out, sql);
    }
    Result r = settle(std::move(results[at++]), out, spellings, refused);
    if (!succeeded(r.get())) return r;
    check(results[at].get(), "RELEASE SAVEPOINT kelvo_statement");
    savepoint_stands = false;
    return r;
  }

  // Reads the results of `count` queued statements and the sync that ends them, then leaves
  // pipeline mode; none when the exchange broke off (the connection is then unfit for reuse).
  std::vector<Result> pipeline_results(int count) {
    std::vector<Result> results;
    bool whole = count > 0;
    for (int i = 0; whole && i < count; ++i) {
      Result r(PQgetResult(conn_));
      whole = r != nullptr;
      // Each statement's results end with a null one.
      while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
      results.push_back(std::move(r));
    }
    if (whole) {
      Result sync(PQgetResult(conn_));
      whole = sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
    }
    if (!PQexitPipelineMode(conn_)) whole = false;
    if (!whole) results.clear();
    return results;
  }

  void remember(const Outgoing& out, const std::string& sql) {
    prepared_.emplace(out.key, Prepared{out.name, spellings_in(sql)});
  }

  // The statement's result, with the cache told of a refusal before running.
  Result settle(Result r, const Outgoing& out, const std::unordered_map<std::string, std::string>*& spellings,
                Refusal& refused) {
    if (out.key.empty()) return r;
    auto it = prepared_.find(out.key);
    if (r && !succeeded(r.get())) {
      refused = refusal_before_running(r.get(), out.name);
      if (refused.before_running) {
        if (it != prepared_.end()) prepared_.erase(it);
        return r;
      }
    }
    if (it != prepared_.end()) spellings = &it->second.spellings;
    return r;
  }

  void forget_prepared() {
    prepared_.clear();
    count_server_round_trip();
    Result r(PQexec(conn_, "DEALLOCATE ALL"));
    check(r.get(), "DEALLOCATE ALL");
  }

  static bool succeeded(const PGresult* r) {
    ExecStatusType s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_EMPTY_QUERY;
  }

  void simple(const char* sql) {
    count_server_round_trip();
    Result r(PQexec(conn_, sql));
    check(r.get(), sql);
  }

  // Raises the engine's failure. A lost connection makes the session unfit for reuse.
  void check(const PGresult* r, const std::string& statement) {
    if (r && succeeded(r)) return;
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    FailureKind kind = postgres_failure_kind(state ? state : "");
    const bool lost = PQstatus(conn_) != CONNECTION_OK || kind == FailureKind::Connection;
    if (lost) {
      healthy_ = false;
      kind = FailureKind::Connection;
    }
    std::string message;
    if (kind == FailureKind::Duplicate) {
      // Built from the code and the constraint's name: the server's own words are in its
      // language, and callers look for "duplicate" in the description.
      const char* constraint = PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME);
      message = constraint ? "duplicate key value violates unique constraint \"" + std::string(constraint) + "\""
                           : "duplicate key value violates a unique constraint";
    } else {
      const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
      message = one_line(primary ? primary : PQerrorMessage(conn_));
      if (message.empty()) message = "The database server reported an error without a description.";
    }
    throw ProviderError(kind, code_of(state ? state : ""), message, statement);
  }

  PGconn* conn_;
  bool healthy_ = true;
  std::unordered_map<std::string, Prepared> prepared_;
  unsigned long statement_serial_ = 0;
  std::unordered_map<std::string, std::vector<std::string>> keys_;
};

// The server's notices (and the farewell of a server shutting down) are not printed: the
// service writes no log, and a lost connection surfaces as the next call's error.
void ignore_notice(void*, const char*) {}

// The longest wait for a connection, whatever connect_timeout asks (0 there means no limit).
constexpr int longest_connect_seconds = 120;

// connect_timeout as the connection will use it, within 2 seconds and the longest wait.
int connect_seconds(PGconn* conn) {
  int seconds = 10;
  if (PQconninfoOption* options = PQconninfo(conn)) {
    for (PQconninfoOption* o = options; o->keyword; ++o) {
      if (std::strcmp(o->keyword, "connect_timeout") != 0 || !o->val) continue;
      const std::string_view text(o->val);
      int value = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error == std::errc() && end == text.data() + text.size()) seconds = value <= 0 ? longest_connect_seconds : value;
    }
    PQconninfoFree(options);
  }
  return std::clamp(seconds, 2, longest_connect_seconds);
}

// Connects as libpq's blocking call does, with the server's refusals in code form
// (PQERRORS_SQLSTATE), and notes how far a failed attempt got.
PGconn* connect(const char* const* keywords, const char* const* values, ConnectFailure& failure) {
  PGconn* conn = PQconnectStartParams(keywords, values, 1);
  if (!conn) return nullptr;
  PQsetErrorVerbosity(conn, PQERRORS_SQLSTATE);
  PQsetNoticeProcessor(conn, ignore_notice, nullptr);
  failure.timeout_seconds = connect_seconds(conn);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(failure.timeout_seconds);
  PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
  while (PQstatus(conn) != CONNECTION_BAD && poll != PGRES_POLLING_OK && poll != PGRES_POLLING_FAILED) {
    const ConnStatusType stage = PQstatus(conn);
    if (stage != CONNECTION_STARTED && stage != CONNECTION_NEEDED) failure.reached = true;
    if (poll == PGRES_POLLING_READING || poll == PGRES_POLLING_WRITING) {
      const SocketWait wait = wait_for_socket(PQsocket(conn), poll == PGRES_POLLING_READING, deadline);
      if (wait == SocketWait::TimedOut) failure.timed_out = true;
      if (wait != SocketWait::Ready) break;
    }
    poll = PQconnectPoll(conn);
  }
  if (PQstatus(conn) == CONNECTION_OK && poll == PGRES_POLLING_OK) {
    PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
    return conn;
  }
  const char* host = PQhost(conn);
  const char* port = PQport(conn);
  failure.host = host ? host : "";
  failure.port = port ? port : "";
  failure.needs_password = PQconnectionNeedsPassword(conn) != 0;
  const std::string message = PQerrorMessage(conn);
  failure.sqlstate = refusal_code(message);
  // The password file libpq looked in (PGPASSFILE or ~/.pgpass, when the string gives no
  // password); libpq names it in its message when the password it sent came from there.
  if (PQconninfoOption* options = PQconninfo(conn)) {
    for (PQconninfoOption* o = options; o->keyword; ++o)
      if (std::strcmp(o->keyword, "passfile") == 0 && o->val) failure.password_file = o->val;
    PQconninfoFree(options);
  }
  failure.password_from_file =
      !failure.password_file.empty() && message.find('"' + failure.password_file + '"') != std::string::npos;
  return conn;
}

// The connection string is checked before use: libpq's complaint about a malformed string may
// quote the string itself.
void check_conninfo(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  PQfreemem(error);
  if (!options)
    throw refusal(FailureKind::Connection, "The PostgreSQL connection string in the data-link file is not valid.");
  PQconninfoFree(options);
}

}  // namespace

std::unique_ptr<Session> open_postgres_session(const ConnectionTarget& target) {
  const std::string conninfo = target.data_source();
  check_conninfo(conninfo);
  // Settings before the string are defaults it may override; those after it are the
  // provider's own (text in UTF-8).
  const char* keywords[] = {"connect_timeout", "dbname", "fallback_application_name", "client_encoding", nullptr};
  const char* values[] = {"10", conninfo.c_str(), "kelvo", "UTF8", nullptr};
  ConnectFailure failure;
  PGconn* conn = connect(keywords, values, failure);
  if (!conn) throw refusal(FailureKind::Connection, "Out of memory while connecting to the database server.");
  auto session = std::make_unique<PgSession>(conn);
  if (PQstatus(conn) != CONNECTION_OK) {
    throw ProviderError(FailureKind::Connection, code_of(failure.sqlstate), connect_failure_text(failure));
  }
  session->configure();
  return session;
}

}  // namespace kelvo::data
