// The words for a file that could not be read, the same on every system.
#include "platform/system/regular_file.h"

namespace kelvo::system {

std::string failure_text(ReadFailure failure, std::size_t max_bytes) {
  switch (failure) {
    case ReadFailure::none: return "was read";
    case ReadFailure::not_found: return "does not exist";
    case ReadFailure::access_denied: return "cannot be read: permission denied";
    case ReadFailure::not_regular: return "is not a regular file";
    case ReadFailure::too_large: return "is larger than " + std::to_string(max_bytes) + " bytes";
    case ReadFailure::io_error: return "cannot be read";
  }
  return "cannot be read";
}

}  // namespace kelvo::system
