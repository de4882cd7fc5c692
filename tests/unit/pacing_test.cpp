#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "scrapers/net/pacing.h"

namespace {

using namespace std::chrono;
using scrapers::Backoff;
using scrapers::DelayRange;

TEST(Pacing, ParseDelay) {
    const struct {
        const char* text;
        std::optional<DelayRange> want;
        const char* error;  // when want is nullopt
    } cases[] = {
        {"500ms", DelayRange{500ms, 500ms}, ""},
        {"1s", DelayRange{1s, 1s}, ""},
        {"1.5s", DelayRange{1500ms, 1500ms}, ""},
        {"0.0004s", DelayRange{0ms, 0ms}, ""},
        {".25s", DelayRange{250ms, 250ms}, ""},
        {"0ms", DelayRange{0ms, 0ms}, ""},
        {" 2 S ", DelayRange{2s, 2s}, ""},
        {"300ms-1500ms", DelayRange{300ms, 1500ms}, ""},
        {"1s - 2.5s", DelayRange{1s, 2500ms}, ""},
        {"800ms-1s", DelayRange{800ms, 1s}, ""},
        {"1s-1s", DelayRange{1s, 1s}, ""},
        {"600s", DelayRange{10min, 10min}, ""},
        {"", std::nullopt, "a pause is missing: write one such as 500ms, 1.5s or 300ms-1500ms"},
        {"  ", std::nullopt, "a pause is missing: write one such as 500ms, 1.5s or 300ms-1500ms"},
        {"-500ms", std::nullopt, "\"-500ms\" is negative"},
        {"1s--2s", std::nullopt, "\"-2s\" is negative"},
        {"500", std::nullopt, "\"500\" has no unit: write ms or s"},
        {"2m", std::nullopt, "\"2m\" has the unit \"m\": write ms or s"},
        {"1h", std::nullopt, "\"1h\" has the unit \"h\": write ms or s"},
        {"fast", std::nullopt, "\"fast\" is not a number followed by ms or s"},
        {"1,5s", std::nullopt, "\"1,5s\" has the unit \",5s\": write ms or s"},
        {"2s-1s", std::nullopt, "the range \"2s-1s\" runs backwards: its low end is above its high end"},
        {"1s-", std::nullopt, "\"1s-\" lacks the high end of its range"},
        {"-", std::nullopt, "\"-\" is negative"},
        {"600.001s", std::nullopt, "\"600.001s\" is above the 10 minutes allowed"},
        {"1ms-11000000ms", std::nullopt, "\"11000000ms\" is above the 10 minutes allowed"},
        {"99999999999999999999s", std::nullopt, "\"99999999999999999999s\" is above the 10 minutes allowed"},
        {"0000000000000001ms", DelayRange{1ms, 1ms}, ""},
        {"000000000000000000.5s", DelayRange{500ms, 500ms}, ""},
        {"0ms", DelayRange{0ms, 0ms}, ""},
    };
    for (const auto& c : cases) {
        // Fresh for each text, so a message left by one case cannot pass for the next one's;
        // successful cases expect it to stay empty.
        std::string error;
        std::optional<DelayRange> got = scrapers::parseDelay(c.text, &error);
        EXPECT_EQ(got, c.want) << '"' << c.text << '"';
        EXPECT_EQ(error, c.error) << '"' << c.text << '"';
    }
    EXPECT_FALSE(scrapers::parseDelay("-1s"));  // error may be null
}

TEST(Pacing, ParseRetryAfter) {
    const system_clock::time_point now = sys_days{year{2015} / 10 / 21} + 7h + 28min;  // 07:28:00 GMT
    const struct {
        const char* value;
        std::optional<seconds> want;
    } cases[] = {
        {"0", 0s},
        {"120", 120s},
        {" 30 ", 30s},
        {"600", 600s},
        {"601", 600s},
        {"99999999999999999999999", 600s},
        {"-5", 0s},
        {"Wed, 21 Oct 2015 07:30:00 GMT", 120s},         // IMF-fixdate
        {"Wednesday, 21-Oct-15 07:29:30 GMT", 90s},      // RFC 850
        {"Wed Oct 21 07:28:45 2015", 45s},               // asctime
        {"Wed Oct  1 07:28:45 2025", 600s},              // asctime, one-digit day; far ahead
        {"Wed, 21 Oct 2015 07:28:00 GMT", 0s},
        {"Tue, 20 Oct 2015 07:28:00 GMT", 0s},           // past
        {"Sun, 06 Nov 1994 08:49:37 GMT", 0s},
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"1.5", std::nullopt},
        {"120s", std::nullopt},
        {"Wed, 32 Oct 2015 07:30:00 GMT", std::nullopt},
        // Past the year 2262 the clock's own unit overflows; still only "later than the cap".
        {"Sun, 06 Nov 2401 08:49:37 GMT", 600s},
        {"Wed, 01 Jan 3000 00:00:00 GMT", 600s},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 600s},
    };
    for (const auto& c : cases) EXPECT_EQ(scrapers::parseRetryAfter(c.value, now), c.want) << '"' << c.value << '"';
    // Part of a second gone: the retry still comes after the date, not before it.
    EXPECT_EQ(scrapers::parseRetryAfter("Wed, 21 Oct 2015 07:30:00 GMT", now + 300ms), 120s);
}

