// Login and eligibility: checking a user's login for a web and a test.
#include "server/database.h"

namespace kelvo::server {

std::int32_t Database::ValidateUser(const std::string&, const std::string&, const std::string&,
                                    const Variant&) {
  not_implemented("ValidateUser");
}
bool Database::HasUserTakenTest(std::int32_t, std::int32_t) { not_implemented("HasUserTakenTest"); }
bool Database::CanRetakeTest(std::int32_t) { not_implemented("CanRetakeTest"); }

}  // namespace kelvo::server
