// Texts the quiz database stores with a meaning of their own.
#pragma once

namespace kelvo::server {

// A question whose page was removed from the web keeps its row under this file name; it is no
// longer delivered or reviewed, while the reports still show it.
inline constexpr const char* deleted_marker = "File_Deleted";

}  // namespace kelvo::server
