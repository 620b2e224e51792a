// Creating a quiz database and its data-link file.
#include "server/quiz_setup.h"

#include <algorithm>

#include "platform/automation/convert.h"
#include "platform/data/setup.h"
#include "server/schema.h"

namespace kelvo::server {

data::ConnectionTarget quiz_target(const std::string& udl_path, const std::string& init_string) {
  data::ConnectionTarget target;
  target.init_string = init_string;
  target.properties = data::parse_init_string(init_string);
  target.base_folder = data::parent_folder(udl_path);
  return target;
}

std::vector<QuizTableState> survey_quiz_tables(data::Session& session) {
  std::vector<std::string> names;
  // The order of this list becomes the order of the survey, and so of the names that
  // missing_tables joins.
  for (const char* const* t = quiz_table_names(); *t; ++t) names.emplace_back(*t);
  const std::vector<std::string> present = data::existing_tables(session, names);
  std::vector<QuizTableState> tables;
  for (const std::string& name : names) {
    // An absent table keeps a row count of 0 and is not counted below, because a SELECT on it
    // would raise instead of giving 0.
    QuizTableState state{name, std::find(present.begin(), present.end(), name) != present.end(), 0};
    if (state.present) {
      // A table name cannot be a bound parameter, so it is joined into the statement; it comes
      // from quiz_table_names, not from a caller.
      auto cursor = session.query("SELECT COUNT(*) FROM " + name, {});
      // A server's count is a 64-bit number, which arrives as a double beyond the 32-bit range.
      if (cursor->next()) {
        const automation::Variant n = cursor->value(0);
        // For example, 3,000,000,000 rows do not fit a 32-bit integer and take the double branch,
        // while 12 rows go through to_i4.
        state.rows = n.type() == automation::VarType::R8 ? static_cast<long long>(n.as_r8()) : automation::to_i4(n);
      }
    }
    tables.push_back(state);
  }
  return tables;
}

namespace {
// Gives 0 for an empty table, an absent one and a name the survey lacks alike; only missing_tables
// tells an absent table from an empty one.
long long rows_of(const std::vector<QuizTableState>& tables, const char* name) {
  for (const auto& t : tables)
    if (t.name == name) return t.rows;
  return 0;
}

// Only exactly 1 takes the singular: 0 gives "0 tests", 1 gives "1 test".
std::string counted(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

std::string site_summary(const std::vector<QuizTableState>& tables) {
  return counted(rows_of(tables, "Tests"), "test", "tests") + ", " + counted(rows_of(tables, "Users"), "user", "users") +
         " and " + counted(rows_of(tables, "UserTest"), "attempt", "attempts");
}

std::string missing_tables(const std::vector<QuizTableState>& tables) {
  std::string names;
  for (const auto& t : tables)
    if (!t.present) names += (names.empty() ? "" : ", ") + t.name;
  return names;
}

void create_quiz_database(const std::string& udl_path, const std::string& init_string,
                          const std::string& schema_sql, bool force) {
  data::ConnectionTarget target = quiz_target(udl_path, init_string);
  std::vector<std::string> tables;
  for (const char* const* t = quiz_table_names(); *t; ++t) tables.emplace_back(*t);
  // The database comes first: if this raises, the data-link file is not written and so never names
  // a database that could not be set up. If writing the file fails instead, the tables already
  // exist, and a second run is refused unless force is set.
  data::create_database(target, schema_sql, tables, force);
  data::write_udl_file(udl_path, init_string);
}

}  // namespace kelvo::server
