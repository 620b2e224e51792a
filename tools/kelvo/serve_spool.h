// Replies made by a worker and waiting to be sent. The worker writes the whole reply into a
// spool and is free at once; the network thread then sends it at the client's pace. The first
// bytes stay in memory, drawn from a budget that all connections share; the rest go to an
// unnamed temporary file, so a client that does not read holds disk, never a worker or memory
// beyond the budget. The files' bytes are bounded too, all connections together: a reply that
// would pass that bound is not made (SpoolFull) and its request gets 503.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvo::tools {

// The bytes of replies held, all connections together, and their limit: one budget for memory,
// one for the spool files on disk.
class ReplyBudget {
 public:
  explicit ReplyBudget(std::size_t limit) : limit_(limit) {}
  // Takes `bytes` from the budget; false (and nothing taken) when that would pass the limit.
  bool take(std::size_t bytes);
  // Takes as much of `bytes` as the budget has left; how much that was.
  std::size_t take_up_to(std::size_t bytes);
  void give(std::size_t bytes) { held_.fetch_sub(bytes); }
  std::size_t held() const { return held_.load(); }
  // True when replies already hold the whole budget: new requests are refused until it drains.
  bool exhausted() const { return held_.load() >= limit_; }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

// A reply that would take the spool files past their bound on disk.
class SpoolFull : public std::runtime_error {
 public:
  SpoolFull() : std::runtime_error("the reply spool files hold their whole disk budget") {}
};

// One reply: filled by one thread, then handed over (through the network thread's queue) and
// read by another, never both at once.
class Spool {
 public:
  // `memory_cap` bounds what this reply keeps in memory even when the budget has room; `disk`
  // is the budget of the spool files' bytes, held until the reply is dropped.
  Spool(ReplyBudget& budget, ReplyBudget& disk, std::size_t memory_cap)
      : budget_(budget), disk_(disk), memory_cap_(memory_cap) {}
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Appends bytes: kept in memory while this reply's cap and the shared budget allow, written to
  // the spool file once either does not. Throws SpoolFull when the file would pass the disk
  // budget, std::system_error when it cannot be made or written (the disk is full); the spool
  // is then unusable.
  void append(std::string_view bytes);
  void append(std::string&& bytes);

  std::size_t size() const { return size_; }
  // The next piece to send, at most `most` bytes from the file (a piece held in memory is given
  // whole); it stays valid until the next call, which also gives its memory back. Empty at the
  // end. Throws std::system_error when the file cannot be read.
  std::string_view next(std::size_t most);

 private:
  bool keep_in_memory(std::size_t bytes);
  void write_to_file(std::string_view bytes);
  void release_current();

  ReplyBudget& budget_;
  ReplyBudget& disk_;
  const std::size_t memory_cap_;
  std::deque<std::string> memory_;  // the reply's first bytes, in order, before the file's
  std::size_t memory_bytes_ = 0;    // taken from the budget: memory_ and current_ together
  std::string current_;             // the piece given by next() and being sent
  bool current_from_memory_ = false;
  int file_ = -1;
  std::size_t file_bytes_ = 0, file_read_ = 0;
  std::size_t disk_taken_ = 0;  // taken from the disk budget: what the file holds or was to hold
  std::size_t size_ = 0;
};

}  // namespace kelvo::tools
