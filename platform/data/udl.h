// Data-link (UDL) files and "Key=Value;" init strings.
#pragma once

#include <map>
#include <string>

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

// The init string held in a data-link file: the optional UTF-16LE (or UTF-8) byte-order mark,
// the "[oledb]" line, ";" comment lines, then one init string. Raises ComError when the file
// cannot be read or holds no init string; the message names the file, never its contents.
std::string read_udl_file(const std::string& path);

// Writes the standard form: UTF-16LE with its mark, "[oledb]", the comment line, the string.
void write_udl_file(const std::string& path, const std::string& init_string);

// The folder part of a path ("" for a bare file name).
std::string parent_folder(const std::string& path);

}  // namespace kelvo::data
