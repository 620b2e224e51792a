// The versions of the engines' client libraries, as the loaded libraries report them.
#include <libpq-fe.h>
#include <sqlite3.h>

#include "platform/data/providers.h"

namespace kelvo::data {

std::string sqlite_library_version() { return sqlite3_libversion(); }

std::string postgres_library_version() {
  // libpq reports major * 10000 + minor from version 10 on.
  const int v = PQlibVersion();
  return std::to_string(v / 10000) + "." + std::to_string(v % 10000);
}

}  // namespace kelvo::data
