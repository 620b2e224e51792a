// PostgreSQL failures without a server: SQLSTATE kinds, the code read from a refused
// connection's message, and the connection failure text built from what failed.
#include <gtest/gtest.h>

#include "platform/data/postgres_failure.h"

namespace kelvo::test {
namespace {

using data::FailureKind;

// One message and the code to be found in it. An empty code means that the message carries none,
// as when the failure arose on the client's side.
struct CodeCase {
  const char* name;
  std::string message;  // libpq's text of a failed connection, in the form PQERRORS_SQLSTATE gives
  const char* code;
};

class RefusalCode : public testing::TestWithParam<CodeCase> {};

TEST_P(RefusalCode, IsTheCodeAfterTheSeverityOrNothing) {
  EXPECT_EQ(data::refusal_code(GetParam().message), GetParam().code);
}

// A code counts only after a colon and two blanks, as five capitals or digits, with nothing but
// white space behind it on its line. The severity word itself is not looked for, since servers
// translate it. With several hosts the last code wins: 57P03 and then 53300 gives 53300.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusalCode,
    testing::Values(
        CodeCase{"login_refused", "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01\n", "28P01"},
        CodeCase{"severity_in_another_language", "connection to server failed: \xD0\x92\xD0\x90\xD0\x96\xD0\x9D\xD0\x9E:  3D000\r\n\t ", "3D000"},
        CodeCase{"second_host_decides", "... failed: FATAL:  57P03\n... failed: FATAL:  53300\n", "53300"},
        CodeCase{"password_file_note_after_the_code",
                 "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01\npassword retrieved from "
                 "file \"/home/k/.pgpass\"\n",
                 "28P01"},
        CodeCase{"client_side_failure",
                 "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running?\n", ""},
        CodeCase{"host_name_in_capitals", "could not translate host name \"ABCDE\" to address: Name or service not known\n", ""},
        CodeCase{"words_after_the_code", "FATAL:  28P01 password authentication failed", ""},
        CodeCase{"lower_case_code", "FATAL:  28p01", ""},
        CodeCase{"short_code", "FATAL:  28P0", ""},
        CodeCase{"one_blank_only", "FATAL: 28P01", ""},
        CodeCase{"nothing", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure as the connecting code would fill it in, and the whole message expected for it.
// Comparing the full text also catches a part that should have been left out.
struct TextCase {
  const char* name;
  data::ConnectFailure failure;
  std::string text;
};

class ConnectFailureText : public testing::TestWithParam<TextCase> {};

TEST_P(ConnectFailureText, SaysWhatFailedAndWhere) {
  EXPECT_EQ(data::connect_failure_text(GetParam().failure), GetParam().text);
}

// The opening shared by the cases built with local(); what follows it in the table is the part
// that depends on the failure.
const std::string at_local = "Cannot connect to the database server at 127.0.0.1 port 5432: ";

// Gives a failure at the host and port that at_local names, with the remaining fields at their
// defaults. The limit of 10 seconds is set for every such case but may show only in the one that
// timed out.
data::ConnectFailure local(bool reached, const char* sqlstate) {
  data::ConnectFailure f;
  f.host = "127.0.0.1";
  f.port = "5432";
  f.reached = reached;
  f.sqlstate = sqlstate;
  f.timeout_seconds = 10;
  return f;
}

// The rows also fix which fact wins when several are set: a time-out or a missing password is
// named before the code or the ended connection. A code that is not exactly five characters of the
// right kind is treated as none, so its text never reaches the message.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectFailureText,
    testing::Values(
        TextCase{"nothing_answers", local(false, ""),
                 at_local + "no connection could be made (no server answers there, or the name cannot be resolved)."},
        TextCase{"password_refused", local(true, "28P01"),
                 at_local + "password authentication failed for the role: the server refused the password of the "
                            "data-link file's connection string or PGPASSWORD (SQLSTATE 28P01)."},
        TextCase{"password_from_the_file_refused",
                 [] {
                   auto f = local(true, "28P01");
                   f.password_file = "/home/k/.pgpass";
                   // This flag, not the path alone, makes the message blame the password file.
                   // Without it the 28P01 text names the connection string or PGPASSWORD.
                   f.password_from_file = true;
                   return f;
                 }(),
                 at_local + "password authentication failed for the role: the server refused the password from the "
                            "password file /home/k/.pgpass (SQLSTATE 28P01)."},
        TextCase{"login_refused_otherwise", local(true, "28000"),
                 at_local + "the server refused the login of the role (SQLSTATE 28000; its pg_hba.conf lets no such "
                            "login in, or the role may not log in)."},
        TextCase{"no_such_database", local(true, "3D000"), at_local + "the database does not exist (SQLSTATE 3D000)."},
        TextCase{"too_many_sessions", local(true, "53300"), at_local + "the server refused the session (SQLSTATE 53300)."},
        TextCase{"ended_without_a_code", local(true, ""), at_local + "the server ended the connection during the login."},
        TextCase{"code_of_another_form_is_not_shown", local(true, "28P01'; x"),
                 at_local + "the server ended the connection during the login."},
        TextCase{"timed_out",
                 [] {
                   auto f = local(true, "");
                   // The server was reached and gave no code, which by itself would read as "ended
                   // the connection during the login". The time-out has to be tested before that.
                   f.timed_out = true;
                   return f;
                 }(),
                 at_local + "no answer within 10 seconds."},
        TextCase{"password_wanted",
                 [] {
                   auto f = local(true, "28P01");
                   // The code alone would say that a password was refused. With this flag none was
                   // sent, so the message must say that none was found.
                   f.needs_password = true;
                   return f;
                 }(),
                 at_local + "the server asks for the role's password and none was found: the data-link file's "
                            "connection string gives none, PGPASSWORD is not set, and no password file was looked in."},
        TextCase{"password_wanted_names_the_password_file",
                 [] {
                   auto f = local(true, "");
                   f.needs_password = true;
                   // With a path known, the message lists why the file gave no password; with
                   // none, as in the case above, it says that no file was looked in.
                   f.password_file = "/home/k/.pgpass";
                   return f;
                 }(),
                 at_local + "the server asks for the role's password and none was found: the data-link file's "
                            "connection string gives none, PGPASSWORD is not set, and the password file "
                            "/home/k/.pgpass is missing, has no line for this server, database and role, or can be "
                            "read by group or others (it is then ignored: chmod 600 /home/k/.pgpass)."},
        TextCase{"no_host_known", data::ConnectFailure{},
                 "Cannot connect to the database server: no connection could be made (no server answers there, or "
                 "the name cannot be resolved)."},
        TextCase{"host_with_line_breaks_and_no_port",
                 [] {
                   data::ConnectFailure f;
                   f.host = "db\r\nFAKE: \x01";
                   return f;
                 }(),
                 "Cannot connect to the database server at db??FAKE: ?: no connection could be made (no server answers "
                 "there, or the name cannot be resolved)."},
        TextCase{"host_cut_to_a_host_names_length",
                 [] {
                   data::ConnectFailure f;
                   // The name is cut to 253 characters, the longest a DNS name can be, so an
                   // overlong setting cannot flood the message.
                   f.host = std::string(100000, 'h');
                   f.port = "1";
                   return f;
                 }(),
                 "Cannot connect to the database server at " + std::string(253, 'h') +
                     " port 1: no connection could be made (no server answers there, or the name cannot be resolved)."}),
    [](const auto& info) { return std::string(info.param.name); });

// The unnamed namespace keeps this type apart from the KindCase of recordset_test.cpp, which has
// other members in the same outer namespace.
struct KindCase {
  const char* sqlstate;
  FailureKind kind;
};

// The first two characters choose the class and some full codes are singled out: 23505 is a
// duplicate, while 23502 and 23503 from the same class are other constraints. Codes of the wrong
// length or with a blank inside are Other, even if they begin with 23.
TEST(PostgresFailureKind, FollowsTheSqlstatesClassAndCode) {
  const KindCase cases[] = {
      {"23505", FailureKind::Duplicate},  {"23502", FailureKind::Constraint}, {"23503", FailureKind::Constraint},
      {"42P01", FailureKind::Statement},  {"42601", FailureKind::Statement},  {"26000", FailureKind::Statement},
      {"22012", FailureKind::Value},      {"22P02", FailureKind::Value},      {"40001", FailureKind::Busy},
      {"40P01", FailureKind::Busy},       {"55P03", FailureKind::Busy},       {"08006", FailureKind::Connection},
      {"28P01", FailureKind::Connection}, {"3D000", FailureKind::Connection}, {"57P01", FailureKind::Connection},
      {"53100", FailureKind::Storage},    {"58030", FailureKind::Storage},    {"XX001", FailureKind::Storage},
      {"P0001", FailureKind::Other},      {"0A000", FailureKind::Other},      {"", FailureKind::Other},
      {"2350", FailureKind::Other},       {"235050", FailureKind::Other},     {"23 05", FailureKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(data::postgres_failure_kind(c.sqlstate), c.kind) << c.sqlstate;
}

}  // namespace
}  // namespace kelvo::test
