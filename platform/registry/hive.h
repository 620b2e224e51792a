// The hive held in memory as JSON: loading and checking the file, finding and making keys.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/registry/registry.h"

namespace kelvo::registry {

// Why the hive file cannot be used: bad_db when its contents are not a hive, cant_read when it
// is no regular file, too large or unreadable. The text names the file, never its contents.
class HiveError : public std::runtime_error {
 public:
  HiveError(Status status, const std::string& text) : std::runtime_error(text), status_(status) {}
  Status status() const noexcept { return status_; }

 private:
  Status status_;
};

// The file holds one object per root ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"); a key is
// {"keys": {name: key}, "values": {name: {"type": "REG_SZ", "data": ...}}}.
class Hive {
 public:
  // A missing file is an empty hive; a file that cannot be read or does not hold a hive
  // raises HiveError, so nothing is read from it and nothing written over it.
  static Hive load(const std::filesystem::path& file);
  // The hive held in bytes; file only names it in the HiveError.
  static Hive parse(std::string_view bytes, const std::filesystem::path& file);

  // Case-insensitive walk from a root; nullptr when a key on the way is missing.
  nlohmann::json* find_key(const std::string& root, const std::vector<std::string>& path);
  // Walks like find_key, creating what is missing; tells whether anything was created.
  nlohmann::json& make_key(const std::string& root, const std::vector<std::string>& path,
                           bool* created);

  // The file's text: empty keys and roots dropped, so equal hives give equal text.
  std::string text() const;
  // Writes text() through a temporary file and a rename.
  void save(const std::filesystem::path& file) const;

  const nlohmann::json& document() const { return doc_; }

 private:
  nlohmann::json doc_ = nlohmann::json::object();
};

// Case-insensitive member lookup in a JSON object; returns the stored name too.
nlohmann::json* find_member(nlohmann::json& object, const std::string& name,
                            std::string* stored_name = nullptr);

// Value types as the file names them.
std::optional<std::uint32_t> type_from_name(const std::string& name);
std::string type_name(std::uint32_t type);

}  // namespace kelvo::registry
