// The hive held in memory as JSON: loading and checking the file, finding and making keys.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvo::registry {

// The file holds one object per root ("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"); a key is
// {"keys": {name: key}, "values": {name: {"type": "REG_SZ", "data": ...}}}.
class Hive {
 public:
  // A missing, unreadable or malformed file reads as an empty hive; corrupt() tells which.
  static Hive load(const std::filesystem::path& file);
  bool corrupt() const { return corrupt_; }

  // Case-insensitive walk from a root; nullptr when a key on the way is missing.
  nlohmann::json* find_key(const std::string& root, const std::vector<std::string>& path);
  // Walks like find_key, creating what is missing; tells whether anything was created.
  nlohmann::json& make_key(const std::string& root, const std::vector<std::string>& path,
                           bool* created);

  // Writes the whole hive through a temporary file and a rename. A corrupt file is kept
  // beside it (".bad") rather than silently overwritten.
  void save(const std::filesystem::path& file) const;

  const nlohmann::json& document() const { return doc_; }

 private:
  nlohmann::json doc_ = nlohmann::json::object();
  bool corrupt_ = false;
};

// Case-insensitive member lookup in a JSON object; returns the stored name too.
nlohmann::json* find_member(nlohmann::json& object, const std::string& name,
                            std::string* stored_name = nullptr);

// Value types as the file names them.
std::optional<std::uint32_t> type_from_name(const std::string& name);
std::string type_name(std::uint32_t type);

}  // namespace kelvo::registry
