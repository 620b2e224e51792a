// The registry and the class registry used from several threads of one process at once: no
// value is lost, a module is loaded once, and the running-object table stays whole.
#include <atomic>
#include <thread>

#include "addin/identity.h"
#include "platform/com/class_registry.h"
#include "platform/com/module.h"
#include "support.h"

namespace kelvo::test {
namespace {

using registry::hkey_current_user;
constexpr int threads = 4, rounds = 20;

// Runs body(t) on `threads` threads at once and waits for all of them.
template <typename Body>
void on_threads(Body body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      body(t);
    });
  go = true;
  for (auto& r : running) r.join();
}

class RegistryThreads : public HiveTest {};

TEST_F(RegistryThreads, ConcurrentWritesReadsAndBatchesLoseNothing) {
  std::atomic<int> failures{0};
  on_threads([&](int t) {
    for (int i = 0; i < rounds; ++i) {
      const std::string name = "T" + std::to_string(t) + "_" + std::to_string(i);
      if (t == 0) {
        // One thread writes in batches while the others write value by value.
        registry::WriteBatch batch;
        failures += put_dword(hkey_current_user, "Shared", name, static_cast<std::uint32_t>(i)) != 0;
        failures += batch.commit() != registry::status::success;
      } else {
        failures += put_dword(hkey_current_user, "Shared", name, static_cast<std::uint32_t>(i)) != 0;
      }
      failures += get_dword(hkey_current_user, "Shared", name) != static_cast<std::uint32_t>(i);
    }
  });
  EXPECT_EQ(failures, 0);
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < rounds; ++i)
      EXPECT_EQ(get_dword(hkey_current_user, "Shared", "T" + std::to_string(t) + "_" + std::to_string(i)),
                static_cast<std::uint32_t>(i));
}

class ClassRegistryThreads : public HiveTest {};

TEST_F(ClassRegistryThreads, ConcurrentCreationLoadsTheModuleOnceAndCountsEveryInstance) {
  auto module = com::Module::load(addin_module_path());
  ASSERT_EQ(module->DllRegisterServer(), 0);
  std::atomic<int> failures{0};
  on_threads([&](int t) {
    for (int i = 0; i < rounds; ++i) {
      failures += com::Module::load(addin_module_path()) != module;
      auto object = com::create_instance(addin::kelvo_menus_progid);
      failures += object == nullptr || object->type_name() != "KelvoMenus";
      const std::string name = "Thread.Object" + std::to_string(t);
      auto cookie = com::register_running_object(name, object);
      failures += com::get_object("", name) != object;
      com::revoke_running_object(cookie);
    }
  });
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(module->DllCanUnloadNow(), 0) << "every instance was released";
}

}  // namespace
}  // namespace kelvo::test
