// Reading and writing data-link files and parsing init strings.
#include "platform/data/udl.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/automation/ascii.h"
#include "platform/automation/hresult.h"
#include "platform/system/path_text.h"
#include "platform/system/regular_file.h"

namespace kelvo::data {

using automation::ComError;
using automation::HRESULT;
namespace hr = automation::hr;

// Two keys count as the same map key when neither sorts before the other, so "Pwd" and "PWD" meet
// in one entry. Both sides are folded on every comparison, which keeps the ordering consistent, as
// std::map requires.
bool KeyLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return automation::ascii_lower(x) < automation::ascii_lower(y);
  });
}

namespace {

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  // A string of blanks alone has no first character to keep; without this return, substr would be
  // given npos as its start and throw.
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The lead byte tells the sequence length and each later byte carries six bits. For U+20AC the
// third branch yields E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 0x02 and the low six
// are 0x2C.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf16le_to_utf8(const std::string& bytes, std::size_t start) {
  std::string out;
  // The bound needs a whole two-byte unit, so an odd trailing byte is dropped rather than read
  // past the end.
  for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
    // The casts matter where char is signed: a byte such as 0xE9 would otherwise extend to a
    // negative number and spoil the upper bits.
    char32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      char32_t lo = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        // A surrogate pair joins into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. The extra step of two, added to the loop's own, moves past both units.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    append_utf8(out, u);
  }
  return out;
}

std::string utf8_to_utf16le(const std::string& s) {
  std::string out;
  auto put = [&out](char32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int len;
    if (c < 0x80) cp = c, len = 1;
    else if ((c >> 5) == 6) cp = c & 0x1F, len = 2;
    else if ((c >> 4) == 14) cp = c & 0x0F, len = 3;
    else cp = c & 0x07, len = 4;
    // Each continuation byte adds its low six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29
    // = 0xE9. The test against the size stops a sequence cut short at the end of the string from
    // reading beyond it.
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      // Code points above the 16-bit range become a surrogate pair, the reverse of
      // utf16le_to_utf8: 0x1F600 less 0x10000 is 0xF600, whose upper bits give D83D and lower ten
      // bits DE00.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

}  // namespace

InitProperties parse_init_string(const std::string& text) {
  InitProperties props;
  std::size_t i = 0;
  while (i < text.size()) {
    // The first "=" ends the key and later ones belong to the value, so "Data Source=host=db"
    // gives the value "host=db".
    std::size_t eq = text.find('=', i);
    std::size_t semi = text.find(';', i);
    // The segment up to the next ";" has no "=". A blank one is skipped, so "A=1;;B=2;" parses,
    // while "A=1;B" throws.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      if (!trim(text.substr(i, semi == std::string::npos ? std::string::npos : semi - i)).empty())
        throw ComError(hr::invalid_arg, "Format of the initialization string is not valid");
      if (semi == std::string::npos) break;
      i = semi + 1;
      continue;
    }
    std::string key = trim(text.substr(i, eq - i));
    std::size_t v = eq + 1;
    while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
    std::string value;
    // A quote opens a quoted value only as the first character after the blanks; in x"y;z" it is
    // plain text and the value ends at the ";".
    if (v < text.size() && (text[v] == '"' || text[v] == '\'')) {
      // A quoted value ends at its closing quote; a doubled quote inside stands for one.
      char quote = text[v];
      // Each pass copies up to the next quote of the opening kind. For 'it''s' the first pass adds
      // "it" and one quote, the second adds "s" and stops. The other kind of quote is copied like
      // any character.
      std::size_t p = v + 1;
      for (;;) {
        std::size_t close = text.find(quote, p);
        if (close == std::string::npos)
          throw ComError(hr::invalid_arg, "Format of the initialization string is not valid");
        value += text.substr(p, close - p);
        p = close + 1;
        if (p < text.size() && text[p] == quote) {
          value += quote;
          ++p;
          continue;
        }
        break;
      }
      // Only blanks may follow the closing quote, so nothing is silently dropped.
      std::size_t after = text.find(';', p);
      if (!trim(text.substr(p, after == std::string::npos ? std::string::npos : after - p)).empty())
        throw ComError(hr::invalid_arg, "Format of the initialization string is not valid");
      i = after == std::string::npos ? text.size() : after + 1;
    } else {
      std::size_t end = text.find(';', v);
      value = trim(text.substr(v, end == std::string::npos ? std::string::npos : end - v));
      i = end == std::string::npos ? text.size() : end + 1;
    }
    if (key.empty()) throw ComError(hr::invalid_arg, "Format of the initialization string is not valid");
    // A repeated key overwrites the earlier value: "Pwd=a;PWD=b" leaves one entry, spelled "Pwd",
    // holding "b".
    props[key] = value;
  }
  return props;
}

std::string quote_init_value(const std::string& value) {
  // The parser drops blanks around an unquoted value and ends it at ";".
  const bool needs_quotes =
      value.find_first_of(";\"'") != std::string::npos || trim(value).size() != value.size();
  if (!needs_quotes) return value;
  // Single quotes are chosen only when they avoid doubling: say "hi" becomes 'say "hi"'. With both
  // kinds present, double quotes enclose and the inner double quotes are doubled.
  const bool single = value.find('"') != std::string::npos && value.find('\'') == std::string::npos;
  const char quote = single ? '\'' : '"';
  std::string quoted(1, quote);
  for (char c : value) {
    if (c == quote) quoted += quote;
    quoted += c;
  }
  quoted += quote;
  return quoted;
}

