// The text form of a Guid.
#include "platform/com/guid.h"

#include <cstdio>

namespace kelvo::com {

// Prints fixed-width upper-case hex, with a dash after the second byte of data4; the 38 characters
// and their terminator fit the 40-byte buffer.
std::string guid_text(const Guid& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.data1), unsigned{g.data2}, unsigned{g.data3},
                unsigned{g.data4[0]}, unsigned{g.data4[1]}, unsigned{g.data4[2]},
                unsigned{g.data4[3]}, unsigned{g.data4[4]}, unsigned{g.data4[5]},
                unsigned{g.data4[6]}, unsigned{g.data4[7]});
  return buf;
}

}  // namespace kelvo::com
