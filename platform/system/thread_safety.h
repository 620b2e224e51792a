// Locking rules stated in code: which lock guards which data and which functions need it held.
// Clang's -Wthread-safety checks them at compile time; other compilers (GCC, mingw-w64) see
// empty macros and plain standard mutexes.
//
//   Mutex mutex_;
//   int count_ KELVO_GUARDED_BY(mutex_);          // read or written only with mutex_ held
//   void bump() KELVO_REQUIRES(mutex_);           // the caller holds mutex_
//   void refresh() KELVO_EXCLUDES(mutex_);        // the caller must not hold it (it takes it)
//   { MutexLock lock(mutex_); ++count_; }         // held for the scope
#pragma once

#include <condition_variable>
#include <mutex>
#include <type_traits>

#if defined(__clang__)
#define KELVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KELVO_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks (or other capabilities) the analysis follows.
#define KELVO_CAPABILITY(name) KELVO_THREAD_ANNOTATION(capability(name))
// An object that holds a capability from its construction to its destruction.
#define KELVO_SCOPED_CAPABILITY KELVO_THREAD_ANNOTATION(scoped_lockable)
// Data read or written only while the capability is held.
#define KELVO_GUARDED_BY(x) KELVO_THREAD_ANNOTATION(guarded_by(x))
// Data a pointer leads to, read or written only while the capability is held.
#define KELVO_PT_GUARDED_BY(x) KELVO_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller holds these capabilities.
#define KELVO_REQUIRES(...) KELVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller does not hold these capabilities (the function takes them itself).
#define KELVO_EXCLUDES(...) KELVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes / lets go of the capabilities (the object itself when none is named).
#define KELVO_ACQUIRE(...) KELVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KELVO_RELEASE(...) KELVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KELVO_TRY_ACQUIRE(...) KELVO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function returns a reference to the named capability.
#define KELVO_RETURN_CAPABILITY(x) KELVO_THREAD_ANNOTATION(lock_returned(x))
// The function checks at run time that the capability is held; after it, the analysis counts it held.
#define KELVO_ASSERT_CAPABILITY(x) KELVO_THREAD_ANNOTATION(assert_capability(x))
// Lock order: this capability is taken before / after the named ones.
#define KELVO_ACQUIRED_BEFORE(...) KELVO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define KELVO_ACQUIRED_AFTER(...) KELVO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// A function whose locking the analysis cannot follow (a lock that outlives the function);
// say why wherever it is used.
#define KELVO_NO_THREAD_SAFETY_ANALYSIS KELVO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace kelvo::system {

template <class Native>
class BasicMutexLock;

// A standard mutex as a capability the analysis knows: Mutex (std::mutex) and RecursiveMutex
// (std::recursive_mutex). The analysis treats a recursive one as not re-entrant: within one
// function it is taken once; taking it again in a callee is what makes it recursive.
template <class Native>
class KELVO_CAPABILITY("mutex") BasicMutex {
 public:
  BasicMutex() = default;
  BasicMutex(const BasicMutex&) = delete;
  BasicMutex& operator=(const BasicMutex&) = delete;

  void lock() KELVO_ACQUIRE() { mutex_.lock(); }
  void unlock() KELVO_RELEASE() { mutex_.unlock(); }
  bool try_lock() KELVO_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class BasicMutexLock<Native>;
  Native mutex_;
};

// Holds a mutex for its scope; wait() lets a Mutex go while blocked on a condition variable.
template <class Native>
class KELVO_SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(BasicMutex<Native>& mutex) KELVO_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~BasicMutexLock() KELVO_RELEASE() {}
  BasicMutexLock(const BasicMutexLock&) = delete;
  BasicMutexLock& operator=(const BasicMutexLock&) = delete;

  // Blocks until notified (or woken spuriously) with the mutex let go, and holds it again on
  // return: callers test their condition in a loop around it.
  void wait(std::condition_variable& condition)
    requires std::is_same_v<Native, std::mutex>
  {
    condition.wait(lock_);
  }

 private:
  std::unique_lock<Native> lock_;
};

// A capability that is a thread's role rather than a lock: the state only that thread touches
// is guarded by it and the functions that run there require it. Nothing takes it; each way onto
// that thread (a handler its event loop runs, the call that starts the loop) states that it holds
// it through an assertion of the owner's that checks, at run time, that it is on that thread.
// The analysis then refuses a guarded member touched from anywhere else, another thread's
// callback included.
class KELVO_CAPABILITY("role") ThreadRole {
 public:
  ThreadRole() = default;
  ThreadRole(const ThreadRole&) = delete;
  ThreadRole& operator=(const ThreadRole&) = delete;
};

using Mutex = BasicMutex<std::mutex>;
using RecursiveMutex = BasicMutex<std::recursive_mutex>;
using MutexLock = BasicMutexLock<std::mutex>;
using RecursiveMutexLock = BasicMutexLock<std::recursive_mutex>;

}  // namespace kelvo::system
