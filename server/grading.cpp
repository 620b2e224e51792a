// Grading a submitted answer sheet and saving the result.
#include "server/database.h"

namespace kelvo::server {

bool Database::GradeTest(const Variant&, const Variant&) { not_implemented("GradeTest"); }
bool Database::SaveResults(std::int32_t, std::int32_t, const Variant&, const Variant&) {
  not_implemented("SaveResults");
}

}  // namespace kelvo::server
