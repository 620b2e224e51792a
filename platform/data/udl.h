// Data-link (UDL) files and "Key=Value;" init strings.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "platform/automation/hresult.h"

namespace kelvo::data {

// Keys compare without regard to letter case, as init strings do.
struct KeyLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using InitProperties = std::map<std::string, std::string, KeyLess>;

// "Provider=SQLite;Data Source=quiz.db" -> {Provider: SQLite, Data Source: quiz.db}.
// Values may be quoted with " or ' (a quoted value may hold ";", and a doubled quote stands for
// one); blanks around keys and values are dropped. A malformed string raises ComError.
InitProperties parse_init_string(const std::string& text);

// A value written so that parse_init_string gives it back unchanged: as it is when it needs
// nothing, otherwise in double quotes (single quotes when it holds a double quote and no single
// one), a quote of the enclosing kind doubled. Values holding ";", a quote, or blanks at either
// end are quoted.
std::string quote_init_value(const std::string& value);

// Whether a libpq connection string carries a password: a "password" setting (or any setting
// whose name holds the word, as sslpassword does) or a URI's "user:password@". Judged on the
// text alone, so a doubtful string counts as holding one.
bool conninfo_holds_password(const std::string& conninfo);

// Whether an init string's properties carry a secret: a Password (or Pwd) property, or a
// PostgreSQL data source that holds a password.
bool init_string_holds_password(const InitProperties& properties);

// A data-link file is a few hundred bytes; anything past this is refused unread.
constexpr std::size_t max_udl_file_bytes = 64 * 1024;

// Why a data-link file could not be used, as the platform's own codes.
namespace udl_error {
constexpr automation::HRESULT file_not_found = static_cast<automation::HRESULT>(0x80070002u);
constexpr automation::HRESULT access_denied = static_cast<automation::HRESULT>(0x80070005u);
constexpr automation::HRESULT read_fault = static_cast<automation::HRESULT>(0x8007001Eu);
constexpr automation::HRESULT not_regular_file = static_cast<automation::HRESULT>(0x800700DEu);
constexpr automation::HRESULT file_too_large = static_cast<automation::HRESULT>(0x800700DFu);
constexpr automation::HRESULT no_init_string = automation::hr::fail;
constexpr automation::HRESULT password_exposed = static_cast<automation::HRESULT>(0x80070005u);
}  // namespace udl_error

// The init string held in a data-link file: the optional UTF-16LE (or UTF-8) byte-order mark,
// the "[oledb]" line, ";" comment lines, then one init string. Only a regular file of at most
// max_udl_file_bytes is read (a pipe or device is refused without waiting). Raises ComError with
// a udl_error code when the file cannot be read or holds no init string; the message names the
// file, never its contents. A file holding a password that group or others may read is refused
// (password_exposed), its message naming the file and the chmod that makes it private.
std::string read_udl_file(const std::string& path);

// The same, over the file's bytes already in memory; path only names the file in failures.
std::string init_string_from_udl_bytes(const std::string& bytes, const std::string& path);

// Writes the standard form: UTF-16LE with its mark, "[oledb]", the comment line, the string.
// A string holding a password is written readable by its owner only (before it gets its name,
// so it is never readable by others under it); any other gets the process's usual mode.
// An init string holding a line break could not be read back, so it is refused (invalid_arg).
void write_udl_file(const std::string& path, const std::string& init_string);

// The folder part of a path ("" for a bare file name).
std::string parent_folder(const std::string& path);

}  // namespace kelvo::data
