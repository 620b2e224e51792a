// Test administration: adding, changing, listing, locating and deleting tests.
#include "server/database.h"

namespace kelvo::server {

std::int32_t Database::AddTest(const std::string&, bool, bool, std::string&, std::int16_t, bool,
                               const std::string&) {
  not_implemented("AddTest");
}
bool Database::UpdateTest(std::int32_t, const std::string&, bool, bool, std::string&, std::int16_t,
                          bool) {
  not_implemented("UpdateTest");
}
Variant Database::GetTests(const std::string&) { not_implemented("GetTests"); }
std::string Database::GetTestFolderName(std::int32_t) { not_implemented("GetTestFolderName"); }
bool Database::DeleteTest(std::int32_t) { not_implemented("DeleteTest"); }

}  // namespace kelvo::server
