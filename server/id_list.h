// ID lists: several IDs in one text, as an HTML multiple-choice list submits them ("3, 7, 12").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvo::server {

// The prompt entry the pages' lists begin with.
inline constexpr const char* id_list_prompt = "-- CHOOSE ONE OR MORE --";

// Upper-cases the text and removes every occurrence of the prompt entry; nothing else (a
// comma that stood beside the prompt stays).
std::string clean_id_list(const std::string& text);

// Splits at every comma; each entry is a whole decimal number in the signed 32-bit range with
// an optional sign and blanks around it. An empty or otherwise invalid entry, or a text longer
// than 32,767 characters, raises ComError (type_mismatch) whose description names the entry's
// position, never its text. IDs keep their order; repeats are kept.
std::vector<std::int32_t> parse_id_list(const std::string& text);

}  // namespace kelvo::server
