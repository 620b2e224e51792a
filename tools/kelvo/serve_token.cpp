// Loading the bearer token and checking a request's Authorization header against it.
#include "tools/kelvo/serve_token.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/automation/hresult.h"

namespace kelvo::tools {

namespace {

// A token file may be longer than a token: one of 1027 to 4096 bytes passes the file checks, then
// from_text refuses it.
constexpr std::size_t min_token = 16, max_token = 1024, max_token_file = 4096;

[[noreturn]] void refuse(const std::string& what) {
  throw automation::ComError(automation::hr::invalid_arg, "kelvo serve: " + what);
}

// An unkeyed libsodium hash, 32 bytes for text of any length, the empty text included.
std::array<unsigned char, 32> hash_of(std::string_view text) {
  std::array<unsigned char, 32> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     nullptr, 0);
  return out;
}

}  // namespace

BearerToken BearerToken::from_text(std::string_view token) {
  // sodium_init returns 1 when it has run before, so only a negative result is a failure.
  if (sodium_init() < 0) refuse("the hashing library could not start");
  if (token.size() < min_token || token.size() > max_token)
    refuse("the token must be " + std::to_string(min_token) + " to " + std::to_string(max_token) + " characters");
  // Bytes above 127 are refused whether char is signed (negative, so below the blank) or unsigned
  // (above '~').
  for (char c : token)
    if (c <= ' ' || c > '~') refuse("the token must be visible ASCII characters, without blanks");
  BearerToken out;
  out.hash_ = hash_of(token);
  return out;
}

bool BearerToken::accepts(std::string_view authorization) const {
  constexpr std::string_view scheme = "Bearer ";
  // A missing or malformed header is hashed all the same, so a refusal takes the time of a check.
  std::string_view presented;
  // The length limit comes before the hash, so an oversized header costs no long hashing. "Bearer
  // " with nothing after it leaves the presented token empty.
  if (authorization.size() > scheme.size() && authorization.size() <= scheme.size() + max_token &&
      authorization.substr(0, scheme.size()) == scheme)
    presented = authorization.substr(scheme.size());
  const auto given = hash_of(presented);
  return sodium_memcmp(given.data(), hash_.data(), hash_.size()) == 0 && !presented.empty();
}

std::optional<BearerToken> load_bearer_token(const std::string& file) {
  if (file.empty()) {
    const char* env = std::getenv("KELVO_SERVE_TOKEN");
    if (!env) return std::nullopt;
    // Copied first, because unsetenv may invalidate the pointer getenv gave. A variable set to
    // nothing is no absent token: from_text throws on it.
    std::string token = env;
    ::unsetenv("KELVO_SERVE_TOKEN");  // not handed on to anything this process starts
    return BearerToken::from_text(token);
  }
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) refuse("the token file is not a regular file");
  if (info.st_size > static_cast<off_t>(max_token_file)) refuse("the token file is longer than 4 KiB");
  // Group reading alone is allowed: mode 0640 passes, 0660 and 0644 do not.
  if (info.st_mode & (S_IROTH | S_IWOTH | S_IWGRP))
    refuse("the token file may be read or changed by other users (chmod 600, or 640 for the service's group)");
  std::ifstream in(file, std::ios::binary);
  std::string token(std::istreambuf_iterator<char>(in), {});
  if (!in.good() && !in.eof()) refuse("the token file could not be read");
  // Measured again, since the file may have grown after stat.
  if (token.size() > max_token_file) refuse("the token file is longer than 4 KiB");
  // Line feed first, then carriage return, so "\r\n" goes whole; a second line end stays and
  // from_text refuses it.
  if (!token.empty() && token.back() == '\n') token.pop_back();
  if (!token.empty() && token.back() == '\r') token.pop_back();
  return BearerToken::from_text(token);
}

}  // namespace kelvo::tools
