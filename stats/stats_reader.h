// Reads one test's questions, attempts and stored answers from the quiz tables and analyses them.
#pragma once

#include <cstdint>
#include <string>

#include "stats/item_analysis.h"

namespace kelvo::stats {

// The test's statistics from one forward read of its stored answers, streamed in batches (a
// server-side cursor on PostgreSQL, so the engine's client never holds them all), with every
// table read from one snapshot of the database. connection_string is a Connection's
// ("File Name=<udl>"). A test that does not exist raises StatsError(no_such_test); the
// engine's failures raise automation::ComError.
TestStats read_test_stats(const std::string& connection_string, std::int32_t test_id);

}  // namespace kelvo::stats
