// The bearer token that `kelvo serve` asks for: read from a file or the environment, kept only
// as a hash, compared in constant time.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::tools {

class BearerToken {
 public:
  // A token of 16 to 1024 visible ASCII characters; anything else throws ComError(invalid_arg)
  // with a text that never quotes it.
  static BearerToken from_text(std::string_view token);

  // Whether an Authorization header value is "Bearer <this token>". The presented token is
  // hashed to the same fixed size first, so the comparison takes the same time whatever it holds.
  bool accepts(std::string_view authorization) const;

 private:
  std::array<unsigned char, 32> hash_{};
};

// The token of `file` (a regular file of at most 4 KiB that other users cannot read; one
// trailing line end is dropped), or with no file that of the environment variable
// KELVO_SERVE_TOKEN (then removed from the environment), or nothing. A bad file or token
// throws ComError(invalid_arg).
std::optional<BearerToken> load_bearer_token(const std::string& file);

}  // namespace kelvo::tools
