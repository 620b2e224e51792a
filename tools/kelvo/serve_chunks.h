// An output stream buffer that hands its bytes on in blocks of 64 KiB, so a streamed reply
// never holds more than one block.
#pragma once

#include <functional>
#include <streambuf>
#include <string_view>
#include <vector>

namespace kelvo::tools {

class ChunkBuffer : public std::streambuf {
 public:
  // Called with each full block, and once with the rest and last = true; false stops the stream.
  using Sink = std::function<bool(std::string_view block, bool last)>;

  explicit ChunkBuffer(Sink sink, std::size_t block_bytes = std::size_t{64} << 10)
      : sink_(std::move(sink)), block_(block_bytes) {
    setp(block_.data(), block_.data() + block_.size());
  }

  // Hands on what is left as the last block; false when the sink refused it or an earlier one.
  bool finish() { return ok_ && send(true); }

 protected:
  int_type overflow(int_type c) override {
    if (!ok_ || !send(false)) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

 private:
  bool send(bool last) {
    ok_ = sink_(std::string_view(pbase(), static_cast<std::size_t>(pptr() - pbase())), last);
    setp(block_.data(), block_.data() + block_.size());
    return ok_;
  }

  Sink sink_;
  std::vector<char> block_;
  bool ok_ = true;
};

}  // namespace kelvo::tools
