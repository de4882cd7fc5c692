// Politeness towards a site: a pause between request starts, and waiting out a host that answered 429 or 503.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>

namespace scrapers {

// The longest pause either key accepts, and the longest a Retry-After is obeyed.
inline constexpr std::chrono::milliseconds maxPause = std::chrono::minutes(10);

struct DelayRange {
    std::chrono::milliseconds low{0};
    std::chrono::milliseconds high{0};  // >= low
    friend bool operator==(const DelayRange&, const DelayRange&) = default;
};

// "500ms", "1s", "1.5s", or a range "300ms-1500ms" (spaces allowed around the
// dash; a single value is a range of one). A number needs its unit, ms or s;
// a fraction of a millisecond is rounded to the nearest. Nullopt, and the
// reason in *error when error is not null, for an empty text, a negative
// value, another unit, a range whose low end is above its high end, or more
// than maxPause.
std::optional<DelayRange> parseDelay(std::string_view text, std::string* error = nullptr);

// site.timeout: one length, written as a pause is ("60s", "1500ms"), above zero and at most maxPause.
std::optional<std::chrono::milliseconds> parseTimeout(std::string_view text, std::string* error = nullptr);

// Spaces the starts of requests made by all worker threads together: each
// start comes at least a fresh random pause (uniform over the range) after
// the previous one. The first request does not wait, nor one made after a
// lull longer than the pause.
class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit Pacer(DelayRange range);
    Pacer(DelayRange range, std::uint64_t seed);  // the same pauses on every run, for tests

    // Blocks until this caller's turn and returns the time it was given: the
    // call returns no earlier than that, and the times given to successive
    // callers are spaced by at least range.low. Only taking the turn is
    // serialised; the waits themselves overlap.
    Clock::time_point waitTurn();

private:
    std::mutex mu_;
    DelayRange range_;
    std::mt19937_64 random_;
    std::optional<Clock::time_point> next_;  // earliest start of the next turn
};

// The wait a Retry-After value asks for, counted from now: delta-seconds or
// an HTTP date (IMF-fixdate, RFC 850 or asctime), which is waited out to the
// second after it. A date in the past gives zero, more than maxPause gives
// maxPause. Nullopt when the value is neither.
std::optional<std::chrono::seconds> parseRetryAfter(
    std::string_view value, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

struct BackoffTimes {
    std::chrono::milliseconds first = std::chrono::seconds(5);  // after one throttled answer
    std::chrono::milliseconds longest = std::chrono::minutes(5);
};

// The waits of the hosts that answered 429 or 503, shared by all worker
// threads. Hosts are compared as given: pass the lower-case host name.
class Backoff {
public:
    using Clock = std::chrono::steady_clock;

    Backoff() = default;
    explicit Backoff(BackoffTimes times) : times_(times) {}

    // A 429 or 503 answer from host, at now: announces a wait for the host
    // and returns how long from now it holds the host. The wait is retryAfter
    // when the answer carried one above zero (at most maxPause), else times.first doubled
    // for each throttled answer from the host since its last success, at most
    // times.longest. An answer that comes while the host's wait still runs
    // was asked for before the wait began: it does not double the next wait,
    // and only a longer Retry-After lengthens this one. A wait is never
    // shortened.
    // `why` names the cause for the long-wait notice ("HTTP 429", a throttle page).
    std::chrono::milliseconds onThrottled(const std::string& host,
                                          std::optional<std::chrono::milliseconds> retryAfter = std::nullopt,
                                          Clock::time_point now = Clock::now(), std::string_view why = {});

    // Waits from this long on are announced: a screen silent for minutes looks like a hang.
    static constexpr std::chrono::seconds longWait{10};
    // Called once per wait of at least longWait, when it is announced (not for each answer that comes
    // while it runs), outside the lock; the run prints it.
    std::function<void(const std::string& host, std::string_view why, std::chrono::milliseconds length)> onLongWait;

    // An answer that was not throttled: the next throttle starts the doubling
    // again. A wait already announced still runs.
    void onSuccess(const std::string& host);

    // Blocks while a wait announced for host runs, including one announced
    // or lengthened while blocked.
    void waitForHost(const std::string& host);

    // When the host's current wait ends; the clock's epoch when it never had one.
    Clock::time_point readyAt(const std::string& host);

private:
    struct HostState {
        int throttled = 0;  // counted answers since the last success
        Clock::time_point until{};
        bool announced = false;  // the current wait was announced through onLongWait
    };

    BackoffTimes times_;
    std::mutex mu_;
    std::unordered_map<std::string, HostState> hosts_;
};

}  // namespace scrapers
