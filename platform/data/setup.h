// Setting up a database: running a DDL script through a provider session.
#pragma once

#include <string>
#include <vector>

#include "platform/data/connection.h"

namespace kelvo::data {

// The statements of a DDL script: "--" comments dropped, split at ";".
std::vector<std::string> split_sql_script(const std::string& script);

// Which of the named tables the database already holds.
std::vector<std::string> existing_tables(Session& session, const std::vector<std::string>& tables);

// Creates the database the target names (an embedded engine creates its file) and runs the
// script in one transaction. When any of `tables` exists already it refuses (ComError naming
// them) unless `force`, which drops those tables first.
void create_database(ConnectionTarget target, const std::string& script,
                     const std::vector<std::string>& tables, bool force);

}  // namespace kelvo::data
