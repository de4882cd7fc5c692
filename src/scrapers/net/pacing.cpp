#include "scrapers/net/pacing.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "utils/utf8.h"

namespace scrapers {

namespace {

using std::chrono::milliseconds;

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool fail(std::string* error, std::string reason) {
    if (error) *error = std::move(reason);
    return false;
}

std::string quoted(std::string_view s) { return "\"" + utils::excerpt(s) + "\""; }

// One duration: digits, an optional fraction, then ms or s.
bool parseDuration(std::string_view text, milliseconds& out, std::string* error) {
    std::string_view s = trimSpaces(text);
    if (s.empty()) return fail(error, "a pause is missing: write one such as 500ms, 1.5s or 300ms-1500ms");
    if (s.front() == '-') return fail(error, quoted(s) + " is negative");
    std::size_t i = 0;
    long long whole = 0;
    int wholeDigits = 0;
    int leadingZeros = 0;
    while (i < s.size() && utils::isDigit(s[i])) {
        // Leading zeros add nothing; more digits after them can only make a value past the limit, so
        // stop counting before overflow.
        if (wholeDigits == 0 && s[i] == '0') ++leadingZeros;
        else if (wholeDigits++ < 12) whole = whole * 10 + (s[i] - '0');
        ++i;
    }
    if (leadingZeros > 0 && wholeDigits == 0) wholeDigits = 1;
    double fraction = 0, scale = 1;
    int fractionDigits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && utils::isDigit(s[i])) {
            if (fractionDigits < 9) fraction = fraction * 10 + (s[i] - '0'), scale *= 10;
            ++fractionDigits, ++i;
        }
    }
    if (wholeDigits == 0 && fractionDigits == 0) return fail(error, quoted(s) + " is not a number followed by ms or s");
    std::string_view unit = trimSpaces(s.substr(i));
    double perUnit;
    if (utils::equalsIgnoringASCIICase(unit, "ms")) {
        perUnit = 1;
    } else if (utils::equalsIgnoringASCIICase(unit, "s")) {
        perUnit = 1000;
    } else if (unit.empty()) {
        return fail(error, quoted(s) + " has no unit: write ms or s");
    } else {
        return fail(error, quoted(s) + " has the unit " + quoted(unit) + ": write ms or s");
    }
    double ms = (static_cast<double>(whole) + fraction / scale) * perUnit;
    if (wholeDigits > 12 || ms > static_cast<double>(maxPause.count()))
        return fail(error, quoted(s) + " is above the 10 minutes allowed");
    out = milliseconds(std::llround(ms));
    return true;
}

}  // namespace

std::optional<DelayRange> parseDelay(std::string_view text, std::string* error) {
    std::string_view s = trimSpaces(text);
    // The dash of a range; one in front is a minus sign.
    std::size_t dash = s.find('-', 1);
    DelayRange r;
    if (dash == std::string_view::npos || s.empty()) {
        if (!parseDuration(s, r.low, error)) return std::nullopt;
        r.high = r.low;
        return r;
    }
    std::string_view lowText = s.substr(0, dash), highText = s.substr(dash + 1);
    if (trimSpaces(highText).empty()) {
        fail(error, quoted(s) + " lacks the high end of its range");
        return std::nullopt;
    }
    if (!parseDuration(lowText, r.low, error) || !parseDuration(highText, r.high, error)) return std::nullopt;
    if (r.low > r.high) {
        fail(error, "the range " + quoted(s) + " runs backwards: its low end is above its high end");
        return std::nullopt;
    }
    return r;
}

std::optional<std::chrono::milliseconds> parseTimeout(std::string_view text, std::string* error) {
    std::optional<DelayRange> limit = parseDelay(text, error);
    if (!limit) return std::nullopt;
    if (limit->low != limit->high || limit->low.count() == 0) {
        fail(error, "应为一个大于 0 的时长，如 60s");
        return std::nullopt;
    }
    return limit->low;
}

Pacer::Pacer(DelayRange range) : range_(range) {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    random_.seed(seed);
}

