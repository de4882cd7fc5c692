/*
 * Takes the place of the C allocation functions, passing the work to glibc's own entry points
 * while keeping a running total of the bytes held. A request for more memory goes through admit,
 * which weighs it against the ceiling, and the block obtained is then added to the total. Both
 * adding and freeing use malloc_usable_size, so a block takes off what it put on. The counters are
 * atomics shared by all threads.
 */
#include "scrapers/script/engine/counted_malloc.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<size_t> inUse{0};
std::atomic<size_t> ceiling{SIZE_MAX};
std::atomic<bool> refused{false}, refusedOnce{false};

bool admit(size_t more) {
    const size_t limit = ceiling.load(std::memory_order_relaxed);
    // With a ceiling of 1000 and 900 in use, 100 more is admitted and 101 refused.
    if (limit == SIZE_MAX || inUse.load(std::memory_order_relaxed) + more <= limit) return true;
    refused.store(true, std::memory_order_relaxed);
    refusedOnce.store(true, std::memory_order_relaxed);
    errno = ENOMEM;
    return false;
}

void* counted(void* p) {
    if (p) inUse.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
    return p;
}

void* aligned(size_t alignment, size_t n) {
    if (!admit(n)) return nullptr;
    return counted(__libc_memalign(alignment, n));
}

}  // namespace

namespace countedMalloc {

size_t allocated() { return inUse.load(std::memory_order_relaxed); }
void setCeiling(size_t bytes) { ceiling.store(bytes, std::memory_order_relaxed); }
// Reads and clears in one step, so a refusal on another thread is not lost in between.
bool takeRefused() { return refused.exchange(false, std::memory_order_relaxed); }
bool refusedEver() { return refusedOnce.load(std::memory_order_relaxed); }

}  // namespace countedMalloc

extern "C" {

void* malloc(size_t n) {
    if (!admit(n)) return nullptr;
    return counted(__libc_malloc(n));
}

void free(void* p) {
    if (!p) return;
    // The size must be read while the block still exists.
    inUse.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    __libc_free(p);
}

void* calloc(size_t count, size_t size) {
    size_t n;
    // A wrapped product would look small enough to admit.
    if (__builtin_mul_overflow(count, size, &n)) {
        errno = ENOMEM;
        return nullptr;
    }
    if (!admit(n)) return nullptr;
    return counted(__libc_calloc(count, size));
}

void* realloc(void* p, size_t n) {
    if (!p) return malloc(n);
    if (n == 0) {
        free(p);
        return nullptr;
    }
    const size_t before = malloc_usable_size(p);
    // Only growth is weighed: from 24 usable bytes to 100 asks for 76. On refusal the old block
    // stays valid and counted.
    if (n > before && !admit(n - before)) return nullptr;
    void* q = __libc_realloc(p, n);
    // Unsigned arithmetic: a smaller block takes the difference off.
    if (q) inUse.fetch_add(malloc_usable_size(q) - before, std::memory_order_relaxed);
    return q;
}

void* reallocarray(void* p, size_t count, size_t size) {
    size_t n;
    if (__builtin_mul_overflow(count, size, &n)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, n);
}

void* memalign(size_t alignment, size_t n) { return aligned(alignment, n); }

void* aligned_alloc(size_t alignment, size_t n) { return aligned(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n) {
    // A power of two shares no bit with its predecessor: 16 & 15 is 0, but 24 & 23 is 16.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = aligned(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t n) { return aligned(static_cast<size_t>(sysconf(_SC_PAGESIZE)), n); }

void* pvalloc(size_t n) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192.
    return aligned(page, (n + page - 1) / page * page);
}

}  // extern "C"
