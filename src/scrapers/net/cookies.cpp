/*
 * Parses Set-Cookie values into cookies and picks the stored ones to send back with a request.
 * setCookies takes each value through name and value checks, an attribute loop and cookieScope,
 * then replaces, erases or appends an entry. add stores a ready-made cookie under the same key of
 * name, domain and path. cookieHeader drops expired entries, filters the rest by scheme, host and
 * path, and joins them in sorted order. All three touch entries and nextCreated only while holding
 * mu, and the first and last judge expiry by the now they are given.
 */
#include "scrapers/net/cookies.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "utils/utf8.h"

namespace scrapers {

namespace {

using Clock = std::chrono::system_clock;

using utils::isDigit;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// RFC 2616 token.
bool isToken(std::string_view s) {
    // Refuses a pair such as "=x", whose name is empty.
    if (s.empty()) return false;
    for (char c : s) {
        // Plain char may be signed; the cast makes bytes from 0x80 up compare as large values, so
        // they are refused too.
        auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F) return false;
        if (std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) return false;
    }
    return true;
}

// Tab and bytes from 0x80 up pass. CR, LF and NUL do not, so a value setCookies stores cannot
// break the header line cookieHeader builds.
bool hasControl(std::string_view s) {
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7F) return true;
    }
    return false;
}

bool isIPAddress(const std::string& host) {
    // Sized for the larger IPv6 form, so either inet_pton call fits; the bytes themselves are not
    // used.
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool isPublicSuffix(const std::string& domain) {
    // Chosen once, on the first call, and kept for the life of the process. psl_builtin gives null
    // when libpsl was built without a list, and then psl_latest looks for one on the system.
    static const psl_ctx_t* psl = [] {
        const psl_ctx_t* ctx = psl_builtin();
        return ctx ? ctx : psl_latest(nullptr);
    }();
    // Without a list, at least refuse top-level domains.
    if (!psl) return domain.find('.') == std::string::npos;
    return psl_is_public_suffix(psl, domain.c_str()) != 0;
}

// Converts to the clock's own unit, clamping first because that unit can be too fine for far
// dates. With 64-bit nanoseconds the clock ends in 2262, so an expiry in the year 9999 becomes
// max() instead of overflowing.
Clock::time_point toTimePoint(std::chrono::sys_seconds s) {
    using std::chrono::seconds;
    const auto latest = std::chrono::floor<seconds>(Clock::time_point::max());
    const auto earliest = std::chrono::ceil<seconds>(Clock::time_point::min());
    if (s >= latest) return Clock::time_point::max();
    if (s <= earliest) return Clock::time_point::min();
    return std::chrono::time_point_cast<Clock::duration>(s);
}

// Compares delta with the seconds left before the clock's end, so the sum is formed only when it
// fits. Needs a now that is not before the epoch, or max() - now would itself overflow; the caller
// passes only positive deltas.
Clock::time_point addSeconds(Clock::time_point now, long long delta) {
    auto room = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max() - now).count();
    if (delta >= room) return Clock::time_point::max();
    return now + std::chrono::seconds(delta);
}

// Reads between min and max digits at s[i...]; the digits must not be
// followed by another digit.
bool readNumber(std::string_view s, std::size_t& i, int min, int max, int& value) {
    // On failure i and value have still changed: "2024" read with max 2 leaves value at 20 and
    // returns false because a digit follows. Callers must reset the index before another attempt
    // and use the value only after a success.
    int n = 0;
    value = 0;
    while (i < s.size() && n < max && isDigit(s[i])) {
        value = value * 10 + (s[i++] - '0');
        ++n;
    }
    return n >= min && !(i < s.size() && isDigit(s[i]));
}