TEST(Backoff, Waits) {
    using Step = std::pair<char, milliseconds>;  // 't' throttled without Retry-After, 'r' with it, 's' success
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<milliseconds> want;  // one for each throttle
    } cases[] = {
        {"doubling up to the longest", {{'t', 0ms}, {'t', 0ms}, {'t', 0ms}, {'t', 0ms}, {'t', 0ms}, {'t', 0ms}, {'t', 0ms}, {'t', 0ms}},
         {5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s}},
        {"a success starts again", {{'t', 0ms}, {'t', 0ms}, {'t', 0ms}, {'s', 0ms}, {'t', 0ms}, {'t', 0ms}},
         {5s, 10s, 20s, 5s, 10s}},
        {"Retry-After as given", {{'r', 30s}, {'r', 2s}}, {30s, 2s}},
        // Zero (or a date the server's clock has already passed) asks for no wait at all: the usual one holds.
        {"Retry-After of no time", {{'r', 0ms}, {'r', 0ms}, {'t', 0ms}}, {5s, 10s, 20s}},
        {"Retry-After capped", {{'r', 1h}}, {10min}},
        {"Retry-After counts towards the doubling", {{'r', 1s}, {'t', 0ms}}, {1s, 10s}},
    };
    for (const auto& c : cases) {
        Backoff b;
        // Each answer comes after the previous wait ended.
        Backoff::Clock::time_point now{hours(1)};
        std::vector<milliseconds> got;
        for (auto [kind, retryAfter] : c.steps) {
            if (kind == 's') {
                b.onSuccess("h.example");
                continue;
            }
            std::optional<milliseconds> ra = kind == 'r' ? std::optional(retryAfter) : std::nullopt;
            got.push_back(b.onThrottled("h.example", ra, now));
            EXPECT_EQ(b.readyAt("h.example"), now + got.back()) << c.name;
            now += got.back() + 1ms;
        }
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// The first throttle sets the end at t + 5s, and later answers get what is left until then: 4 s at
// t + 1s, 3 s at t + 2s.
TEST(Backoff, AnswersDuringAWait) {
    Backoff b;
    const Backoff::Clock::time_point t{hours(1)};
    EXPECT_EQ(b.onThrottled("h.example", std::nullopt, t), 5s);
    // Requests sent before the wait began: same wait, no doubling.
    EXPECT_EQ(b.onThrottled("h.example", std::nullopt, t + 1s), 4s);
    EXPECT_EQ(b.onThrottled("h.example", std::nullopt, t + 2s), 3s);
    // A shorter Retry-After leaves it; a longer one lengthens it.
    EXPECT_EQ(b.onThrottled("h.example", 1s, t + 2s), 3s);
    // Seven seconds from t + 2s end at t + 9s, after the t + 5s in force, so the end moves. The 1
    // s before it would have ended at t + 3s and changed nothing.
    EXPECT_EQ(b.onThrottled("h.example", 7s, t + 2s), 7s);
    EXPECT_EQ(b.readyAt("h.example"), t + 9s);
    // After the wait, the next throttle is the second one counted.
    EXPECT_EQ(b.onThrottled("h.example", std::nullopt, t + 9s), 10s);
    // Other hosts are not held.
    EXPECT_EQ(b.readyAt("other.example"), Backoff::Clock::time_point{});
    // 5 s and not 20 s: the count is kept by host, and the two throttles counted for h.example do
    // not weigh on this one.
    EXPECT_EQ(b.onThrottled("other.example", std::nullopt, t + 9s), 5s);
}

// A wait of ten seconds or more is announced once, when it begins, with what caused it.
TEST(Backoff, LongWaitsAreAnnounced) {
    Backoff b;
    std::vector<std::pair<std::string, milliseconds>> said;
    // A string_view owns no text, so the reason is copied into the kept string. One comparison at
    // the end then checks what was said, how often and in which order.
    b.onLongWait = [&](const std::string& host, std::string_view why, milliseconds length) {
        said.push_back({host + " " + std::string(why), length});
    };
    const Backoff::Clock::time_point t{hours(1)};
    b.onThrottled("h.example", std::nullopt, t, "HTTP 429");  // 5 s: not announced
    // The first wait ends exactly at t + 5s, so this is the second throttle counted.
    b.onThrottled("h.example", std::nullopt, t + 5s, "HTTP 503");  // 10 s
    // One minute from t + 6s ends at t + 66s, which puts the call at t + 2min after it.
    // Lengthening is not counted, so that call is the third throttle: 5, 10, then 20 s.
    b.onThrottled("h.example", 1min, t + 6s, "HTTP 503");           // the same wait, lengthened
    b.onThrottled("h.example", std::nullopt, t + 2min, "限流页面");   // a new one
    EXPECT_EQ(said, (std::vector<std::pair<std::string, milliseconds>>{{"h.example HTTP 503", 10s},
                                                                     {"h.example 限流页面", 20s}}));
}

// first replaces the 5 s start and longest the 300 s ceiling: 2, 4, then 8 held at 7, and 7 again.
TEST(Backoff, ConfiguredTimes) {
    Backoff b({.first = 2s, .longest = 7s});
    Backoff::Clock::time_point now{hours(1)};
    std::vector<milliseconds> got;
    for (int i = 0; i < 4; ++i) {
        got.push_back(b.onThrottled("h", std::nullopt, now));
        // Lands exactly on the end of the wait, which already counts as over.
        now += got.back();
    }
    EXPECT_EQ(got, (std::vector<milliseconds>{2s, 4s, 7s, 7s}));
}

}  // namespace
