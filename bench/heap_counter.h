// The program's C++ heap in use and its high-water mark, counted by replacing operator new and
// delete, so a benchmark can report the peak memory one call needed.
#pragma once

#include <cstddef>

namespace kelvo::bench {

// Bytes currently allocated through operator new.
std::size_t heap_in_use();
// Sets the high-water mark to what is in use now and returns it.
std::size_t reset_heap_peak();
// The highest heap_in_use() since the last reset.
std::size_t heap_peak();

}  // namespace kelvo::bench
