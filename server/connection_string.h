// The connection string of the quiz database, for callers that run their own statements on
// the database the Database instances they make use.
#pragma once

#include <string>

namespace kelvo::server {

// What a Database over this data-link file connects with; an empty path names the default
// file (KELVO_UDL, or Kelvo.udl beside the component), as Database() does.
std::string connection_string_for(const std::string& udl_path);

}  // namespace kelvo::server
