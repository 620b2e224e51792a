// The result reports' source queries and the step that turns one into the caller's recordset;
// the report members use them, and the benchmarks time the same queries as their floor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/data/connection.h"
#include "server/database.h"

namespace kelvo::server {

// One report's query: its rows are (row headings..., pivot value, cell value), ordered so that
// the rows of one result row are adjacent and the first of them is the one that counts.
struct ReportQuery {
  std::vector<std::string> row_headings;  // the result's first field names
  std::string sql;
  std::vector<Variant> params;
};

// Answers right or wrong by user and test, one column per question ID.
ReportQuery user_test_results_query(const std::vector<std::int32_t>& user_ids);
// Scores by user and date taken, one column per test ("Name:ID").
ReportQuery test_user_results_query(const std::vector<std::int32_t>& test_ids);
// Answers right (1) or wrong (0) by user for one test, one column per "folder/file".
ReportQuery test_question_results_query(std::int32_t test_id);

// Streams the query on an open connection, pivots it, and returns an open, read-only static
// recordset that keeps the connection's session alive for as long as the caller holds it.
RecordsetRef run_report(data::Connection& conn, const ReportQuery& query);

}  // namespace kelvo::server