// RFC 6265 section 5.1.1.
std::optional<std::chrono::sys_seconds> parseCookieDate(std::string_view s) {
    // The colon (0x3A) is left out, so "08:49:37" stays one token, while '-' splits "06-Nov-94"
    // into three.
    auto isDelimiter = [](unsigned char c) {
        return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
               (c >= 0x7B && c <= 0x7E);
    };
    static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    std::size_t i = 0;
    // Each token fills the first field still open that it fits, in the order time, day, month,
    // year. In "Sun, 06 Nov 1994 08:49:37 GMT", "Sun" fits nothing, "06" is the day, "Nov" the
    // month, and "1994" is too long for a day and becomes the year.
    while (i < s.size()) {
        while (i < s.size() && isDelimiter(static_cast<unsigned char>(s[i]))) ++i;
        std::size_t start = i;
        while (i < s.size() && !isDelimiter(static_cast<unsigned char>(s[i]))) ++i;
        std::string_view tok = s.substr(start, i - start);
        if (tok.empty()) continue;
        std::size_t p = 0;
        int h, m, sec;
        // Must come before the day test: readNumber would accept the "08" of "08:49:37" as a day,
        // since a colon and not a digit follows it.
        if (!haveTime && readNumber(tok, p, 1, 2, h) && p < tok.size() && tok[p++] == ':' &&
            readNumber(tok, p, 1, 2, m) && p < tok.size() && tok[p++] == ':' && readNumber(tok, p, 1, 2, sec)) {
            haveTime = true;
            hour = h, minute = m, second = sec;
            continue;
        }
        p = 0;
        // Writes straight into day even when it fails; that is harmless because day counts only
        // once haveDay is set, and a later success overwrites it.
        if (!haveDay && readNumber(tok, p, 1, 2, day)) {
            haveDay = true;
            continue;
        }
        if (!haveMonth && tok.size() >= 3) {
            // Only the first three letters count, so "November" is read as "nov".
            auto it = std::find_if(std::begin(months), std::end(months),
                                   [&](std::string_view name) { return utils::equalsIgnoringASCIICase(tok.substr(0, 3), name); });
            if (it != std::end(months)) {
                haveMonth = true;
                month = static_cast<int>(it - std::begin(months)) + 1;
                continue;
            }
        }
        p = 0;
        if (!haveYear && readNumber(tok, p, 2, 4, year)) haveYear = true;
    }
    if (!haveTime || !haveDay || !haveMonth || !haveYear) return std::nullopt;
    // Two-digit years: 94 becomes 1994 and 30 becomes 2030. A three-digit year such as 199 is left
    // alone and fails the 1601 limit below.
    if (year >= 70 && year <= 99) year += 1900;
    if (year >= 0 && year <= 69) year += 2000;
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                     std::chrono::day{static_cast<unsigned>(day)}};
    // Catches days the month lacks, such as 31 February, which the range check above lets through.
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second);
}

// Max-Age: an optional '-' and digits; anything else is ignored.
std::optional<long long> parseMaxAge(std::string_view v) {
    bool negative = v.starts_with('-');
    if (negative) v.remove_prefix(1);
    // A lone "-" is empty by now and is refused, as is "+5".
    if (v.empty() || !std::all_of(v.begin(), v.end(), isDigit)) return std::nullopt;
    constexpr long long cap = 1'000'000'000'000LL;  // far beyond any clock; avoids overflow
    long long n = 0;
    // Clamping at each digit keeps n at or below the cap, so n * 10 + 9 always fits in a long
    // long.
    for (char c : v) n = std::min(cap, n * 10 + (c - '0'));
    return negative ? -n : n;
}

// RFC 6265 section 5.1.4: the request path up to its last '/'.
std::string defaultPath(const std::string& requestPath) {
    // "/a/b" gives "/a", and "/a" gives "/" because its only slash is the first character.
    if (requestPath.empty() || requestPath[0] != '/') return "/";
    std::size_t last = requestPath.rfind('/');
    return last == 0 ? "/" : requestPath.substr(0, last);
}

bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
    if (!requestPath.starts_with(cookiePath)) return false;
    // A prefix must end at a segment border: "/docs" covers "/docs" and "/docs/x" but not
    // "/docsets". The index is in range because equal sizes are handled first.
    return requestPath.size() == cookiePath.size() || cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

bool hostMatches(const Cookie& c, const std::string& host, bool hostIsIP) {
    if (host == c.domain) return true;
    // The character before the suffix must be a dot, so "example.com" covers "a.example.com" but
    // not "badexample.com". IP addresses have no subdomains and match only by equality above.
    return !c.hostOnly && !hostIsIP && host.size() > c.domain.size() && host.ends_with(c.domain) &&
           host[host.size() - c.domain.size() - 1] == '.';
}

