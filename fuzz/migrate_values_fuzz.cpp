// The values side of moving and backing up a site, on arbitrary input: two different rows never
// share a checksum, the server's text check agrees with a plain decoder of UTF-8, and the printed
// pg_dump command gives the shell back exactly the connection settings it was made from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/data/backup.h"
#include "tools/kelvo/backup_command.h"
#include "tools/kelvo/migrate_rows.h"

namespace {

using kelvo::automation::Variant;

[[noreturn]] void fail() { __builtin_trap(); }

// Reads the input as a small stream of choices and bytes.
struct Input {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  std::string text(std::size_t max) {
    std::size_t length = byte() % (max + 1);
    if (length > n) length = n;
    std::string t(reinterpret_cast<const char*>(p), length);
    p += length;
    n -= length;
    return t;
  }
};

// A row of canonical values of the kinds the copy reads: Null, whole numbers, yes/no, dates and
// texts, their sequence drawn from the input.
std::vector<Variant> row_from(Input& in) {
  std::vector<Variant> row;
  const int columns = 1 + in.byte() % 4;
  for (int c = 0; c < columns; ++c) {
    switch (in.byte() % 5) {
      case 0: row.push_back(Variant::null()); break;
      case 1: row.push_back(Variant::i4(static_cast<std::int32_t>(in.byte() * 16777619u + in.byte()))); break;
      case 2: row.push_back(Variant::boolean(in.byte() & 1)); break;
      case 3: row.push_back(Variant::date({40000.0 + in.byte() + (in.byte() % 24) / 24.0})); break;
      default: row.push_back(Variant::text(in.text(12))); break;
    }
  }
  return row;
}

// Strict UTF-8 by decoding each sequence and checking the code point it gives.
bool decodes_as_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!length || i + length > text.size()) return false;
    std::uint32_t point = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      point = (point << 6) | (b & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The words a POSIX shell makes of the printed command: blanks between words, single quotes,
// and a backslash outside quotes taking the next character as it is.
std::vector<std::string> shell_words(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (quoted) {
      if (c == '\'') quoted = false;
      else word += c;
    } else if (c == '\'') {
      quoted = in_word = true;
    } else if (c == '\\') {
      if (++i == command.size()) fail();
      word += command[i];
      in_word = true;
    } else if (c == ' ') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quoted) fail();
  if (in_word) words.push_back(word);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  Input in{data, size};
  switch (in.byte() % 3) {
    case 0: {
      const std::vector<Variant> a = row_from(in), b = row_from(in);
      kelvo::tools::TableChecksum ca, cb;
      ca.add_row(a);
      cb.add_row(b);
      if ((a == b) != (ca == cb)) fail();
      break;
    }
    case 1: {
      const std::string text(reinterpret_cast<const char*>(in.p), in.n);
      const kelvo::tools::ColumnSpec column{"Login", kelvo::tools::ColumnKind::Text};
      bool accepted = true;
      try {
        kelvo::tools::target_parameter(Variant::text(text), kelvo::data::EngineKind::PostgreSQL, column);
      } catch (const kelvo::tools::MigrateError&) {
        accepted = false;
      }
      if (accepted != (text.find('\0') == std::string::npos && decodes_as_utf8(text))) fail();
      break;
    }
    default: {
      const std::string conninfo(reinterpret_cast<const char*>(in.p), in.n);
      if (conninfo.find('\0') != std::string::npos) return 0;
      std::vector<std::pair<std::string, std::string>> settings;
      try {
        settings = kelvo::data::postgres_public_settings(conninfo);
      } catch (const kelvo::automation::ComError&) {
        return 0;
      }
      for (const auto& [key, value] : settings)
        if (key == "password" || key == "sslpassword") fail();
      const std::string file = "dump 'x'.dump";
      const std::vector<std::string> words = shell_words(kelvo::tools::pg_dump_command(settings, file));
      if (words.size() != (settings.empty() ? 3u : 4u) || words[0] != "pg_dump" || words[2] != "--file=" + file) fail();
      if (!settings.empty()) {
        if (words[3].rfind("--dbname=", 0) != 0) fail();
        if (kelvo::data::postgres_public_settings(words[3].substr(9)) != settings) fail();
      }
      break;
    }
  }
  return 0;
}
