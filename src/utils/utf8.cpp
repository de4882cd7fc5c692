#include "utils/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace utils {

namespace {

// What a lead byte asks for: how many continuation bytes follow, and the range of the first one
// (narrower after E0, ED, F0 and F4, which rules out overlong forms, surrogates and code points past
// U+10FFFF).
struct Lead {
    size_t need;
    unsigned char lo, hi;
};

Lead leadOf(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {1, 0x80, 0xBF};
    if (c >= 0xE0 && c <= 0xEF) return {2, static_cast<unsigned char>(c == 0xE0 ? 0xA0 : 0x80), static_cast<unsigned char>(c == 0xED ? 0x9F : 0xBF)};
    if (c >= 0xF0 && c <= 0xF4) return {3, static_cast<unsigned char>(c == 0xF0 ? 0x90 : 0x80), static_cast<unsigned char>(c == 0xF4 ? 0x8F : 0xBF)};
    return {0, 0, 0};
}

// The bytes at s[i] (not ASCII) that make one character, `valid`; or else the longest prefix that
// could still have become one, at least one byte.
size_t sequenceAt(std::string_view s, size_t i, bool& valid) {
    const Lead lead = leadOf(static_cast<unsigned char>(s[i]));
    size_t k = 1;
    for (; k <= lead.need && i + k < s.size(); ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if (t < (k == 1 ? lead.lo : 0x80) || t > (k == 1 ? lead.hi : 0xBF)) break;
    }
    valid = lead.need > 0 && k == lead.need + 1;
    return k;
}

}  // namespace

size_t decodeUtf8(std::string_view s, size_t i, uint32_t& r) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        r = c;
        return 1;
    }
    bool valid;
    const size_t len = sequenceAt(s, i, valid);
    if (!valid) return 0;
    r = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < len; ++k) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return len;
}

size_t firstInvalidUTF8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            // Runs of ASCII go eight bytes at a time.
            uint64_t word;
            if (n - i >= 8 && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ULL) == 0)) {
                i += 8;
            } else {
                ++i;
            }
            continue;
        }
        // Three-byte characters (all of Chinese text) have a path of their own.
        if ((c & 0xF0) == 0xE0 && n - i >= 3) {
            const unsigned char c1 = p[i + 1], c2 = p[i + 2];
            if ((c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80 && (c != 0xE0 || c1 >= 0xA0) && (c != 0xED || c1 < 0xA0)) {
                i += 3;
                continue;
            }
            return i;
        }
        bool valid;
        const size_t len = sequenceAt(s, i, valid);
        if (!valid) return i;
        i += len;
    }
    return std::string_view::npos;
}

std::string_view repairUTF8(std::string_view s, std::string& buf) {
    size_t bad = firstInvalidUTF8(s);
    if (bad == std::string_view::npos) return s;
    buf.clear();
    buf.reserve(s.size() + 16);
    size_t i = 0;
    while (bad != std::string_view::npos) {
        buf.append(s, i, bad - i);
        buf += "\xEF\xBF\xBD";
        bool valid;
        i = bad + sequenceAt(s, bad, valid);
        const size_t next = firstInvalidUTF8(s.substr(i));
        bad = next == std::string_view::npos ? next : i + next;
    }
    buf.append(s, i);
    return buf;
}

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

}  // namespace

std::string_view trimSpace(std::string_view s) {
    size_t from = 0, to = s.size();
    for (size_t n; from < to && (n = spaceAt(s.substr(0, to), from)) > 0;) from += n;
    for (size_t n; to > from && (n = spaceBefore(s.substr(0, to), to)) > 0;) to -= n;
    return s.substr(from, to - from);
}

std::string escapeControls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto escaped = [&out](uint32_t b) {
        out += "\\x";
        out += lowerHexDigits[(b >> 4) & 0xF];
        out += lowerHexDigits[b & 0xF];
    };
    for (size_t i = 0; i < s.size();) {
        uint32_t r;
        size_t n = decodeUtf8(s, i, r);
        if (n == 0) {
            escaped(static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) escaped(r);
        else out.append(s, i, n);
        i += n;
    }
    return out;
}

std::string excerpt(std::string_view s) {
    if (s.size() <= maxShownBytes) return escapeControls(s);
    size_t cut = maxShownBytes;
    // A character is at most four bytes: further back it is no character, only bytes to escape.
    for (int k = 0; k < 3 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++k) --cut;
    return escapeControls(s.substr(0, cut)) + "…";
}

std::string shellQuoted(std::string_view s) {
    std::string out = "'";
    for (char ch : s) out += ch == '\'' ? std::string_view("'\\''") : std::string_view(&ch, 1);
    return out + "'";
}

std::string base64(std::string_view in) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
        for (int k = 3; k >= 0; --k) out += table[(v >> (6 * k)) & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

namespace {

// The bytes dropControls must look at: controls but line feed and tab, DEL, and 0xC2, which leads the C1
// controls (and harmless characters such as U+00A0 too).
constexpr std::array<bool, 256> controlTable() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = c != '\n' && c != '\t';
    t[0x7F] = t[0xC2] = true;
    return t;
}
constexpr std::array<bool, 256> mayBeControl = controlTable();

bool isC1(std::string_view s, size_t i) {
    return static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

// Whether none of the eight bytes of w is one dropControls must look at: none below 0x20 (line feeds
// and tabs too, which the byte-wise look then lets pass), no DEL, no 0xC2.
bool plainWord(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const auto zeroByte = [](uint64_t x) { return ((x - ones) & ~x & highs) != 0; };
    const bool below20 = ((w - ones * 0x20) & ~w & highs) != 0;
    return !below20 && !zeroByte(w ^ (ones * 0x7F)) && !zeroByte(w ^ (ones * 0xC2));
}

}  // namespace

void dropControls(std::string& s) {
    // Most text holds none: it is only looked through, a word at a time where a word needs no closer look.
    size_t i = 0;
    for (;;) {
        while (i + 8 <= s.size()) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            if (!plainWord(w)) break;
            i += 8;
        }
        const size_t end = std::min(s.size(), i + 8);
        for (; i < end; ++i)
            if (mayBeControl[static_cast<unsigned char>(s[i])] && (static_cast<unsigned char>(s[i]) != 0xC2 || isC1(s, i))) break;
        if (i < end || i == s.size()) break;
    }
    if (i == s.size()) return;
    size_t kept = i;
    for (; i < s.size(); ++i) {
        const auto ch = static_cast<unsigned char>(s[i]);
        if (mayBeControl[ch]) {
            if (ch != 0xC2) continue;
            if (isC1(s, i)) {
                ++i;
                continue;
            }
        }
        s[kept++] = s[i];
    }
    s.resize(kept);
}

}  // namespace utils
