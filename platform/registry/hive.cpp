// Loading, checking, walking and saving the JSON hive.
#include "platform/registry/hive.h"

#include <algorithm>
#include <limits>

#include "platform/registry/hive_file.h"
#include "platform/system/regular_file.h"

namespace kelvo::registry {

namespace {

using nlohmann::json;

// Only the ASCII letters are folded, byte by byte and without regard to locale. Other UTF-8 bytes
// must match exactly, so names differing only in the case of an accented letter are different
// names.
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

// Keys nest at most 512 deep, two JSON levels each, and a value adds two more.
constexpr int max_key_depth = 512;
// A root sits at level 2, a key 512 below it at 2 + 2 * 512 = 1026, and its values reach 1028, so
// the limit of 1032 admits every valid hive.
constexpr int max_nesting = 2 * max_key_depth + 8;

// The deepest nesting of arrays and objects in JSON text, counted without building anything,
// so that text nested far deeper than any hive is refused before it is parsed.
int nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets inside it stay uncounted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      // Surplus closing brackets can take the depth below zero; such text is refused later by the
      // parser.
      --depth;
    }
  }
  return deepest;
}

// value_bytes reads the type and data without checking them again, so it relies on what is
// established here.
bool valid_value(const json& v) {
  if (!v.is_object() || !v.contains("type") || !v["type"].is_string() || !v.contains("data"))
    return false;
  auto type = type_from_name(v["type"].get<std::string>());
  if (!type) return false;
  const json& data = v["data"];
  // Negative and fractional numbers are not unsigned in the parser's terms; 4294967295 passes and
  // 4294967296 does not.
  if (*type == reg_dword)
    return data.is_number_unsigned() &&
           data.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
  return data.is_string();
}

// The root counts as depth 0. The depth is tested before any child is visited, which also bounds
// the recursion. An empty subkey name is refused, as split_path never yields one, while a value's
// name may be empty.
bool valid_key(const json& k, int depth) {
  if (!k.is_object() || depth > max_key_depth) return false;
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
      // Member names are matched exactly here, so even "Keys" makes the hive invalid.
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

// REG_NONE has no counterpart in type_from_name: a value stored under it would make the whole hive
// fail its next load.
std::string type_name(std::uint32_t type) {
  switch (type) {
    case reg_sz: return "REG_SZ";
    case reg_expand_sz: return "REG_EXPAND_SZ";
    case reg_dword: return "REG_DWORD";
    default: return "REG_NONE";
  }
}

// If two names differ only in case, the first in the object's order wins. stored_name is left
// untouched when nothing matches, and set_value relies on that to keep the caller's spelling for a
// new value.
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
  system::FileBytes read = system::read_regular_file(file.string(), max_hive_file_bytes);
  if (read.failure == system::ReadFailure::not_found) return parse("{}", file);
  if (read.failure != system::ReadFailure::none)
    throw HiveError(status::cant_read, "The registry hive " + file.string() + " " +
                                           system::failure_text(read.failure, max_hive_file_bytes));
  return parse(read.bytes, file);
}

Hive Hive::parse(std::string_view bytes, const std::filesystem::path& file) {
  Hive hive;
  json doc;
  // Text nested too deep leaves doc null and a syntax error leaves it discarded; neither is an
  // object, so the one test below catches both.
  if (nesting_depth(bytes) <= max_nesting)
    doc = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !valid_document(doc))
    throw HiveError(status::bad_db, "The registry hive " + file.string() +
                                        " is corrupt: it does not hold keys and values in the hive's form");
  hive.doc_ = std::move(doc);
  // Both roots always exist, even when nothing is stored under them.
  for (const char* root : {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"})
    if (!hive.doc_.contains(root)) hive.doc_[root] = json::object();
  return hive;
}

// An empty path gives the root itself. The pointer leads into doc_, so it must not outlive the
// hive or the key's removal.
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
    // Indexing adds a null member when "keys" is missing, which then becomes an object.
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
    // A child left as {} still counts as an entry, so a key without values or subkeys survives
    // saving.
    if (it->empty()) key.erase(it);
  }
}

}  // namespace

std::string Hive::text() const {
  // The work is done on a copy, so the hive in memory keeps both roots; parse restores them after
  // a load.
  json doc = doc_;
  for (auto it = doc.begin(); it != doc.end();) {
    normalise(*it);
    it = it->empty() ? doc.erase(it) : std::next(it);
  }
  return doc.dump(2) + "\n";
}

// No lock is taken here: callers hold the HiveLock from load to save.
void Hive::save(const std::filesystem::path& file) const {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  write_file_atomically(file, text());
}

}  // namespace kelvo::registry
