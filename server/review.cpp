// Answer review: a user's stored answers with whether each was right.
#include "server/database.h"

namespace kelvo::server {

Variant Database::GetQuestionsForReview(std::int32_t, std::int32_t) {
  not_implemented("GetQuestionsForReview");
}

}  // namespace kelvo::server
