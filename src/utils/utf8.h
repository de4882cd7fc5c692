// Small text helpers shared by the parsers and scanners.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace utils {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The value of a digit that passed isHex.
inline int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

inline constexpr char upperHexDigits[] = "0123456789ABCDEF";
inline constexpr char lowerHexDigits[] = "0123456789abcdef";

inline bool isOneOf(std::string_view s, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), s) != words.end();
}

inline char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// s with A-Z lower-cased; other bytes, UTF-8 included, as they are.
inline std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerASCII(c);
    return out;
}

inline bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
    }
    return true;
}

// Appends the code point r (at most U+10FFFF) in UTF-8.
inline void appendUtf8(std::string& out, uint32_t r) {
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

// From i, skips whole eight-byte words that hold no byte below 0x40, and returns where the first word
// that may hold one starts (or the last, shorter piece). The bytes the HTML scanners look for all are
// below 0x40 and no byte of a multi-byte UTF-8 character is, so Chinese text goes by a word at a time.
inline size_t skipWordsWithoutByteBelow0x40(std::string_view s, size_t i) {
    for (; s.size() - i >= 8; i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, sizeof w);
        if (((w - 0x4040404040404040ULL) & ~w & 0x8080808080808080ULL) != 0) break;
    }
    return i;
}

// Decodes the character at s[i]: its length, or 0 when no valid UTF-8 sequence starts there.
size_t decodeUtf8(std::string_view s, size_t i, uint32_t& r);

// s without the characters of Unicode's White_Space property at both ends (ASCII white space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trimSpace(std::string_view s);

// Whether s holds a C0 control character or DEL: a value that is to become a header line or one field
// of a line must not, or it could end the line and start another.
inline bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// Text from a site made safe to show on a terminal: C0 and C1 control characters, DEL and bytes that
// are not UTF-8 written as "\xHH" (ESC as "\x1b"), so no escape sequence of a page reaches the screen.
std::string escapeControls(std::string_view s);

// Removes the C0 control characters but line feed and tab, DEL and the C1 controls (U+0080..U+009F):
// text for a book, in which a terminal would run an escape sequence on `cat`.
void dropControls(std::string& s);

// The most of one piece of site or file text (a link, a URL, a line of a file) a message shows.
inline constexpr size_t maxShownBytes = 200;

// Site or file text as a message shows it: escaped as escapeControls does, and cut at a character
// boundary after maxShownBytes of it, with "…" in place of the rest.
std::string excerpt(std::string_view s);

// s as one word for a POSIX shell, in single quotes ("it's" as 'it'\''s'): the next command a message
// shows, to paste as it is.
std::string shellQuoted(std::string_view s);

// The bytes in base64 with padding (RFC 4648, "+" and "/"): HTTP's Basic credentials, and a script's btoa.
std::string base64(std::string_view bytes);

// Where the first byte sequence that is not UTF-8 starts; npos when there is none.
size_t firstInvalidUTF8(std::string_view s);

// s itself when it is UTF-8; otherwise a copy in buf with each longest piece that could have begun a
// character replaced by one U+FFFD, as a browser's decoder does.
std::string_view repairUTF8(std::string_view s, std::string& buf);

}  // namespace utils
