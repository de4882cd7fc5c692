#include "scrapers/page/gbk.h"

#include <cstring>

namespace scrapers {

namespace {

constexpr char32_t replacement = 0xFFFD;
constexpr char32_t euro = 0x20AC;

// Every step writes at most one BMP code point.
constexpr std::size_t maxStepBytes = 3;

char* putUtf8(char* p, char32_t cp) {
    if (cp < 0x80) {
        *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *p++ = static_cast<char>(0xC0 | (cp >> 6));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *p++ = static_cast<char>(0xE0 | (cp >> 12));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return p;
}

// Returns the table pointer of lead byte b and trail byte t, or -1 when t
// cannot follow a lead byte (and must be decoded on its own).
inline int tablePointer(unsigned char b, unsigned char t) {
    int row = (b - 0x81) * 190;
    if (t >= 0x40 && t <= 0x7E) return row + (t - 0x40);
    if (t >= 0x80 && t <= 0xFE) return row + (t - 0x41);
    return -1;
}

// gbkTable with every entry already in UTF-8: the bytes from the lowest up,
// their count in the top byte. A code without a character holds U+FFFD.
struct Utf8Table {
    uint32_t entry[gbkTableSize];

    Utf8Table() {
        for (std::size_t i = 0; i < gbkTableSize; ++i) {
            char bytes[4] = {};
            const char32_t cp = gbkTable[i] ? gbkTable[i] : replacement;
            const auto n = static_cast<uint32_t>(putUtf8(bytes, cp) - bytes);
            uint32_t e = n << 24;
            for (uint32_t k = 0; k < n; ++k) e |= uint32_t(static_cast<unsigned char>(bytes[k])) << (8 * k);
            entry[i] = e;
        }
    }
};

const Utf8Table& utf8Table() {
    static const Utf8Table table;
    return table;
}

}  // namespace

void gbkDecode(std::string_view in, std::string& out) {
    out.clear();
    out.resize(in.size() < 16 ? 16 : in.size());

    const Utf8Table& table = utf8Table();
    const auto* src = reinterpret_cast<const unsigned char*>(in.data());
    const auto* end = src + in.size();
    char* dst = out.data();
    char* limit = dst + out.size();

    // Makes room for `need` more bytes, keeping what is written.
    auto reserve = [&](std::size_t need) {
        if (static_cast<std::size_t>(limit - dst) >= need) return;
        std::size_t used = dst - out.data();
        std::size_t grown = out.size() * 2;
        out.resize(grown < used + need ? used + need : grown);
        dst = out.data() + used;
        limit = out.data() + out.size();
    };

    while (src < end) {
        if (*src < 0x80) {
            // Pages are mostly ASCII markup: copy the whole run at once.
            const auto* run = src;
            while (end - run >= 8) {
                uint64_t word;
                std::memcpy(&word, run, 8);
                if (word & 0x8080808080808080ULL) break;
                run += 8;
            }
            while (run < end && *run < 0x80) ++run;
            std::size_t n = run - src;
            reserve(n);
            std::memcpy(dst, src, n);
            dst += n;
            src = run;
            continue;
        }
        // Two-byte characters, most of a Chinese page, each stored as four
        // bytes of which the table says how many count.
        while (end - src >= 2 && *src >= 0x81 && *src != 0xFF) {
            const int ptr = tablePointer(src[0], src[1]);
            if (ptr < 0) break;
            reserve(4);
            const uint32_t e = table.entry[ptr];
            const unsigned char bytes[4] = {static_cast<unsigned char>(e), static_cast<unsigned char>(e >> 8),
                                            static_cast<unsigned char>(e >> 16), 0};
            std::memcpy(dst, bytes, 4);
            dst += e >> 24;
            src += 2;
        }
        if (src == end || *src < 0x80) continue;
        reserve(maxStepBytes);
        unsigned char b = *src++;
        char32_t cp = replacement;
        if (b == 0x80) {
            cp = euro;
        } else if (b != 0xFF && src < end) {
            int ptr = tablePointer(b, *src);
            if (ptr >= 0) {
                ++src;
                if (char32_t entry = gbkTable[ptr]) cp = entry;
            }
        }
        dst = putUtf8(dst, cp);
    }
    out.resize(dst - out.data());
}

}  // namespace scrapers
