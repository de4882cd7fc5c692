// The charset rule and the page decoder it chooses: GBK or UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace scrapers {

// True when a line of `raw` holds "meta", at least one more character, then
// "utf" or "UTF" (the pattern meta.+(utf|UTF), "." being any byte but '\n').
bool charsetMatches(std::string_view raw);

// A page as UTF-8 text, and whether that is certain (the GBK decoder only
// writes UTF-8) or still to be checked (a page taken as UTF-8 may hold
// anything).
struct Decoded {
    std::string_view text;
    bool knownUtf8 = false;
};

// The page as UTF-8: `raw` itself when `utf` (the run's decision) is set, else its GBK decoding,
// held in `buf`.
Decoded g2u(std::string_view raw, bool utf, std::string& buf);

}  // namespace scrapers
