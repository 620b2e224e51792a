// Replacement operator new and delete that count the bytes in use and their high-water mark.
#include "bench/heap_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace kelvo::bench {
namespace {

// Every block carries its size in front; the header keeps the default 16-byte alignment.
constexpr std::size_t header = 16;
// The size must fit in the header, and the header must be a multiple of the strictest default
// alignment, or the address handed out would lose the alignment malloc gave.
static_assert(header >= sizeof(std::size_t) && header % alignof(std::max_align_t) == 0);

// Counts the bytes asked for, without the headers.
std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> peak{0};

// On failure it returns null and leaves both counters alone. A request for 0 bytes still gets a
// block of its own, holding just the header.
void* allocate(std::size_t size) noexcept {
  auto* block = static_cast<char*>(std::malloc(size + header));
  if (!block) return nullptr;
  *reinterpret_cast<std::size_t*>(block) = size;
  // fetch_add returns the old value, so the size is added again: 1000 in use plus a request for
  // 200 gives 1200.
  const std::size_t now = in_use.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this total is stored or another thread
  // has stored one at least as high.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return block + header;
}

void release(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - header;
  // The size must be read before the block is freed.
  in_use.fetch_sub(*reinterpret_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}

void* allocate_or_throw(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}

}  // namespace

std::size_t heap_in_use() { return in_use.load(std::memory_order_relaxed); }

// The return value is the baseline for a measurement: with 5 MB in use now and a later peak of 8
// MB, the work needed 3 MB.
std::size_t reset_heap_peak() {
  const std::size_t now = heap_in_use();
  peak.store(now, std::memory_order_relaxed);
  return now;
}

std::size_t heap_peak() { return peak.load(std::memory_order_relaxed); }

}  // namespace kelvo::bench

// Over-aligned allocations keep the library's own operators; nothing here asks for them.
void* operator new(std::size_t size) { return kelvo::bench::allocate_or_throw(size); }
// All these forms must be replaced together, since release() expects the header that allocate()
// puts in front.
void* operator new[](std::size_t size) { return kelvo::bench::allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return kelvo::bench::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return kelvo::bench::allocate(size); }
void operator delete(void* p) noexcept { kelvo::bench::release(p); }
void operator delete[](void* p) noexcept { kelvo::bench::release(p); }
// The size passed in is ignored because the header already holds it.
void operator delete(void* p, std::size_t) noexcept { kelvo::bench::release(p); }
void operator delete[](void* p, std::size_t) noexcept { kelvo::bench::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { kelvo::bench::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { kelvo::bench::release(p); }
