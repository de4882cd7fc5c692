#include "scrapers/page/decode.h"

#include "scrapers/page/gbk.h"

namespace scrapers {

bool charsetMatches(std::string_view raw) {
    // One forward pass: after "meta" has been seen on the current line, any
    // "utf"/"UTF" that starts at least one byte after its end completes the
    // match. A line feed forgets the "meta".
    constexpr std::string_view meta = "meta";
    bool haveMeta = false;
    std::size_t earliestUtf = 0;  // first position a "utf" may start at
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char ch = raw[i];
        if (ch == '\n') {
            haveMeta = false;
            continue;
        }
        if (!haveMeta) {
            if (raw.compare(i, meta.size(), meta) == 0) {
                haveMeta = true;
                earliestUtf = i + meta.size() + 1;
            }
            continue;
        }
        if (i >= earliestUtf && i + 3 <= raw.size()) {
            std::string_view three = raw.substr(i, 3);
            if (three == "utf" || three == "UTF") return true;
        }
    }
    return false;
}

Decoded g2u(std::string_view raw, bool utf, std::string& buf) {
    if (utf) return {raw, false};
    gbkDecode(raw, buf);
    return {buf, true};
}

}  // namespace scrapers

