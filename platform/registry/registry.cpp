// The registry calls over the hive file: a table of open key handles, and each call
// reading (and, for writes, rewriting) the hive so that other processes' changes are seen.
#include "platform/registry/registry.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/registry/hive.h"
#include "platform/registry/hive_file.h"
#include "platform/system/thread_safety.h"

namespace kelvo::registry {

namespace {

using nlohmann::json;

struct KeyRef {
  std::string root;
  std::vector<std::string> path;
  std::uint32_t access = 0;
};

// Recursive, since a write batch holds it for its whole life while its own calls take it.
system::RecursiveMutex g_mutex;

// The open write batch, if any: the hive as the batch has changed it, under the file lock.
struct Batch {
  std::filesystem::path file;
  std::unique_ptr<HiveLock> lock;
  Hive hive;
  bool dirty = false;
};
std::unique_ptr<Batch> g_batch KELVO_GUARDED_BY(g_mutex);
std::map<HKey, KeyRef> g_handles KELVO_GUARDED_BY(g_mutex);
HKey g_next_handle KELVO_GUARDED_BY(g_mutex) = 0x1000;

std::vector<std::string> split_path(std::string_view sub_key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= sub_key.size()) {
    std::size_t end = sub_key.find('\\', start);
    if (end == std::string_view::npos) end = sub_key.size();
    if (end > start) parts.emplace_back(sub_key.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The root and path a handle stands for; false for an unknown handle.
bool resolve(HKey key, KeyRef* out) KELVO_REQUIRES(g_mutex) {
  if (key == hkey_current_user || key == hkey_local_machine) {
    *out = {key == hkey_current_user ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE", {},
            key_all_access};
    return true;
  }
  auto it = g_handles.find(key);
  if (it == g_handles.end()) return false;
  *out = it->second;
  return true;
}

HKey new_handle(KeyRef ref) KELVO_REQUIRES(g_mutex) {
  HKey h = g_next_handle;
  g_next_handle += 4;
  g_handles.emplace(h, std::move(ref));
  return h;
}

std::filesystem::path current_hive() { return hive_path(); }

// The bytes of a stored value as the platform hands them out.
std::vector<std::uint8_t> value_bytes(const json& value, std::uint32_t* type) {
  *type = *type_from_name(value["type"].get<std::string>());
  std::vector<std::uint8_t> bytes;
  if (*type == reg_dword) {
    auto n = value["data"].get<std::uint32_t>();
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  } else {
    const auto& text = value["data"].get_ref<const std::string&>();
    bytes.assign(text.begin(), text.end());
    bytes.push_back(0);
  }
  return bytes;
}

// The hive as this process sees it now (the open batch's, or the file's), then the read on it;
// a hive file that cannot be used answers its status instead.
template <typename Read>
Status read_hive(Read read) KELVO_REQUIRES(g_mutex) {
  try {
    Hive hive = g_batch ? g_batch->hive : Hive::load(current_hive());
    return read(hive);
  } catch (const HiveError& e) {
    return e.status();
  }
}

// Runs a change under the inter-process lock and saves the hive when it succeeded. A hive file
// that cannot be used is left as it is.
template <typename Change>
Status modify_hive(Change change) KELVO_REQUIRES(g_mutex) {
  if (g_batch) {
    bool changed = false;
    Status st = change(g_batch->hive, changed);
    g_batch->dirty = g_batch->dirty || (st == status::success && changed);
    return st;
  }
  try {
    auto file = current_hive();
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    HiveLock lock(file);
    Hive hive = Hive::load(file);
    bool changed = false;
    Status st = change(hive, changed);
    if (st == status::success && changed) hive.save(file);
    return st;
  } catch (const HiveError& e) {
    return e.status();
  } catch (const std::exception&) {
    return status::cant_write;
  }
}

void erase_if_empty(json& key, const char* member) {
  auto it = key.find(member);
  if (it != key.end() && it->empty()) key.erase(it);
}

// Opens the batch, or joins the one already open (the caller's lock is then taken again).
// The status is why the hive could not be loaded; owner is set when this call opened it.
Status open_batch(bool& owner) KELVO_REQUIRES(g_mutex) {
  if (g_batch) return status::success;  // joins the open batch
  auto batch = std::make_unique<Batch>();
  try {
    batch->file = current_hive();
    if (batch->file.has_parent_path())
      std::filesystem::create_directories(batch->file.parent_path());
    batch->lock = std::make_unique<HiveLock>(batch->file);
    batch->hive = Hive::load(batch->file);
  } catch (const HiveError& e) {
    return e.status();  // writes then fail one by one, as without a batch
  } catch (const std::exception&) {
    return status::cant_write;
  }
  owner = true;
  g_batch = std::move(batch);
  return status::success;
}

Status save_batch() KELVO_REQUIRES(g_mutex) {
  if (!g_batch->dirty) return status::success;
  try {
    g_batch->hive.save(g_batch->file);
    return status::success;
  } catch (const std::exception&) {
    return status::cant_write;
  }
}

void close_batch(bool owner) KELVO_REQUIRES(g_mutex) {
  if (owner) g_batch.reset();  // uncommitted changes are dropped with it
}

}  // namespace

// A batch holds the registry's lock from its construction to its destruction, which the
// analysis cannot follow across the three members below; they only take or let go of the lock
// and hand the guarded work to open_batch, save_batch and close_batch, which are checked.
KELVO_NO_THREAD_SAFETY_ANALYSIS WriteBatch::WriteBatch() {
  g_mutex.lock();  // released by the destructor
  try {
    failure_ = open_batch(owner_);
  } catch (...) {
    g_mutex.unlock();  // no destructor runs for a batch that was never made
    throw;
  }
}

KELVO_NO_THREAD_SAFETY_ANALYSIS Status WriteBatch::commit() {
  if (failure_ != status::success) return failure_;
  if (!owner_ || committed_) return status::success;
  committed_ = true;
  return save_batch();
}

KELVO_NO_THREAD_SAFETY_ANALYSIS WriteBatch::~WriteBatch() {
  close_batch(owner_);
  g_mutex.unlock();
}

std::string hive_path() {
  if (const char* env = std::getenv("KELVO_REGISTRY"); env && *env) return env;
  return default_hive_path().string();
}

Status check_hive(std::string* description) {
  system::RecursiveMutexLock guard(g_mutex);
  if (description) description->clear();
  if (g_batch) return status::success;  // the batch loaded it
  try {
    Hive::load(current_hive());
    return status::success;
  } catch (const HiveError& e) {
    if (description) *description = e.what();
    return e.status();
  }
}

Status set_aside_unusable_hive(std::string* kept_as) {
  if (!kept_as) return status::invalid_parameter;
  kept_as->clear();
  system::RecursiveMutexLock guard(g_mutex);
  if (g_batch) return status::success;  // the batch loaded it, so it is usable
  try {
    auto file = current_hive();
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    HiveLock lock(file);
    try {
      Hive::load(file);
      return status::success;
    } catch (const HiveError&) {
      *kept_as = move_aside(file).string();
      return status::success;
    }
  } catch (const std::exception&) {
    return status::cant_write;
  }
}

Status open_key(HKey parent, std::string_view sub_key, std::uint32_t access, HKey* result) {
  if (!result) return status::invalid_parameter;
  *result = 0;
  system::RecursiveMutexLock guard(g_mutex);
  KeyRef ref;
  if (!resolve(parent, &ref)) return status::invalid_handle;
  for (auto& part : split_path(sub_key)) ref.path.push_back(std::move(part));
  Status st = read_hive([&](Hive& hive) {
    return hive.find_key(ref.root, ref.path) ? status::success : status::file_not_found;
  });
  if (st != status::success) return st;
  ref.access = access;
  *result = new_handle(std::move(ref));
  return status::success;
}

Status create_key(HKey parent, std::string_view sub_key, std::uint32_t access, HKey* result) {
  if (!result) return status::invalid_parameter;
  *result = 0;
  system::RecursiveMutexLock guard(g_mutex);
  KeyRef ref;
  if (!resolve(parent, &ref)) return status::invalid_handle;
  for (auto& part : split_path(sub_key)) ref.path.push_back(std::move(part));
  Status st = modify_hive([&](Hive& hive, bool& changed) {
    hive.make_key(ref.root, ref.path, &changed);
    return status::success;
  });
  if (st != status::success) return st;
  ref.access = access;
  *result = new_handle(std::move(ref));
  return status::success;
}

Status close_key(HKey key) {
  if (key == hkey_current_user || key == hkey_local_machine) return status::success;
  system::RecursiveMutexLock guard(g_mutex);
  return g_handles.erase(key) ? status::success : status::invalid_handle;
}

Status query_value(HKey key, std::string_view name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* size) {
  system::RecursiveMutexLock guard(g_mutex);
  KeyRef ref;
  if (!resolve(key, &ref)) return status::invalid_handle;
  if (!(ref.access & key_query_value)) return status::access_denied;
  if (data && !size) return status::invalid_parameter;
  std::uint32_t stored_type = reg_none;
  std::vector<std::uint8_t> bytes;
  Status st = read_hive([&](Hive& hive) {
    json* node = hive.find_key(ref.root, ref.path);
    if (!node) return status::key_deleted;
    json* values = find_member(*node, "values");
    json* value = values ? find_member(*values, std::string(name)) : nullptr;
    if (!value) return status::file_not_found;
    bytes = value_bytes(*value, &stored_type);
    return status::success;
  });
  if (st != status::success) return st;
  auto needed = static_cast<std::uint32_t>(bytes.size());
  if (type) *type = stored_type;
  if (!data) {
    if (size) *size = needed;
    return status::success;
  }
  if (*size < needed) {
    *size = needed;
    return status::more_data;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  *size = needed;
  return status::success;
}

Status set_value(HKey key, std::string_view name, std::uint32_t type, const std::uint8_t* data,
                 std::uint32_t size) {
  json stored;
  if (type == reg_dword) {
    if (!data || size != 4) return status::invalid_parameter;
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | data[i];
    stored = {{"type", type_name(type)}, {"data", n}};
  } else if (type == reg_sz || type == reg_expand_sz) {
    if (!data && size) return status::invalid_parameter;
    // Text ends at its terminating zero when the caller counted one.
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    stored = {{"type", type_name(type)}, {"data", text}};
  } else {
    return status::invalid_parameter;
  }
  system::RecursiveMutexLock guard(g_mutex);
  KeyRef ref;
  if (!resolve(key, &ref)) return status::invalid_handle;
  if (!(ref.access & key_set_value)) return status::access_denied;
  return modify_hive([&](Hive& hive, bool& changed) {
    json* node = hive.find_key(ref.root, ref.path);
    if (!node) return status::key_deleted;
    json& values = (*node)["values"];
    if (values.is_null()) values = json::object();
    std::string stored_name(name);
    find_member(values, std::string(name), &stored_name);  // keep the name's stored case
    values[stored_name] = std::move(stored);
    changed = true;
    return status::success;
  });
}

Status delete_value(HKey key, std::string_view name) {
  system::RecursiveMutexLock guard(g_mutex);
  KeyRef ref;
  if (!resolve(key, &ref)) return status::invalid_handle;
  if (!(ref.access & key_set_value)) return status::access_denied;
  return modify_hive([&](Hive& hive, bool& changed) {
    json* node = hive.find_key(ref.root, ref.path);
    if (!node) return status::key_deleted;
    json* values = find_member(*node, "values");
    std::string stored_name;
    if (!values || !find_member(*values, std::string(name), &stored_name))
      return status::file_not_found;
    values->erase(stored_name);
    erase_if_empty(*node, "values");
    changed = true;
    return status::success;
  });
}

Status delete_key(HKey parent, std::string_view sub_key) {
  system::RecursiveMutexLock guard(g_mutex);
  KeyRef ref;
  if (!resolve(parent, &ref)) return status::invalid_handle;
  for (auto& part : split_path(sub_key)) ref.path.push_back(std::move(part));
  if (ref.path.empty()) return status::access_denied;  // a root cannot be deleted
  return modify_hive([&](Hive& hive, bool& changed) {
    std::vector<std::string> parent_path(ref.path.begin(), ref.path.end() - 1);
    json* owner = hive.find_key(ref.root, parent_path);
    json* keys = owner ? find_member(*owner, "keys") : nullptr;
    std::string stored_name;
    json* node = keys ? find_member(*keys, ref.path.back(), &stored_name) : nullptr;
    if (!node) return status::file_not_found;
    json* children = find_member(*node, "keys");
    if (children && !children->empty()) return status::access_denied;
    keys->erase(stored_name);
    erase_if_empty(*owner, "keys");
    changed = true;
    return status::success;
  });
}

namespace {

// The index-th member name of a key's "keys" or "values".
Status enum_member(HKey key, std::uint32_t index, std::string* name, const char* member,
                   std::uint32_t right) {
  if (!name) return status::invalid_parameter;
  system::RecursiveMutexLock guard(g_mutex);
  KeyRef ref;
  if (!resolve(key, &ref)) return status::invalid_handle;
  if (!(ref.access & right)) return status::access_denied;
  return read_hive([&](Hive& hive) {
    json* node = hive.find_key(ref.root, ref.path);
    if (!node) return status::key_deleted;
    json* items = find_member(*node, member);
    if (!items || index >= items->size()) return status::no_more_items;
    auto it = items->begin();
    std::advance(it, index);
    *name = it.key();
    return status::success;
  });
}

}  // namespace

Status enum_key(HKey key, std::uint32_t index, std::string* name) {
  return enum_member(key, index, name, "keys", key_enumerate_sub_keys);
}

Status enum_value(HKey key, std::uint32_t index, std::string* name) {
  return enum_member(key, index, name, "values", key_query_value);
}

Status set_text(HKey key, std::string_view name, std::string_view text, std::uint32_t type) {
  std::string buffer(text);
  return set_value(key, name, type, reinterpret_cast<const std::uint8_t*>(buffer.c_str()),
                   static_cast<std::uint32_t>(buffer.size() + 1));
}

Status set_dword(HKey key, std::string_view name, std::uint32_t number) {
  std::uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
  return set_value(key, name, reg_dword, bytes, 4);
}

}  // namespace kelvo::registry
