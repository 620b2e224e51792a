// Setting up a quiz database: the six tables and the data-link file that names the database.
#pragma once

#include <string>

namespace kelvo::server {

// Creates the quiz tables with schema_sql in the database that init_string names (a relative
// SQLite data source is taken from the data-link file's folder; an embedded database file is
// created), then writes the data-link file udl_path holding init_string. Refuses, and writes
// nothing, when the database already holds a quiz table, unless force replaces them.
void create_quiz_database(const std::string& udl_path, const std::string& init_string,
                          const std::string& schema_sql, bool force = false);

}  // namespace kelvo::server