bool conninfo_holds_password(const std::string& conninfo) {
  std::string text = conninfo;
  for (char& c : text) c = automation::ascii_lower(c);
  if (text.find("password") != std::string::npos) return true;
  const std::size_t scheme = text.find("://");
  if (scheme == std::string::npos) return false;
  const std::size_t at = text.find('@', scheme), slash = text.find('/', scheme + 3);
  return at != std::string::npos && (slash == std::string::npos || at < slash) && text.find(':', scheme + 3) < at;
}

bool init_string_holds_password(const InitProperties& properties) {
  // The lookup goes through KeyLess, so any letter case matches. An empty password counts as none.
  for (const char* key : {"Password", "Pwd"})
    if (auto it = properties.find(key); it != properties.end() && !it->second.empty()) return true;
  auto provider = properties.find("Provider");
  auto source = properties.find("Data Source");
  return provider != properties.end() && source != properties.end() &&
         !KeyLess{}(provider->second, "PostgreSQL") && !KeyLess{}("PostgreSQL", provider->second) &&
         conninfo_holds_password(source->second);
}

std::string read_udl_file(const std::string& path) {
  // Read at the first Open and again whenever the file changed (UdlCache): in one go, scanned in place.
  system::FileBytes file = system::read_regular_file(path, max_udl_file_bytes);
  if (file.failure != system::ReadFailure::none) {
    // Failures without a case of their own below keep this general code.
    HRESULT code = udl_error::read_fault;
    switch (file.failure) {
      case system::ReadFailure::not_found: code = udl_error::file_not_found; break;
      case system::ReadFailure::access_denied: code = udl_error::access_denied; break;
      case system::ReadFailure::not_regular: code = udl_error::not_regular_file; break;
      case system::ReadFailure::too_large: code = udl_error::file_too_large; break;
      default: break;
    }
    throw ComError(code, "Data-link file " + path + " " + system::failure_text(file.failure, max_udl_file_bytes));
  }
  // The string is parsed here only when others can read the file, so a malformed string in a
  // private file is returned as it stands and raises only when a caller parses it.
  std::string init_string = init_string_from_udl_bytes(file.bytes, path);
  // As libpq treats a password file: a secret that other users can read is not used, so the
  // fault is mended where it is rather than found later by someone else.
  if (file.readable_by_others && init_string_holds_password(parse_init_string(init_string)))
    throw ComError(udl_error::password_exposed,
                   "Data-link file " + path +
                       " holds a password and other users can read it; it is not used until it is readable "
                       "by its owner only: chmod 600 '" + path + "'");
  return init_string;
}

std::string init_string_from_udl_bytes(const std::string& bytes, const std::string& path) {
  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE)
    text = utf16le_to_utf8(bytes, 2);
  else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    text = bytes.substr(3);
  else
    text = bytes;
  // The first line that is neither blank, a comment (";") nor a section ("[oledb]").
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // This search may run on into a later line; the b < end test then rejects the current line as
    // blank.
    std::size_t b = text.find_first_not_of(" \t\r\n", at);
    if (b != std::string::npos && b < end && text[b] != ';' && text[b] != '[') {
      // Since b < end, the backward search from end - 1 stops at b at the latest, and it also
      // drops the "\r" of a Windows line ending.
      std::size_t e = text.find_last_not_of(" \t\r\n", end - 1);
      return text.substr(b, e - b + 1);
    }
    at = end + 1;
  }
  throw ComError(udl_error::no_init_string, "Data-link file holds no initialization string: " + path);
}

void write_udl_file(const std::string& path, const std::string& init_string) {
  if (init_string.find_first_of("\r\n") != std::string::npos)
    throw ComError(hr::invalid_arg, "An initialization string with a line break cannot be written to the data-link file " + path);
  std::string text = "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" +
                     init_string + "\r\n";
  std::string bytes = "\xFF\xFE" + utf8_to_utf16le(text);
  std::string tmp = path + ".tmp";
  // A leftover temporary file would keep its old permissions when opened again, since truncation
  // changes only the contents.
  std::remove(tmp.c_str());
  bool secret = true;  // a string that does not parse is treated as holding one
  try {
    secret = init_string_holds_password(parse_init_string(init_string));
  } catch (const ComError&) {
  }
  if (secret) {
    // Made empty and private first, so the password is never in a file others may read.
    std::error_code ec;
    { std::ofstream empty(tmp, std::ios::binary | std::ios::trunc); }
    std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    if (ec) {
      std::remove(tmp.c_str());
      throw ComError(hr::fail, "Cannot make the data-link file readable by its owner only: " + path);
    }
  }
  {
    // Truncating the file prepared above keeps its owner-only mode. The enclosing block closes the
    // stream before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw ComError(hr::fail, "Cannot write the data-link file: " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw ComError(hr::fail, "Cannot write the data-link file: " + path);
  }
  // The target name is touched only once the full contents are written, so an earlier failure
  // leaves an existing file as it was.
  if (std::rename(tmp.c_str(), path.c_str()) != 0)
    throw ComError(hr::fail, "Cannot write the data-link file: " + path);
}

std::string parent_folder(const std::string& path) { return system::parent_folder(path); }

}  // namespace kelvo::data
