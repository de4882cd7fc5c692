/*
 * Defines the run's shared globals and two mutex-guarded counters: Slots makes take wait until a
 * slot is free, WaitCounter wakes its waiters when count reaches zero.
 */
#include "scrapers/run/run_state.h"

namespace scrapers {

std::string tmp;
Slots max;
WaitCounter wg;
std::unique_ptr<utils::Bar> bar;
std::string basic;

void Slots::reset(int64_t capacity) {
    std::lock_guard lock(mu);
    free = capacity;
}

void Slots::take() {
    std::unique_lock lock(mu);
    // Checked again after each wake, so a take never brings free below zero.
    cv.wait(lock, [this] { return free > 0; });
    --free;
}

void Slots::giveBack() {
    {
        std::lock_guard lock(mu);
        ++free;
    }
    cv.notify_one();
}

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

void finishChapter() {
    wg.done();
    max.giveBack();
    bar->AddAndShow(1);
}

}  // namespace scrapers
