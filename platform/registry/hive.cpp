// Loading, checking, walking and saving the JSON hive.
#include "platform/registry/hive.h"

#include <fstream>
#include <limits>
#include <sstream>

#include "platform/registry/hive_file.h"
#include "platform/registry/registry.h"

namespace kelvo::registry {

namespace {

using nlohmann::json;

bool iequal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool valid_value(const json& v) {
  if (!v.is_object() || !v.contains("type") || !v["type"].is_string() || !v.contains("data"))
    return false;
  auto type = type_from_name(v["type"].get<std::string>());
  if (!type) return false;
  const json& data = v["data"];
  if (*type == reg_dword)
    return data.is_number_unsigned() &&
           data.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
  return data.is_string();
}

bool valid_key(const json& k, int depth) {
  if (!k.is_object() || depth > 512) return false;
  for (const auto& [name, member] : k.items()) {
    if (name == "keys") {
      if (!member.is_object()) return false;
      for (const auto& [sub, child] : member.items())
        if (sub.empty() || !valid_key(child, depth + 1)) return false;
    } else if (name == "values") {
      if (!member.is_object()) return false;
      for (const auto& [vn, value] : member.items())
        if (!valid_value(value)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool valid_document(const json& doc) {
  if (!doc.is_object()) return false;
  for (const auto& [root, key] : doc.items()) {
    if (root != "HKEY_CURRENT_USER" && root != "HKEY_LOCAL_MACHINE") return false;
    if (!valid_key(key, 0)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint32_t> type_from_name(const std::string& name) {
  if (name == "REG_SZ") return reg_sz;
  if (name == "REG_EXPAND_SZ") return reg_expand_sz;
  if (name == "REG_DWORD") return reg_dword;
  return std::nullopt;
}

std::string type_name(std::uint32_t type) {
  switch (type) {
    case reg_sz: return "REG_SZ";
    case reg_expand_sz: return "REG_EXPAND_SZ";
    case reg_dword: return "REG_DWORD";
    default: return "REG_NONE";
  }
}

json* find_member(json& object, const std::string& name, std::string* stored_name) {
  if (!object.is_object()) return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (iequal(it.key(), name)) {
      if (stored_name) *stored_name = it.key();
      return &it.value();
    }
  }
  return nullptr;
}

Hive Hive::load(const std::filesystem::path& file) {
  Hive hive;
  std::ifstream in(file, std::ios::binary);
  if (in) {  // a missing file is an empty hive, not a corrupt one
    std::stringstream text;
    text << in.rdbuf();
    json doc = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !valid_document(doc)) hive.corrupt_ = true;
    else hive.doc_ = std::move(doc);
  }
  // Both roots always exist, even when nothing is stored under them.
  for (const char* root : {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"})
    if (!hive.doc_.contains(root)) hive.doc_[root] = json::object();
  return hive;
}

json* Hive::find_key(const std::string& root, const std::vector<std::string>& path) {
  json* key = find_member(doc_, root);
  for (const auto& name : path) {
    if (!key) return nullptr;
    json* keys = find_member(*key, "keys");
    key = keys ? find_member(*keys, name) : nullptr;
  }
  return key;
}

json& Hive::make_key(const std::string& root, const std::vector<std::string>& path,
                     bool* created) {
  *created = false;
  json* key = find_member(doc_, root);
  if (!key) {
    key = &(doc_[root] = json::object());
    *created = true;
  }
  for (const auto& name : path) {
    json& keys = (*key)["keys"];
    if (keys.is_null()) keys = json::object();
    json* child = find_member(keys, name);
    if (!child) {
      child = &(keys[name] = json::object());
      *created = true;
    }
    key = child;
  }
  return *key;
}

namespace {

// Empty "keys" and "values" members and empty roots carry nothing, so they are dropped and
// two hives with the same keys and values give the same file.
void normalise(json& key) {
  for (const char* member : {"keys", "values"}) {
    auto it = key.find(member);
    if (it == key.end()) continue;
    if (std::string(member) == "keys")
      for (auto& child : *it) normalise(child);
    if (it->empty()) key.erase(it);
  }
}

}  // namespace

void Hive::save(const std::filesystem::path& file) const {
  json doc = doc_;
  for (auto it = doc.begin(); it != doc.end();) {
    normalise(*it);
    it = it->empty() ? doc.erase(it) : std::next(it);
  }
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  if (corrupt_) {
    std::error_code ignored;
    std::filesystem::copy_file(file, file.string() + ".bad",
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
  write_file_atomically(file, doc.dump(2) + "\n");
}

}  // namespace kelvo::registry
