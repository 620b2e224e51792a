// The statistics as JSON (the form `kelvo stats --json` and GET /stats/<id> give), and as the
// rows of a table: one per question, with the test's figures above them.
#pragma once

#include <nlohmann/json.hpp>

#include "stats/item_analysis.h"

namespace kelvo::stats {

// {"test": {...}, "questions": [...]}; an undefined figure is null.
nlohmann::json to_json(const TestStats& stats);

}  // namespace kelvo::stats
