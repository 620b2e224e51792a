// The engines behind the provider names a data-link file may give.
#pragma once

#include <memory>
#include <string>

#include "platform/data/connection.h"

namespace kelvo::data {

// "Provider=SQLite": Data Source is a database file, relative to the data-link file's folder.
// The file must exist; opening never creates a database.
std::unique_ptr<Session> open_sqlite_session(const ConnectionTarget& target);

// "Provider=PostgreSQL": Data Source is a libpq connection string.
std::unique_ptr<Session> open_postgres_session(const ConnectionTarget& target);

// The versions of the engines' client libraries this program runs with, e.g. "3.40.1".
std::string sqlite_library_version();
std::string postgres_library_version();

}  // namespace kelvo::data
