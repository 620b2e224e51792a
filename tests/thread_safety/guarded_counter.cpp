// Compiled twice by scripts/thread-safety.sh: with KELVO_TAKE_LOCK it must compile cleanly, and
// without it Clang must refuse the read of a guarded member made without its lock. So the check
// cannot pass because the annotations stopped reaching the compiler.
#include "platform/system/thread_safety.h"

namespace {

class Counter {
 public:
  int read() KELVO_EXCLUDES(mutex_) {
#ifdef KELVO_TAKE_LOCK
    kelvo::system::MutexLock lock(mutex_);
#endif
    return count_;
  }

 private:
  kelvo::system::Mutex mutex_;
  int count_ KELVO_GUARDED_BY(mutex_) = 0;
};

}  // namespace

int main() { return Counter().read(); }
