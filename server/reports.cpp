// Crosstab result reports.
#include "server/database.h"

namespace kelvo::server {

RecordsetRef Database::GetUserTestResults(const std::string&) { not_implemented("GetUserTestResults"); }
RecordsetRef Database::GetTestUserResults(const std::string&) { not_implemented("GetTestUserResults"); }
RecordsetRef Database::GetTestQuestionResults(std::int32_t) { not_implemented("GetTestQuestionResults"); }

}  // namespace kelvo::server
