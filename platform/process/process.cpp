// Program start: checks the request, starts through the system, tells the observer.
#include "platform/process/process.h"

#include "platform/automation/hresult.h"
#include "platform/process/spawn.h"
#include "platform/system/thread_safety.h"

namespace kelvo::process {

namespace {
// Passes a start request to spawn_detached and hands the resulting record to one process-wide
// observer, which set_start_observer replaces. A failed start throws before the observer is
// reached.
system::Mutex g_observer_mutex;
std::function<void(const StartRecord&)> g_observer KELVO_GUARDED_BY(g_observer_mutex);
}  // namespace

StartRecord start_program(const std::string& program, const std::vector<std::string>& arguments,
                          int window_style) {
  StartRecord record{program, arguments, window_style, 0};
  record.process_id = spawn_detached(program, arguments, window_style);
  std::function<void(const StartRecord&)> observer;
  {
    // Copied under the lock but called after it is released, so the observer may itself start a
    // program or replace the observer.
    system::MutexLock guard(g_observer_mutex);
    observer = g_observer;
  }
  if (observer) observer(record);
  return record;
}

void set_start_observer(std::function<void(const StartRecord&)> observer) {
  system::MutexLock guard(g_observer_mutex);
  g_observer = std::move(observer);
}

}  // namespace kelvo::process
