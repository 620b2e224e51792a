// The failure a data provider raises: a ComError with its kind, the engine's own code and the
// statement that failed.
#pragma once

#include <string>
#include <vector>

#include "platform/automation/hresult.h"

namespace kelvo::data {

// What kind of failure a provider reports, decided from the engine's own code and never from
// the words of its message (a server may answer in another language).
enum class FailureKind {
  Other,       // none of the kinds below
  Duplicate,   // a unique or primary key refused the row
  Constraint,  // another rule of the schema refused the change: NOT NULL, CHECK, a trigger's refusal
  Statement,   // the statement cannot run as written: its syntax, an unknown table or column, the
               // number of parameters
  Value,       // a value cannot be taken as given: its type, range or size, a NUL in text
  Busy,        // a lock was not granted in time, or the engine gave up the transaction to break a deadlock
  Connection,  // the database could not be reached or opened, or the session to it was lost
  Storage,     // the database's storage failed: corrupt, full, read-only or an input/output error
};

// The numbering a failure's code belongs to.
enum class Engine { Provider, SQLite, PostgreSQL };

// The engine's own code for a failure: a SQLite extended result code (2067 for a unique key) or
// a PostgreSQL SQLSTATE ("23505"); none for a refusal of the provider's own.
struct EngineCode {
  Engine engine = Engine::Provider;
  int sqlite = 0;
  std::string sqlstate;
  bool operator==(const EngineCode&) const = default;
};

// A failure reported by the engine, with the engine's own list of errors (ADO's Errors
// collection), its kind and code, and the statement that failed (without parameter values).
// The description of a unique-key refusal contains the word "duplicate" in every language.
class ProviderError : public automation::ComError {
 public:
  ProviderError(FailureKind kind, EngineCode code, const std::string& description, std::string statement = {})
      : ComError(automation::hr::provider_error, description),
        kind_(kind),
        engine_code_(std::move(code)),
        statement_(std::move(statement)),
        errors_{description} {}
  // A failure of no particular kind, with the errors to report.
  explicit ProviderError(const std::string& description, std::vector<std::string> errors = {})
      : ComError(automation::hr::provider_error, description),
        errors_(errors.empty() ? std::vector<std::string>{description} : std::move(errors)) {}

  FailureKind kind() const { return kind_; }
  const EngineCode& engine_code() const { return engine_code_; }
  const std::string& statement() const { return statement_; }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  FailureKind kind_ = FailureKind::Other;
  EngineCode engine_code_;
  std::string statement_;
  std::vector<std::string> errors_;
};

}  // namespace kelvo::data
