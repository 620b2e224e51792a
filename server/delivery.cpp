// Test delivery: choosing the questions of one attempt and keeping their answers.
#include "server/database.h"

namespace kelvo::server {

Variant Database::GetQuestionsForTest(std::int32_t) { not_implemented("GetQuestionsForTest"); }
Variant Database::GetAnswersForTest(std::int32_t) { not_implemented("GetAnswersForTest"); }

}  // namespace kelvo::server
