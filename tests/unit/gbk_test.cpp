/*
 * Checks the GBK decoder in two ways: by counting the filled and empty entries of its table, and
 * by decoding short byte strings and comparing the UTF-8 result. Bytes that stand for no character
 * must come out as U+FFFD without swallowing valid text after them.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "scrapers/page/gbk.h"

namespace {

using scrapers::gbkDecode;
using scrapers::gbkTable;

TEST(GbkTable, CountsCharactersAndEmptyCodes) {
    std::size_t characters = 0;
    // A zero entry marks a code without a character. The two counts add up to 23,940, which is 126
    // lead bytes times 190 trail bytes.
    for (uint16_t cp : gbkTable) characters += cp != 0;
    EXPECT_EQ(characters, 21873u);
    EXPECT_EQ(std::size(gbkTable) - characters, 2067u);
}

TEST(GbkDecode, Cases) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    };
    auto repeat = [](std::string_view s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += s;
        return r;
    };
    const std::string many(3000, 'x');
    // A pair with a valid trail byte but no character gives one U+FFFD. When the trail byte is out
    // of range, only the lead byte is replaced and the next byte is read afresh, so 81 20 gives
    // U+FFFD and a space.
    const Case cases[] = {
        {"empty", "", ""},
        {"ascii", "<p>Hello, world</p>\n", "<p>Hello, world</p>\n"},
        {"B0A1", "\xB0\xA1", "\u554A"},
        {"D6D0", "\xD6\xD0", "\u4E2D"},
        {"A1A1", "\xA1\xA1", "\u3000"},
        {"A2E3", "\xA2\xE3", "\u20AC"},
        {"8140", "\x81\x40", "\u4E02"},
        {"FE50", "\xFE\x50", "\u2E81"},
        {"A8BC empty", "\xA8\xBC", "\uFFFD"},
        {"A3A0 ideographic space", "\xA3\xA0", "\u3000"},
        {"two-byte UTF-8 output", "\xA1\xE3\xA6\xA1", "\u00B0\u0391"},
        {"GBK between ASCII", "ab\xD6\xD0\xCE\xC4" "cd", "ab\u4E2D\u6587cd"},
        {"lone lead byte at end", "a\x81", "a\uFFFD"},
        {"user-defined code A140", "\xA1\x40", "\uFFFD"},
        {"user-defined code AAA1", "\xAA\xA1z", "\uFFFDz"},
        {"trail below range", std::string("\x81\x20", 2), "\uFFFD "},
        {"trail 0x7F", "\x81\x7F", "\uFFFD\x7F"},
        {"trail 0xFF", "\x81\xFF", "\uFFFD\uFFFD"},
        {"trail NUL", std::string("\x81\x00", 2), std::string("\uFFFD\0", 4)},
        {"0x80 euro", "\x80", "\u20AC"},
        {"0xFF", "\xFF" "a", "\uFFFDa"},
        {"four-byte GB18030", "\x81\x30\x81\x30", "\uFFFD0\uFFFD0"},
        {"long ASCII run with tail", many + "\xB0\xA1", many + "\u554A"},
        // Decoded Chinese text is half again as long as its GBK bytes.
        {"output longer than input", repeat("\xD6\xD0", 5000) + "\xFF\xFF", repeat("\u4E2D", 5000) + "\uFFFD\uFFFD"},
    };
    // The same string serves all rows and starts filled, so a decoder that appended instead of
    // replacing would fail at the first, empty row.
    std::string out = "left over";
    for (const Case& c : cases) {
        gbkDecode(c.in, out);
        EXPECT_EQ(out, c.want) << c.name;
    }
}

}  // namespace
