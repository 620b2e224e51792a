// PostgreSQL failures in the provider's terms: the kind of a SQLSTATE, and the text of a failed
// connection built from what failed, never from libpq's words or the connection string.
#pragma once

#include <string>
#include <string_view>

#include "platform/data/provider_error.h"

namespace kelvo::data {

// The kind of a failure, from its SQLSTATE (class and code); Other for anything else.
FailureKind postgres_failure_kind(std::string_view sqlstate);

// The SQLSTATE ending a line of libpq's message of a refused connection, asked for in the form
// "SEVERITY:  CODE" (PQERRORS_SQLSTATE): five digits or capitals, or "" when there is none. The
// last such line counts (the last host tried); lines libpq adds after the server's (where the
// password came from) do not hide it.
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
  std::string password_file;    // the password file libpq looked in, when it looked in one
  bool password_from_file = false;  // the password tried came from that file
};

// "Cannot connect to the database server at HOST port PORT: <what failed>." Host and port are
// shown printable and cut to a host name's length; the SQLSTATE only when it has its form. A
// refused password says where it came from; a missing one, where one is looked for. Never the
// password, the role or anything else the connection string holds.
std::string connect_failure_text(const ConnectFailure& failure);

}  // namespace kelvo::data
