// What reading and writing the hive file needs from the operating system.
#pragma once

#include <filesystem>
#include <string>

namespace kelvo::registry {

// The per-user hive used when KELVO_REGISTRY is not set.
std::filesystem::path default_hive_path();

// Replaces the file's contents in one step: a temporary file in the same folder, flushed
// to disk, then renamed over it. Throws std::runtime_error on failure.
void write_file_atomically(const std::filesystem::path& file, const std::string& contents);

// Renames the file to "<file>.bad.<n>" for the first n from 1 whose name is free, never
// replacing an existing file; returns the new name. Throws std::runtime_error on failure.
std::filesystem::path move_aside(const std::filesystem::path& file);

// Holds an exclusive lock on "<hive>.lock" so that read-modify-write cycles of several
// processes do not lose each other's changes.
class HiveLock {
 public:
  explicit HiveLock(const std::filesystem::path& hive);
  ~HiveLock();
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace kelvo::registry