// The domain a Domain attribute leaves after the store's rules, and whether
// the cookie stays a host cookie; nullopt when the cookie is rejected.
struct Scope {
    std::string domain;
    bool hostOnly;
};

std::optional<Scope> cookieScope(const std::string& host, std::optional<std::string_view> domainAttr) {
    if (!domainAttr) return Scope{host, true};
    if (isIPAddress(host)) {
        // For an IP host the attribute must repeat the address exactly, and the result is still a
        // host cookie.
        if (*domainAttr == host) return Scope{host, true};
        return std::nullopt;
    }
    std::string_view d = *domainAttr;
    if (d.starts_with('.')) d.remove_prefix(1);
    std::string domain;
    for (char c : d) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        domain += utils::lowerASCII(c);
    }
    // One leading dot was removed above, so a dot still in front means the value began with two.
    if (domain.empty() || domain.front() == '.' || domain.back() == '.') return std::nullopt;
    bool under = host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
    if (host != domain && !under) return std::nullopt;
    // Checked after the host test. "shop.co.uk" setting Domain=co.uk is rejected, since the cookie
    // would reach every site under the suffix; a host that is itself a suffix keeps the cookie for
    // itself alone.
    if (isPublicSuffix(domain)) {
        if (domain == host) return Scope{host, true};
        return std::nullopt;
    }
    return Scope{domain, false};
}

std::string requestPath(const URL& u) {
    std::string p = escapedPath(u);
    return p.empty() ? "/" : p;
}

bool cookieScheme(const URL& u) { return u.scheme == "http" || u.scheme == "https"; }

}  // namespace

void CookieJar::setCookies(const URL& requestURL, const std::vector<std::string>& setCookieValues,
                           Clock::time_point now) {
    if (!cookieScheme(requestURL)) return;
    const std::string host = hostName(requestURL);
    const std::string reqPath = requestPath(requestURL);
    std::lock_guard lock(mu);
    for (const std::string& line : setCookieValues) {
        std::string_view text = line;
        std::size_t semi = text.find(';');
        std::string_view pair = text.substr(0, semi);
        std::size_t eq = pair.find('=');
        // A value without '=' is skipped, and the loop goes on with the next one.
        if (eq == std::string_view::npos) continue;
        std::string_view name = trim(pair.substr(0, eq));
        // Only the first '=' splits the pair, so "a=b=c" has the value "b=c".
        std::string_view value = trim(pair.substr(eq + 1));
        if (!isToken(name) || hasControl(value)) continue;

        Cookie c;
        c.name = name;
        c.value = value;
        std::optional<std::string_view> domainAttr;
        std::optional<std::string_view> pathAttr;
        std::optional<Clock::time_point> expires, maxAge;
        std::string_view attrs = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
        // Attributes may come in any order and unknown ones are ignored. For a repeated one the
        // last usable value wins: a bad date or an empty Domain leaves the earlier value in place.
        while (!attrs.empty()) {
            std::size_t next = attrs.find(';');
            std::string_view av = attrs.substr(0, next);
            attrs = next == std::string_view::npos ? std::string_view{} : attrs.substr(next + 1);
            std::size_t avEq = av.find('=');
            std::string_view key = trim(av.substr(0, avEq));
            std::string_view val = avEq == std::string_view::npos ? std::string_view{} : trim(av.substr(avEq + 1));
            if (utils::equalsIgnoringASCIICase(key, "expires")) {
                if (auto date = parseCookieDate(val)) expires = toTimePoint(*date);
            } else if (utils::equalsIgnoringASCIICase(key, "max-age")) {
                // Zero or a negative age becomes the earliest time, which makes the cookie expired
                // at once and so deletes a stored one.
                if (auto delta = parseMaxAge(val))
                    maxAge = *delta <= 0 ? Clock::time_point::min() : addSeconds(now, *delta);
            } else if (utils::equalsIgnoringASCIICase(key, "domain")) {
                // An empty Domain is ignored rather than rejected (RFC 6265 5.2.3).
                if (!val.empty()) domainAttr = val;
            } else if (utils::equalsIgnoringASCIICase(key, "path")) {
                // Unlike the others, a Path without a leading slash clears an earlier one, and the
                // default path applies.
                pathAttr = val.starts_with('/') ? std::optional(val) : std::nullopt;
            } else if (utils::equalsIgnoringASCIICase(key, "secure")) {
                c.secure = true;
            } else if (utils::equalsIgnoringASCIICase(key, "httponly")) {
                c.httpOnly = true;
            }
        }

        std::optional<Scope> scope = cookieScope(host, domainAttr);
        if (!scope) continue;
        c.domain = std::move(scope->domain);
        c.hostOnly = scope->hostOnly;
        c.path = pathAttr ? std::string(*pathAttr) : defaultPath(reqPath);
        // Max-Age wins over Expires wherever each stands in the line.
        if (maxAge || expires) {
            c.persistent = true;
            c.expires = maxAge ? *maxAge : *expires;
        }

        // hostOnly is not part of the key, so a host cookie and a domain cookie with the same
        // name, domain and path replace each other.
        auto same = std::find_if(entries.begin(), entries.end(), [&](const Cookie& e) {
            return e.name == c.name && e.domain == c.domain && e.path == c.path;
        });
        // An already expired cookie is how a site deletes one: it removes the stored match and is
        // never added itself.
        bool expired = c.persistent && c.expires <= now;
        if (same != entries.end()) {
            if (expired) {
                entries.erase(same);
            } else {
                // Must be copied before the assignment overwrites the old entry, or the cookie
                // would lose its place in the sending order.
                c.created = same->created;
                *same = std::move(c);
            }
        } else if (!expired) {
            c.created = nextCreated++;
            entries.push_back(std::move(c));
        }
    }
}

