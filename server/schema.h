// The DDL that creates the quiz database, one script per engine.
#pragma once

#include <string>

namespace kelvo::server {

// The statements that create the six tables and their indexes on SQLite.
const std::string& sqlite_schema_sql();

// The same on PostgreSQL.
const std::string& postgres_schema_sql();

// The names of the six tables, as the schema creates them.
const char* const* quiz_table_names();  // null-terminated

}  // namespace kelvo::server
