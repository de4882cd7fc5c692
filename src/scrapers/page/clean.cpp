#include "scrapers/page/clean.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "utils/utf8.h"

namespace scrapers {

namespace {

// One pass, and what it puts in is never looked at again.
std::string replaceBreaks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t done = 0;
    size_t i = 0;
    while (i < s.size()) {
        i = utils::skipWordsWithoutByteBelow0x40(s, i);
        // A replacement may run past the word; the next word starts after it.
        for (const size_t stop = std::min(s.size(), i + 8); i < stop; ++i) {
            const char c = s[i];
            if (c == '\n') {
                out.append(s, done, i - done);
                done = i + 1;
            } else if (c == '&' && s.substr(i, 6) == "&nbsp;") {
                out.append(s, done, i - done);
                out += ' ';
                done = i + 6;
                i += 5;
            } else if (c == '<' && s.substr(i, 5) == "<br/>") {
                out.append(s, done, i - done);
                out += '\n';
                done = i + 5;
                i += 4;
            }
        }
    }
    out.append(s, done);
    return out;
}

// Greedy "<.+>" within each line, in place: at most one match per line, from
// its first "<" to its last ">".
void removeTags(std::string& s) {
    size_t write = 0;
    size_t line = 0;
    while (line <= s.size()) {
        const size_t next = s.find('\n', line);
        const size_t end = next == std::string::npos ? s.size() : next;
        const std::string_view text(s.data() + line, end - line);
        const size_t open = text.find('<');
        size_t close = std::string_view::npos;
        if (open != std::string_view::npos) {
            const void* last = ::memrchr(text.data(), '>', text.size());
            if (last != nullptr) close = static_cast<const char*>(last) - text.data();
        }
        const bool cut = open != std::string_view::npos && close != std::string_view::npos && close > open + 1;
        auto keep = [&](size_t from, size_t to) {
            // Until the first cut every kept byte is already where it belongs.
            if (write != line + from) std::memmove(s.data() + write, s.data() + line + from, to - from);
            write += to - from;
        };
        if (cut) {
            keep(0, open);
            keep(close + 1, text.size());
        } else {
            keep(0, text.size());
        }
        if (next == std::string::npos) break;
        s[write++] = '\n';
        line = next + 1;
    }
    s.resize(write);
}

}  // namespace

std::string cleanBody(std::string_view innerHtml) {
    std::string out = replaceBreaks(utils::trimSpace(innerHtml));
    removeTags(out);
    return out;
}

}  // namespace scrapers
