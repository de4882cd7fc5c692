/*
 * Holds the blocking counters the downloads share and fills in the per-chapter record before they
 * start. Slots limits concurrent attempts, while WaitCounter lets a caller sleep until the count
 * is back at zero.
 */
#include "scrapers/run/run.h"

namespace scrapers {

void Slots::reset(int64_t capacity) {
    std::lock_guard lock(mu);
    free = capacity;
}

void Slots::take() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return free > 0; });
    --free;
}

void Slots::giveBack() {
    {
        std::lock_guard lock(mu);
        ++free;
    }
    // One slot came free, so one waiter is enough to wake.
    cv.notify_one();
}

// Must come before the matching done() and wait(): a wait on a count of zero returns at once.
void WaitCounter::add(int64_t n) {
    std::lock_guard lock(mu);
    count += n;
}

void WaitCounter::done() {
    bool zero;
    {
        std::lock_guard lock(mu);
        zero = --count == 0;
    }
    if (zero) cv.notify_all();
}

void WaitCounter::wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return count == 0; });
}

void prepareChapters(Run& run, ChunkStore& store, std::vector<std::string> urls, const std::string& answer) {
    run.max.reset(run.threads);
    run.store = &store;
    run.tmp = store.path();
    (void)store.dir();
    const size_t count = urls.size();
    run.bar = utils::NewBar(static_cast<int32_t>(count), 50);
    run.urls = std::move(urls);
    run.written.assign(count, 0);
    run.outcomes.assign(count, 0);
    run.taken.assign(count, 0);
    // Compares against run.urls, so the list has to be moved in first.
    ChunkStore::Reused reused = store.reuse(run.urls, answer, run.recheck);
    run.titleBytes = std::move(reused.titleBytes);
    run.fallback = std::move(reused.recheck);
    for (size_t i = 0; i < count; ++i) {
        if (run.titleBytes[i] < 0) continue;
        ++run.complete;
        // Counted as complete but not taken: with 10 chapters complete and 2 to recheck,
        // `complete` is 10 and 8 are taken.
        if (run.fallback[i]) continue;
        run.taken[i] = run.written[i] = 1;
        run.outcomes[i] = HasBody;
    }
}

}  // namespace scrapers
