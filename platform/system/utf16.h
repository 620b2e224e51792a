// UTF-8 <-> UTF-16 conversion for the system calls and automation texts that take UTF-16.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::system {

// UTF-8 to UTF-16. Bytes that are not well-formed UTF-8 (a stray continuation byte, a cut or
// overlong sequence, an encoded surrogate, a value past U+10FFFF) each become U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);

// UTF-16 to UTF-8; nullopt when the text holds a surrogate without its partner, which has no
// UTF-8 form (the caller decides whether that is a failure).
std::optional<std::string> utf8_from_utf16(std::u16string_view text);

}  // namespace kelvo::system
