// Reading a cookies.txt file (the Netscape layout browsers export and curl writes) into the cookie store.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scrapers/net/cookies.h"

namespace scrapers {

struct CookieFileError {
    int line = 0;  // from 1
    std::string reason;
};

// Lines reported one by one; a wrong file given as the cookies file must not flood the screen.
inline constexpr size_t maxReportedCookieLines = 10;

struct CookieFileResult {
    int added = 0;
    int expired = 0;  // well-formed but past their expiry, so left out
    std::vector<CookieFileError> errors;  // the first maxReportedCookieLines, in line order
    int64_t moreErrors = 0;               // lines that did not fit beyond those

    void fail(int line, std::string reason) {
        if (errors.size() < maxReportedCookieLines) errors.push_back({line, std::move(reason)});
        else ++moreErrors;
    }
};

// Adds to jar every cookie of text, a file of lines of seven TAB-separated
// fields: domain, include-subdomains (TRUE/FALSE), path, secure (TRUE/FALSE),
// expiry in Unix seconds (0 for a session cookie), name, value. Blank lines
// and lines starting with '#' are skipped, except that a "#HttpOnly_" prefix
// on the domain marks an HttpOnly cookie. Lines may end in CRLF. A line that
// does not fit is reported and the others are still read; an expired cookie
// is counted and not added. The cookies are then sent by the store's rules,
// like those the sites set.
CookieFileResult loadCookieFile(std::string_view text, CookieJar& jar,
                                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace scrapers
