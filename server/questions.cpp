// Question and answer authoring: recording question pages with their answers, removing them.
#include "server/database.h"

namespace kelvo::server {

Variant Database::AddQuestion(const std::string&, const std::string&, const std::string&,
                              std::int16_t, std::int16_t) {
  not_implemented("AddQuestion");
}
bool Database::DeleteQuestion(const std::string&, const std::string&, const std::string&) {
  not_implemented("DeleteQuestion");
}
bool Database::UpdateQuestionFileName(const std::string&, const std::string&, const std::string&) {
  not_implemented("UpdateQuestionFileName");
}

}  // namespace kelvo::server
