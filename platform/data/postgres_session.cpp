// The PostgreSQL provider (server database).
#include "platform/data/providers.h"

namespace kelvo::data {

std::unique_ptr<Session> open_postgres_session(const ConnectionTarget&) {
  throw automation::ComError(automation::hr::not_implemented,
                             "Not implemented: the PostgreSQL provider is not built yet.");
}

}  // namespace kelvo::data
