// The providers of the Windows build, which carries the SQLite engine only: a data-link file
// naming PostgreSQL is refused as a provider that is not installed.
#include <sqlite3.h>

#include "platform/automation/hresult.h"
#include "platform/data/providers.h"

namespace kelvo::data {

std::unique_ptr<Session> open_postgres_session(const ConnectionTarget&) {
  throw automation::ComError(automation::hr::fail,
                             "Provider cannot be found. It may not be properly installed. "
                             "(The Windows build has the SQLite provider only.)");
}

std::string sqlite_library_version() { return sqlite3_libversion(); }

std::string postgres_library_version() { return "not built"; }

}  // namespace kelvo::data
