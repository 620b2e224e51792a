// PostgreSQL failure kinds and connection failure texts.
#include "platform/data/postgres_failure.h"

namespace kelvo::data {

namespace {

bool is_code_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

bool is_sqlstate(std::string_view s) {
  if (s.size() != 5) return false;
  for (char c : s)
    if (!is_code_char(c)) return false;
  return true;
}

// Printable ASCII kept, anything else shown as '?', cut to the longest host name.
std::string printable(std::string_view text) {
  // The cut also bounds the port and the password file's path, which pass through here too.
  constexpr std::size_t longest = 253;
  std::string out;
  for (std::size_t i = 0; i < text.size() && out.size() < longest; ++i)
    out += text[i] >= 0x20 && text[i] < 0x7F ? text[i] : '?';
  return out;
}

}  // namespace

FailureKind postgres_failure_kind(std::string_view state) {
  // Callers pass an empty string when libpq reports no SQLSTATE; it ends here as Other.
  if (!is_sqlstate(state)) return FailureKind::Other;
  const std::string_view kind_class = state.substr(0, 2);
  // Must come before the class test below, which would report 23505 as a plain Constraint.
  if (state == "23505") return FailureKind::Duplicate;
  if (kind_class == "23") return FailureKind::Constraint;
  if (kind_class == "42" || kind_class == "26" || kind_class == "07" || kind_class == "34")
    return FailureKind::Statement;
  if (kind_class == "22") return FailureKind::Value;
  if (state == "40001" || state == "40P01" || state == "55P03") return FailureKind::Busy;
  // 53300 has to be matched before class 53 below, or it would count as Storage. The
  // three-character prefix takes in codes such as 57P01 but leaves the rest of class 57 as Other.
  if (kind_class == "08" || kind_class == "28" || state == "3D000" || state == "53300" ||
      state.substr(0, 3) == "57P")
    return FailureKind::Connection;
  if (kind_class == "53" || kind_class == "58" || state == "XX001" || state == "XX002") return FailureKind::Storage;
  return FailureKind::Other;
}

std::string refusal_code(std::string_view text) {
  std::string found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a further newline the rest of the text becomes empty, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // In "FATAL:  28P01" (13 characters) the last eight are ":  28P01": the separator sits at 5
    // and the code starts at 8. The length test comes first because a shorter line would make the
    // unsigned subtraction wrap.
    if (line.size() < 8 || line.substr(line.size() - 8, 3) != ":  ") continue;
    const std::string_view code = line.substr(line.size() - 5);
    // Overwritten by each later match, so the last one is returned.
    if (is_sqlstate(code)) found = code;
  }
  return found;
}

std::string connect_failure_text(const ConnectFailure& f) {
  const std::string host = printable(f.host), port = printable(f.port);
  std::string text = "Cannot connect to the database server";
  if (!host.empty()) text += " at " + host + (port.empty() ? "" : " port " + port);
  text += ": ";
  // A malformed code becomes empty and is never shown; the text then falls through to the reached
  // test at the end.
  const std::string state = is_sqlstate(f.sqlstate) ? f.sqlstate : "";
  // The order of the tests decides the text: a timeout outranks a missing password, and that
  // outranks a SQLSTATE.
  if (f.timed_out) return text + "no answer within " + std::to_string(f.timeout_seconds) + " seconds.";
  const std::string file = printable(f.password_file);
  if (f.needs_password) {
    text += "the server asks for the role's password and none was found: the data-link file's connection string "
            "gives none, PGPASSWORD is not set";
    if (file.empty()) return text + ", and no password file was looked in.";
    return text + ", and the password file " + file +
           " is missing, has no line for this server, database and role, or can be read by group or others "
           "(it is then ignored: chmod 600 " + file + ").";
  }
  if (!state.empty()) {
    if (state == "28P01") {
      text += "password authentication failed for the role: the server refused the password";
      if (f.password_from_file) return text + " from the password file " + file + " (SQLSTATE " + state + ").";
      return text + " of the data-link file's connection string or PGPASSWORD (SQLSTATE " + state + ").";
    }
    // 28P01 has already returned, so this covers the rest of class 28, such as 28000.
    if (state.starts_with("28"))
      return text + "the server refused the login of the role (SQLSTATE " + state +
             "; its pg_hba.conf lets no such login in, or the role may not log in).";
    if (state == "3D000") return text + "the database does not exist (SQLSTATE " + state + ").";
    return text + "the server refused the session (SQLSTATE " + state + ").";
  }
  // Reached only without a timeout, a missing password or a usable code, so how far the attempt
  // got is all that is left to report.
  if (f.reached) return text + "the server ended the connection during the login.";
  return text + "no connection could be made (no server answers there, or the name cannot be resolved).";
}

}  // namespace kelvo::data
