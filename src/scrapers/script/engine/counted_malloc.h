// The helper's C allocator: glibc's, counting what it has handed out, and refusing what would pass a
// ceiling. Every library of the process allocates through it (the engine, ICU, the C++ library).
#pragma once

#include <cstddef>

namespace countedMalloc {

size_t allocated();
// SIZE_MAX: no ceiling.
void setCeiling(size_t bytes);
// Whether anything was refused since the last call.
bool takeRefused();
// Whether anything was ever refused.
bool refusedEver();

}  // namespace countedMalloc