std::string CookieJar::cookieHeader(const URL& u, Clock::time_point now) {
    if (!cookieScheme(u)) return "";
    const std::string host = hostName(u);
    const bool hostIsIP = isIPAddress(host);
    const bool https = u.scheme == "https";
    const std::string path = requestPath(u);

    std::lock_guard lock(mu);
    // Removes expired cookies of every host, not just this one. It has to come before pointers
    // into entries are gathered below, as erasing moves the elements.
    std::erase_if(entries, [&](const Cookie& c) { return c.persistent && c.expires <= now; });
    std::vector<const Cookie*> sending;
    for (const Cookie& c : entries) {
        if ((c.secure && !https) || !hostMatches(c, host, hostIsIP) || !pathMatches(path, c.path)) continue;
        sending.push_back(&c);
    }
    // created breaks ties between equal path lengths; each new entry takes a fresh number, so the
    // order does not depend on std::sort being stable.
    std::sort(sending.begin(), sending.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->created < b->created;
    });
    std::string header;
    for (const Cookie* c : sending) {
        if (!header.empty()) header += "; ";
        header += c->name;
        header += '=';
        header += c->value;
    }
    return header;
}

bool CookieJar::add(Cookie c) {
    std::string_view d = c.domain;
    if (d.starts_with('.')) d.remove_prefix(1);
    // Strips URL-style brackets, so "[::1]" becomes "::1", a form inet_pton accepts.
    if (d.starts_with('[') && d.ends_with(']')) d = d.substr(1, d.size() - 2);
    c.domain = utils::lowerASCII(d);
    if (c.domain.empty()) return false;
    if (isIPAddress(c.domain)) {
        c.hostOnly = true;
    } else if (!c.hostOnly && isPublicSuffix(c.domain)) {
        // As setCookies does with a Domain attribute naming a public suffix.
        return false;
    }
    // The path is stored as given and expiry is not looked at here; a persistent cookie already
    // past its time stays until the next cookieHeader call removes it.
    std::lock_guard lock(mu);
    auto same = std::find_if(entries.begin(), entries.end(), [&](const Cookie& e) {
        return e.name == c.name && e.domain == c.domain && e.path == c.path;
    });
    if (same != entries.end()) {
        c.created = same->created;
        *same = std::move(c);
    } else {
        c.created = nextCreated++;
        entries.push_back(std::move(c));
    }
    return true;
}

}  // namespace scrapers
