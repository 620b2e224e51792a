// PostgreSQL failures in the provider's terms: the kind of a SQLSTATE, and the text of a failed
// connection built from what failed, never from libpq's words or the connection string.
#pragma once

#include <string>
#include <string_view>

#include "platform/data/provider_error.h"

namespace kelvo::data {

// The kind of a failure, from its SQLSTATE (class and code); Other for anything else.
FailureKind postgres_failure_kind(std::string_view sqlstate);

// The SQLSTATE ending libpq's message of a refused connection, asked for in the form
// "SEVERITY:  CODE" (PQERRORS_SQLSTATE): five digits or capitals, or "" when there is none.
std::string refusal_code(std::string_view message);

// What is known of a failed connection.
struct ConnectFailure {
  std::string host;      // as libpq tried it; may be empty
  std::string port;
  bool reached = false;  // a server took the connection
  bool timed_out = false;
  bool needs_password = false;  // the server asked for one and none was given
  std::string sqlstate;         // the server's refusal, when it sent one
  int timeout_seconds = 0;
};

// "Cannot connect to the database server at HOST port PORT: <what failed>." Host and port are
// shown printable and cut to a host name's length; the SQLSTATE only when it has its form.
std::string connect_failure_text(const ConnectFailure& failure);

}  // namespace kelvo::data
