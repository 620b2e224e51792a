// Creating a quiz database and its data-link file.
#include "server/quiz_setup.h"

#include "platform/data/setup.h"
#include "server/schema.h"

namespace kelvo::server {

void create_quiz_database(const std::string& udl_path, const std::string& init_string,
                          const std::string& schema_sql, bool force) {
  data::ConnectionTarget target;
  target.init_string = init_string;
  target.properties = data::parse_init_string(init_string);
  target.base_folder = data::parent_folder(udl_path);
  std::vector<std::string> tables;
  for (const char* const* t = quiz_table_names(); *t; ++t) tables.emplace_back(*t);
  data::create_database(target, schema_sql, tables, force);
  data::write_udl_file(udl_path, init_string);
}

}  // namespace kelvo::server
