// The module's type library, loaded from the DLL's own TYPELIB 1 resource on first use.
#include <map>
#include <mutex>

#include "windows/menus/dispatch_base.h"

namespace kelvo::windows {

namespace {

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return memcmp(&a, &b, sizeof a) < 0; }
};

}  // namespace

ITypeInfo* addin_type_info(const GUID& iid) {
  // Loaded once and kept while the DLL is loaded; the system frees it with the process.
  static std::mutex mutex;
  static ITypeLib* library = nullptr;
  static std::map<GUID, ITypeInfo*, GuidLess> infos;
  std::lock_guard guard(mutex);
  if (!library && FAILED(LoadTypeLibEx(module_file_name().c_str(), REGKIND_NONE, &library))) return nullptr;
  auto it = infos.find(iid);
  if (it != infos.end()) return it->second;
  ITypeInfo* info = nullptr;
  if (FAILED(library->GetTypeInfoOfGuid(iid, &info))) return nullptr;
  infos.emplace(iid, info);
  return info;
}

}  // namespace kelvo::windows
