// The cookie store of the run: cookies the sites set, sent back by the usual rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "scrapers/page/url.h"

namespace scrapers {

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // lower-case host name or IP address
    std::string path;
    bool hostOnly = true;
    bool secure = false;
    bool httpOnly = false;
    bool persistent = false;  // has an expiry; session cookies live until exit
    std::chrono::system_clock::time_point expires{};
    uint64_t created = 0;  // creation order; kept when a cookie is replaced
};

// In-memory cookie store for http and https, shared by every request of the
// process. One lock serialises all reads and writes.
struct CookieJar {
    // Stores the Set-Cookie values of an answer to a request for requestURL.
    void setCookies(const URL& requestURL, const std::vector<std::string>& setCookieValues,
                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    // "a=1; b=2" for the cookies that apply to u, longest path first, then
    // oldest first; "" when none apply.
    std::string cookieHeader(const URL& u,
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    // Stores a cookie given whole, as a cookie file holds it, replacing the one
    // of the same name, domain and path and keeping its creation order. The
    // domain is lower-cased and loses a leading dot; a cookie for an IP address
    // becomes a host cookie. False, and nothing stored, when the domain is
    // empty or the cookie would reach every site under a public suffix.
    bool add(Cookie c);

    std::mutex mu;
    std::vector<Cookie> entries;
    uint64_t nextCreated = 0;
};

}  // namespace scrapers
