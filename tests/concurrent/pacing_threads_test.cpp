// The pacer and the per-host backoff with many workers at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "scrapers/net/pacing.h"

namespace {

using namespace std::chrono;
using scrapers::Backoff;
using scrapers::Pacer;
using Clock = steady_clock;

TEST(PacingThreads, TurnsAcrossThreads) {
    constexpr milliseconds low = 5ms, high = 10ms;
    constexpr int threads = 8, rounds = 4;
    Pacer pacer({low, high});
    struct Turn {
        Clock::time_point given, returned;
    };
    std::mutex mu;
    std::vector<Turn> turns;
    const Clock::time_point begin = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                Clock::time_point given = pacer.waitTurn();
                Clock::time_point returned = Clock::now();
                std::lock_guard lock(mu);
                turns.push_back({given, returned});
            }
        });
    }
    for (std::thread& w : workers) w.join();

    ASSERT_EQ(turns.size(), std::size_t{threads * rounds});
    std::vector<Clock::time_point> given, returned;
    for (const Turn& t : turns) {
        EXPECT_GE(t.returned, t.given);  // no caller goes before its turn
        given.push_back(t.given);
        returned.push_back(t.returned);
    }
    std::sort(given.begin(), given.end());
    std::sort(returned.begin(), returned.end());
    EXPECT_GE(given.front(), begin);
    for (std::size_t i = 1; i < given.size(); ++i) EXPECT_GE(given[i] - given[i - 1], low) << "turn " << i;
    // What a caller can see of it: the k-th request starts no earlier than
    // k pauses after the first turn. (A gap between two observed starts can
    // be shorter: a thread may be descheduled between its turn and its clock
    // reading.)
    for (std::size_t k = 0; k < returned.size(); ++k)
        EXPECT_GE(returned[k] - given.front(), low * static_cast<int>(k)) << "start " << k;
}

TEST(PacingThreads, FirstTurnDoesNotWait) {
    Pacer pacer({10min, 10min});
    const Clock::time_point before = Clock::now();
    Clock::time_point given = pacer.waitTurn();
    // Half the pause as margin: only a real wait of ten minutes gets there.
    EXPECT_LT(Clock::now() - before, 5min);
    EXPECT_GE(given, before);
}

TEST(PacingThreads, BackoffNoRequestInsideAnAnnouncedWait) {
    Backoff backoff({.first = 30ms, .longest = 1s});
    constexpr int threads = 8;
    std::atomic<bool> announced{false};
    Clock::time_point announcedAt, until;
    std::mutex mu;
    std::vector<Clock::time_point> starts;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            if (t == 0) {
                announcedAt = Clock::now();
                backoff.onThrottled("h.example");
                until = backoff.readyAt("h.example");
                announced = true;
            }
            while (!announced) std::this_thread::yield();
            backoff.waitForHost("h.example");
            Clock::time_point start = Clock::now();
            backoff.waitForHost("other.example");  // never held
            std::lock_guard lock(mu);
            starts.push_back(start);
        });
    }
    for (std::thread& w : workers) w.join();
    ASSERT_EQ(starts.size(), std::size_t{threads});
    EXPECT_GE(until - announcedAt, 30ms);
    for (Clock::time_point s : starts) EXPECT_GE(s, until);
}

TEST(PacingThreads, BackoffWaitLengthenedWhileBlocked) {
    // Waits long enough that the second throttle always lands inside the first, even on a slow build.
    Backoff backoff({.first = 1s, .longest = 5s});
    backoff.onThrottled("h.example");
    std::atomic<bool> blocked{false};
    Clock::time_point start;
    std::thread worker([&] {
        blocked = true;
        backoff.waitForHost("h.example");
        start = Clock::now();
    });
    while (!blocked) std::this_thread::yield();
    // A Retry-After that lands while the worker waits (or just before it
    // starts to): it must sit out the longer wait.
    backoff.onThrottled("h.example", 1500ms);
    Clock::time_point until = backoff.readyAt("h.example");
    worker.join();
    EXPECT_GE(start, until);
}

}  // namespace
