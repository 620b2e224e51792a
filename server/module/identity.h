// The data service's fixed identity: type library, class Database and interface _Database.
#pragma once

#include "platform/com/guid.h"

namespace kelvo::server {

inline constexpr const char* library_name = "KelvoServer";
inline constexpr const char* library_version = "62.0";
inline constexpr const char* library_locale_hex = "409";  // 1033
inline constexpr com::Guid libid = com::make_guid("{E755F763-039F-4DE4-8DE2-8D19AD4EF47D}");
inline constexpr com::Guid database_clsid = com::make_guid("{C62F38CC-598A-4791-81A4-D9B04FD0BE07}");
inline constexpr com::Guid database_iid = com::make_guid("{3C577EE1-3DA4-47F8-8F55-25B84141A58E}");
inline constexpr const char* database_progid = "KelvoServer.Database";

}  // namespace kelvo::server
