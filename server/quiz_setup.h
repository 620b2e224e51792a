// Setting up a quiz database: the six tables and the data-link file that names the database.
#pragma once

#include <string>
#include <vector>

#include "platform/data/connection.h"

namespace kelvo::server {

// Creates the quiz tables with schema_sql in the database that init_string names (a relative
// SQLite data source is taken from the data-link file's folder; an embedded database file is
// created), then writes the data-link file udl_path holding init_string. Refuses, and writes
// nothing, when the database already holds a quiz table, unless force replaces them.
void create_quiz_database(const std::string& udl_path, const std::string& init_string,
                          const std::string& schema_sql, bool force = false);

// The database an init string names, as seen from the data-link file udl_path: a relative
// SQLite data source is taken from that file's folder. Opening it creates nothing.
data::ConnectionTarget quiz_target(const std::string& udl_path, const std::string& init_string);

// One quiz table as a database holds it.
struct QuizTableState {
  std::string name;
  bool present = false;
  long long rows = 0;  // when present
};

// The six quiz tables, in their usual order, as the database behind `session` holds them.
// Only reads; a failure other than a missing table (a lost connection) raises.
std::vector<QuizTableState> survey_quiz_tables(data::Session& session);

// "12 tests, 40 users and 300 attempts" from a survey (attempts are UserTest rows).
std::string site_summary(const std::vector<QuizTableState>& tables);

// The names of the tables the survey found missing, joined by ", "; "" when all are there.
std::string missing_tables(const std::vector<QuizTableState>& tables);

}  // namespace kelvo::server
