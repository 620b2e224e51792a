// Class lookup in the registry stand-in, instance creation and the running-object table.
#include "platform/com/class_registry.h"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/com/module.h"
#include "platform/registry/registry.h"
#include "platform/system/thread_safety.h"

namespace kelvo::com {

namespace {

using automation::ComError;

// The default value of root\Software\Classes\<path> as text, if present. A hive that cannot
// be read raises its failure rather than passing for a class that is not registered.
std::optional<std::string> read_default(registry::HKey root, const std::string& path) {
  registry::HKey key = 0;
  registry::Status st =
      registry::open_key(root, "Software\\Classes\\" + path, registry::key_query_value, &key);
  // These two statuses mean the hive itself failed; any other failure to open the key counts as an
  // absent class below.
  if (st == registry::status::bad_db || st == registry::status::cant_read) {
    std::string why;
    registry::check_hive(&why);
    throw ComError(hr::from_win32(st), why.empty() ? "The registry hive cannot be read" : why);
  }
  if (st != registry::status::success) return std::nullopt;
  std::uint32_t type = 0, size = 0;
  std::optional<std::string> text;
  // The first query fetches only type and size, so the buffer can be sized for the second. Values
  // that are not reg_sz are treated as absent.
  if (registry::query_value(key, "", &type, nullptr, &size) == registry::status::success &&
      type == registry::reg_sz && size > 0) {
    std::vector<std::uint8_t> buffer(size);
    // The size includes the terminator, which is dropped: a size of 4 yields three characters.
    if (registry::query_value(key, "", &type, buffer.data(), &size) == registry::status::success)
      text = std::string(buffer.begin(), buffer.begin() + (size - 1));
  }
  registry::close_key(key);
  return text;
}

// The first root with a value wins, even if that value is empty text; the machine's entry is then
// not consulted.
std::optional<std::string> read_class_value(const std::string& path) {
  for (auto root : {registry::hkey_current_user, registry::hkey_local_machine})
    if (auto text = read_default(root, path)) return text;
  return std::nullopt;
}

// Folds A to Z only, whatever the locale; other bytes pass unchanged, so accented letters still
// match by exact bytes.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

struct Running {
  RunningCookie cookie;
  std::string class_name;  // lower case: class names match without regard to case
  ObjectRef object;
};

// Guards both the table and the cookie counter, so that each registration takes its number and
// adds its entry in one step.
system::Mutex g_running_mutex;
std::vector<Running> g_running KELVO_GUARDED_BY(g_running_mutex);
RunningCookie g_next_cookie KELVO_GUARDED_BY(g_running_mutex) = 1;

}  // namespace

// Text that is not a well-formed GUID gives nullopt, just like a missing entry, so callers report
// both as an unregistered class.
std::optional<Guid> clsid_from_progid(std::string_view progid) {
  if (progid.empty()) return std::nullopt;
  auto text = read_class_value(std::string(progid) + "\\CLSID");
  return text ? parse_guid(*text) : std::nullopt;
}

// The key is built with guid_text, hence braces and upper-case digits. An empty path counts as no
// server.
std::optional<std::filesystem::path> module_path_of(const Guid& clsid) {
  auto text = read_class_value("CLSID\\" + guid_text(clsid) + "\\InprocServer32");
  if (!text || text->empty()) return std::nullopt;
  return std::filesystem::path(*text);
}

ObjectRef create_instance(const Guid& clsid) {
  auto path = module_path_of(clsid);
  if (!path) throw ComError(hr::class_not_registered, "Class not registered: " + guid_text(clsid));
  auto module = Module::load(*path);
  ObjectRef object;
  HRESULT status = module->class_factory(clsid).CreateInstance(&object);
  // A factory that reports success but delivers no object is also a failure; it has no failing
  // status to pass on, so fail is used.
  if (status < 0 || !object)
    throw ComError(status < 0 ? status : automation::hr::fail,
                   "Cannot create an instance of " + guid_text(clsid));
  return object;
}

ObjectRef create_instance(std::string_view progid) {
  auto clsid = clsid_from_progid(progid);
  if (!clsid)
    throw ComError(hr::class_not_registered, "Class not registered: " + std::string(progid));
  return create_instance(*clsid);
}

// The instance is created before its type can be tested; if the cast fails, the reference taken
// here is dropped as the error is raised.
std::shared_ptr<automation::Dispatch> create_dispatch(std::string_view progid) {
  auto dispatch = std::dynamic_pointer_cast<automation::Dispatch>(create_instance(progid));
  if (!dispatch)
    throw ComError(hr::no_interface, std::string(progid) + " objects cannot be called by name");
  return dispatch;
}

// The table holds a strong reference, so the object stays alive until its cookie is revoked.
// Registering one class name twice keeps both entries, each under its own cookie.
RunningCookie register_running_object(std::string_view class_name, ObjectRef object) {
  system::MutexLock guard(g_running_mutex);
  RunningCookie cookie = g_next_cookie++;
  g_running.push_back({cookie, lower(class_name), std::move(object)});
  return cookie;
}

// An unknown or already revoked cookie removes nothing and raises no error.
void revoke_running_object(RunningCookie cookie) {
  system::MutexLock guard(g_running_mutex);
  std::erase_if(g_running, [&](const Running& r) { return r.cookie == cookie; });
}

ObjectRef get_object(std::string_view path_name, std::string_view class_name) {
  if (!path_name.empty())
    throw ComError(automation::hr::not_implemented,
                   "Get-object by path name is not implemented");
  {
    // The lock covers the search alone and is released before create_instance, because a module
    // that registers a running object while being created would otherwise wait on a mutex its own
    // thread holds.
    system::MutexLock guard(g_running_mutex);
    auto name = lower(class_name);
    // Entries are in order of registration, so the oldest one wins when several share a name.
    for (const auto& r : g_running)
      if (r.class_name == name) return r.object;
  }
  return create_instance(class_name);
}

}  // namespace kelvo::com
