#include "scrapers/clean.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "utils/utf8.h"

namespace scrapers {

namespace {

// Byte length of the White_Space character that starts at s[i], or 0.
size_t spaceAt(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned c0 = b(0);
    if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20) return 1;
    if (c0 == 0xC2) return b(1) == 0x85 || b(1) == 0xA0 ? 2 : 0;
    if (c0 == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;  // U+1680
    if (c0 == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;  // U+3000
    if (c0 != 0xE2) return 0;
    const unsigned c1 = b(1), c2 = b(2);
    if (c1 == 0x80) {
        // U+2000..U+200A, U+2028, U+2029, U+202F
        return (c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF ? 3 : 0;
    }
    return c1 == 0x81 && c2 == 0x9F ? 3 : 0;  // U+205F
}

// Byte length of the White_Space character that ends just before s[end], or 0.
size_t spaceBefore(std::string_view s, size_t end) {
    for (size_t len = 1; len <= 3 && len <= end; ++len) {
        if (spaceAt(s, end - len) == len) return len;
    }
    return 0;
}

std::string_view trimSpace(std::string_view s) {
    size_t from = 0, to = s.size();
    for (size_t n; from < to && (n = spaceAt(s.substr(0, to), from)) > 0;) from += n;
    for (size_t n; to > from && (n = spaceBefore(s.substr(0, to), to)) > 0;) to -= n;
    return s.substr(from, to - from);
}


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
    std::string out = replaceBreaks(trimSpace(innerHtml));
    removeTags(out);
    return out;
}

}  // namespace scrapers
