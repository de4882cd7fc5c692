/*
 * Runs tasks on a fixed set of threads, started in the order submitted: submit appends under mu
 * and wakes one loop, and the destructor sets closed, then joins.
 */
#include "scrapers/run/pool.h"

#include <system_error>

namespace scrapers {

Pool::Pool(size_t n) {
    for (size_t i = 0; i < n; ++i) {
        try {
            threads.emplace_back([this] { loop(); });
        } catch (const std::system_error&) {
            if (threads.empty()) throw;
            break;
        }
    }
}

Pool::~Pool() {
    {
        std::lock_guard lock(mu);
        closed = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
}

void Pool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mu);
        tasks.push_back(std::move(task));
    }
    cv.notify_one();
}

void Pool::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mu);
            cv.wait(lock, [this] { return closed || !tasks.empty(); });
            // Empty here means closed, so tasks still queued at closing run first.
            if (tasks.empty()) return;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        // Run outside the lock, so other threads can take tasks meanwhile.
        task();
    }
}

}  // namespace scrapers
