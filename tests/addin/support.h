// Shared pieces of the add-in tests: a temporary folder and registry hive per test, small
// recorder scripts standing in for the wizard programs, and registry reads.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"

namespace kelvo::test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Every test gets its own folder and its own hive file there (KELVO_REGISTRY).
class HiveTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  fs::path hive_file() const { return dir_.path() / "registry.json"; }
  std::string hive_text() const;  // the file's bytes; empty when there is no file
  TempDir dir_;

 private:
  std::optional<std::string> saved_env_;
};

// Writes a script at path (folders created) that appends "<$0>|<arguments>" to record.
void write_recorder(const fs::path& path, const fs::path& record);
// Waits (up to 5 s) until record holds at least n lines and returns its lines.
std::vector<std::string> wait_for_lines(const fs::path& record, std::size_t n);
// The record's lines as they stand now.
std::vector<std::string> read_lines(const fs::path& record);

// Writes a value, creating its key; the registry status of the write.
registry::Status put_text(registry::HKey root, const std::string& key, const std::string& name,
                          const std::string& text, std::uint32_t type = registry::reg_sz);
registry::Status put_dword(registry::HKey root, const std::string& key, const std::string& name,
                           std::uint32_t number);
// Reads a value back; nullopt when the key or value is missing or of another kind.
std::optional<std::string> get_text(registry::HKey root, const std::string& key,
                                    const std::string& name);
std::optional<std::uint32_t> get_dword(registry::HKey root, const std::string& key,
                                       const std::string& name);
bool key_exists(registry::HKey root, const std::string& key);

// The path of the add-in module under test.
fs::path addin_module_path();

}  // namespace kelvo::test
