// The generated web on a PostgreSQL server: the database made for it and the rows copied in.
#pragma once

#include <memory>
#include <string>

#include "bench/bench_data.h"

namespace kelvo::bench {

// The server's superuser connection string (KELVO_TEST_PG); fails when it is not set.
std::string postgres_server();
// Rows gathered per table in COPY text form and sent with one COPY each at finish().
std::unique_ptr<WebRows> postgres_web_rows(const std::string& conninfo);
void drop_postgres_database(const std::string& name);

}  // namespace kelvo::bench
