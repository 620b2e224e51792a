// Reads one test's questions, attempts and stored answers from the quiz tables and analyses them.
#pragma once

#include <cstdint>

#include "platform/data/connection.h"
#include "stats/item_analysis.h"

namespace kelvo::stats {

// The test's statistics from one forward-only read of its stored answers. A test that does not
// exist raises StatsError(no_such_test); the engine's failures raise automation::ComError.
TestStats read_test_stats(data::Connection& conn, std::int32_t test_id);

}  // namespace kelvo::stats
