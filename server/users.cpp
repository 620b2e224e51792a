// Users and test assignments.
#include "server/database.h"

namespace kelvo::server {

Variant Database::GetUsers(const std::string&) { not_implemented("GetUsers"); }
std::string Database::AddUser(const std::string&, const std::string&, const std::string&) {
  not_implemented("AddUser");
}
std::string Database::GetUser(std::int32_t) { not_implemented("GetUser"); }
Variant Database::GetUserTests(std::int32_t) { not_implemented("GetUserTests"); }
bool Database::AssignTestsToUsers(const std::string&, const std::string&) {
  not_implemented("AssignTestsToUsers");
}
bool Database::ResetTestsForUsers(const std::string&, const std::string&) {
  not_implemented("ResetTestsForUsers");
}

}  // namespace kelvo::server