Pacer::Pacer(DelayRange range, std::uint64_t seed) : range_(range), random_(seed) {}

Pacer::Clock::time_point Pacer::waitTurn() {
    Clock::time_point start;
    {
        std::lock_guard lock(mu_);
        Clock::time_point now = Clock::now();
        start = next_ ? std::max(now, *next_) : now;
        std::uniform_int_distribution<std::int64_t> pause(
            std::chrono::microseconds(range_.low).count(), std::chrono::microseconds(range_.high).count());
        next_ = start + std::chrono::microseconds(pause(random_));
    }
    // The next caller's turn is already reserved after this one: sleeping
    // outside the lock lets the callers behind wait at the same time.
    std::this_thread::sleep_until(start);
    return start;
}

std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now) {
    using std::chrono::seconds;
    const seconds cap = std::chrono::duration_cast<seconds>(maxPause);
    std::string_view v = trimSpaces(value);
    if (v.empty()) return std::nullopt;
    // A negative count is no delta-seconds, but what it means is plain.
    bool negative = v.front() == '-';
    std::string_view digits = negative ? v.substr(1) : v;
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), utils::isDigit)) {
        if (negative) return seconds(0);
        long long n = 0;
        for (char c : digits) n = std::min<long long>(cap.count(), n * 10 + (c - '0'));
        return seconds(n);
    }
    // libcurl reads the three date formats HTTP allows, whatever the locale.
    time_t date = curl_getdate(std::string(v).c_str(), nullptr);
    if (date == -1) return std::nullopt;
    // In whole seconds: the clock's own unit overflows for dates past 2262, and a date in the year
    // 9999 is still only "later than the cap". Counted from the start of the current second, so that the
    // wait ends after the date, never up to a second before it.
    const auto nowSeconds = std::chrono::floor<seconds>(now.time_since_epoch()).count();
    if (date <= nowSeconds) return seconds(0);
    return seconds(std::min<long long>(static_cast<long long>(date) - nowSeconds, cap.count()));
}

std::chrono::milliseconds Backoff::onThrottled(const std::string& host, std::optional<milliseconds> retryAfter,
                                               Clock::time_point now, std::string_view why) {
    milliseconds left;
    bool announce = false;
    {
        std::lock_guard lock(mu_);
        HostState& h = hosts_[host];
        const bool running = now < h.until;
        milliseconds wait;
        // A Retry-After of no time at all (zero, negative, a date past by the server's clock) asks for
        // nothing a throttled host could mean: the usual waits hold.
        if (retryAfter && *retryAfter > milliseconds(0)) {
            wait = std::min(*retryAfter, maxPause);
        } else if (running) {
            wait = milliseconds(0);
        } else {
            wait = times_.first;
            for (int i = 0; i < h.throttled && wait < times_.longest; ++i) wait *= 2;
            wait = std::min(wait, times_.longest);
        }
        if (!running) {
            ++h.throttled;
            h.announced = false;
        }
        h.until = std::max(h.until, now + wait);
        left = std::chrono::ceil<milliseconds>(h.until - now);
        if (left >= longWait && !h.announced) announce = h.announced = true;
    }
    if (announce && onLongWait) onLongWait(host, why, left);
    return left;
}

void Backoff::onSuccess(const std::string& host) {
    std::lock_guard lock(mu_);
    auto it = hosts_.find(host);
    if (it != hosts_.end()) it->second.throttled = 0;
}

Backoff::Clock::time_point Backoff::readyAt(const std::string& host) {
    std::lock_guard lock(mu_);
    auto it = hosts_.find(host);
    return it == hosts_.end() ? Clock::time_point{} : it->second.until;
}

void Backoff::waitForHost(const std::string& host) {
    // Waits are only ever lengthened, so sleeping to the end known now and
    // looking again is enough; nothing needs waking early.
    while (true) {
        Clock::time_point until = readyAt(host);
        if (Clock::now() >= until) return;
        std::this_thread::sleep_until(until);
    }
}

}  // namespace scrapers
