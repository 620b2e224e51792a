#include "platform/system/processors.h"

#include <algorithm>
#include <thread>

namespace kelvo::system {

// The machine's count, as the service has always used on Windows.
unsigned usable_processors() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace kelvo::system
