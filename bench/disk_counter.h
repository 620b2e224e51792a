// Counts what the engine asks of the disk in this process: commits written to the
// write-ahead log and file syncs, by wrapping the engine's default file layer.
#pragma once

#include <cstdint>

namespace kelvo::bench {

struct DiskCounts {
  std::uint64_t wal_commits = 0;  // commit frames appended to a write-ahead log
  std::uint64_t wal_syncs = 0;    // syncs of a write-ahead log
  std::uint64_t other_syncs = 0;  // syncs of database files (checkpoints) and anything else
};

// Makes the counting layer the engine's default. Call before the first connection opens;
// a second call does nothing.
void install_disk_counter();

DiskCounts disk_counts();

}  // namespace kelvo::bench
