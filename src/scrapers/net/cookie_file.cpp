/*
 * Turns cookie text into entries of a cookie jar, one line at a time, and tallies what became of
 * them. The loop at the end cuts off a line, skips blanks and comments, and hands the rest to
 * parseLine, which checks the fields from left to right and stops at the first bad one. A bad line
 * yields a reason instead of a cookie, so reading goes on with the next. Expiry is judged against
 * the caller's `now`, and the jar has the last word on whether a cookie's domain is acceptable.
 */
#include "scrapers/net/cookie_file.h"

#include <algorithm>
#include <optional>

#include "utils/utf8.h"

namespace scrapers {

namespace {

using Clock = std::chrono::system_clock;

// Begins with '#', so it has to be tested for before a line is dismissed as a comment. The match
// is case-sensitive: "#httponly_" is an ordinary comment.
constexpr std::string_view httpOnlyPrefix = "#HttpOnly_";

std::optional<bool> parseFlag(std::string_view s) {
    if (utils::equalsIgnoringASCIICase(s, "TRUE")) return true;
    if (utils::equalsIgnoringASCIICase(s, "FALSE")) return false;
    return std::nullopt;
}

bool isBlank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Host names as they are written in URLs, IP addresses (IPv6 with or
// without brackets) included; a file with anything else is not a cookie file.
bool isDomainText(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || utils::isDigit(c) ||
               std::string_view("-._:[]").find(c) != std::string_view::npos;
    });
}

// Seconds far past any date a clock can hold are kept as "never".
std::optional<Clock::time_point> parseExpiry(std::string_view s) {
    // all_of is true for empty text, hence the separate check. Signs, spaces and decimal points
    // are refused too.
    if (s.empty() || !std::all_of(s.begin(), s.end(), utils::isDigit)) return std::nullopt;
    constexpr long long cap = 1'000'000'000'000LL;  // about year 33000; avoids overflow
    long long n = 0;
    // Clamping at each digit keeps n * 10 + 9 near 10^13 at most, well inside long long, however
    // many digits the field has.
    for (char c : s) n = std::min(cap, n * 10 + (c - '0'));
    auto room = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max() - Clock::time_point{}).count();
    // Compared in whole seconds before converting, because a clock with fine ticks would overflow
    // in the addition below.
    if (n >= room) return Clock::time_point::max();
    return Clock::time_point{} + std::chrono::seconds(n);
}

// N tabs give N + 1 fields, empty ones included: "a\t\tb" gives "a", "", "b". The views point into
// the caller's text and must not outlive it.
std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    return fields;
}

struct LineCookie {
    Cookie cookie;
    bool expired = false;
};

// A field as a message quotes it: a file may hold anything, at any length.
std::string quoted(std::string_view field) { return "\"" + utils::excerpt(field) + "\""; }

// The cookie of one line, or the reason it is not one.
std::optional<LineCookie> parseLine(std::string_view line, Clock::time_point now, std::string& reason) {
    Cookie c;
    if (line.starts_with(httpOnlyPrefix)) {
        c.httpOnly = true;
        line.remove_prefix(httpOnlyPrefix.size());
    }
    std::vector<std::string_view> f = splitTabs(line);
    // An empty value still counts as a field if its TAB is there, while a TAB inside a value makes
    // eight and the line is refused.
    if (f.size() != 7) {
        reason = std::to_string(f.size()) + " TAB-separated fields where 7 are needed";
        return std::nullopt;
    }
    if (!isDomainText(f[0]) || f[0] == ".") {
        reason = "domain " + quoted(f[0]) + " is not a host name";
        return std::nullopt;
    }
    std::optional<bool> subdomains = parseFlag(f[1]);
    if (!subdomains) {
        reason = "include-subdomains flag " + quoted(f[1]) + " is neither TRUE nor FALSE";
        return std::nullopt;
    }
    if (!f[2].starts_with('/') || utils::hasControl(f[2])) {
        reason = "path " + quoted(f[2]) + " does not start with /";
        return std::nullopt;
    }
    std::optional<bool> secure = parseFlag(f[3]);
    if (!secure) {
        reason = "secure flag " + quoted(f[3]) + " is neither TRUE nor FALSE";
        return std::nullopt;
    }
    std::optional<Clock::time_point> expires = parseExpiry(f[4]);
    if (!expires) {
        reason = "expiry " + quoted(f[4]) + " is not a number of seconds";
        return std::nullopt;
    }
    if (f[5].empty()) {
        reason = "empty cookie name";
        return std::nullopt;
    }
    // A name or value that could not travel in a Cookie header.
    if (utils::hasControl(f[5]) || f[5].find_first_of("=; ") != std::string_view::npos) {
        reason = "cookie name " + quoted(f[5]) + " holds a character a Cookie header cannot carry";
        return std::nullopt;
    }
    if (utils::hasControl(f[6]) || f[6].find(';') != std::string_view::npos) {
        reason = "value of cookie " + quoted(f[5]) + " holds a character a Cookie header cannot carry";
        return std::nullopt;
    }
    c.domain = f[0];
    c.hostOnly = !*subdomains;
    c.path = f[2];
    c.secure = *secure;
    c.name = f[5];
    c.value = f[6];
    // Expiry 0 is how the layout writes a session cookie.
    c.persistent = *expires != Clock::time_point{};
    c.expires = c.persistent ? *expires : Clock::time_point{};
    // A cookie expiring exactly at `now` is already expired; a session cookie never is.
    bool expired = c.persistent && c.expires <= now;
    return LineCookie{std::move(c), expired};
}

}  // namespace

CookieFileResult loadCookieFile(std::string_view text, CookieJar& jar, Clock::time_point now) {
    CookieFileResult result;
    int number = 0;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Counted before any skipping, so reported numbers match the file, blank and comment lines
        // included.
        ++number;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (isBlank(line) || (line.starts_with('#') && !line.starts_with(httpOnlyPrefix))) continue;

        std::string reason;
        std::optional<LineCookie> parsed = parseLine(line, now, reason);
        if (!parsed) {
            result.fail(number, std::move(reason));
        } else if (parsed->expired) {
            ++result.expired;
        } else {
            // Copied first, since the cookie is moved into the call and the message below still
            // needs its domain.
            std::string domain = parsed->cookie.domain;
            if (jar.add(std::move(parsed->cookie))) {
                ++result.added;
            } else {
                result.fail(number, "domain " + quoted(domain) + " is a public suffix: the cookie would go to every site under it");
            }
        }
    }
    return result;
}

}  // namespace scrapers
