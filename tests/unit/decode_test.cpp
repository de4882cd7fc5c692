/*
 * Checks how a page's encoding is told and how its bytes then become UTF-8. charsetMatches looks
 * for the marker text in the raw bytes, applyCharsetRule turns a hit into the process-wide utf
 * flag, and g2u takes the encoding as an argument and either decodes GBK or hands the page on. The
 * flag outlives a test, so the test that changes it holds a guard.
 */
#include <gtest/gtest.h>

#include <string>

#include "scrapers/page/decode.h"
#include "scrapers/run/catalogue.h"

namespace {

using scrapers::applyCharsetRule;
using scrapers::charsetMatches;
using scrapers::g2u;

// Restores the process-wide flag so that tests do not leak into each other.
struct UtfFlag {
    // saved is filled in the initialiser list, before the body overwrites the flag.
    explicit UtfFlag(bool v) : saved(scrapers::utf) { scrapers::utf = v; }
    ~UtfFlag() { scrapers::utf = saved; }
    bool saved;
};

TEST(DecodeCharsetRule, Cases) {
    struct Case {
        const char* name;
        std::string page;
        bool want;
    };
    const std::string longLine(2'000'000, 'x');
    std::string manyMetas;
    // Half a million possible starts on one line, and none leads to a match: scanning the rest of
    // the line anew from each would read some 500 billion characters.
    for (int i = 0; i < 500'000; ++i) manyMetas += "meta";
    // A hit needs meta, at least one character other than a line feed, then utf or UTF, all on one
    // line. No other mix of cases counts, so Utf-8 and META miss.
    const Case cases[] = {
        {"meta charset utf-8", "<head>\n<meta charset=\"utf-8\">\n</head>", true},
        {"meta charset UTF-8", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />", true},
        {"meta charset gbk", "<meta charset=\"gbk\">", false},
        {"meta charset gb2312", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">", false},
        {"charset written Utf-8", "<meta charset=\"Utf-8\">", false},
        {"tag written META", "<META charset=\"utf-8\">", false},
        {"tag broken across lines", "<meta\ncharset=\"utf-8\">", false},
        {"meta directly followed by utf", "metautf", false},
        {"one character between", "meta utf", true},
        {"utf before meta", "utf <meta>", false},
        {"outside a charset declaration", "<p>metadata is stored as UTF text</p>", true},
        {"matching line after others", "<meta charset=gbk>\n<p>meta: utf</p>", true},
        {"later meta on another line", "meta\nx meta-UTF", true},
        {"carriage return counts", "meta\rutf", true},
        {"GBK bytes count", "meta\xD6\xD0utf", true},
        {"invalid UTF-8 byte counts", "meta\xFFutf", true},
        {"empty page", "", false},
        {"megabyte line", "<meta " + longLine + " UTF", true},
        {"megabyte line without utf", "<meta " + longLine, false},
        {"many metas, no utf", manyMetas + "ut", false},
    };
    for (const Case& c : cases) EXPECT_EQ(charsetMatches(c.page), c.want) << c.name;
}

TEST(DecodeCharsetRule, SetsButNeverClears) {
    UtfFlag flag(false);
    applyCharsetRule("<meta charset=gbk>");
    EXPECT_FALSE(scrapers::utf);
    applyCharsetRule("<meta charset=utf-8>");
    EXPECT_TRUE(scrapers::utf);
    applyCharsetRule("<meta charset=gbk>");
    EXPECT_TRUE(scrapers::utf);
}

TEST(DecodeG2u, Cases) {
    struct Case {
        const char* name;
        bool utf;
        std::string raw;
        std::string want;
    };
    const Case cases[] = {
        {"GBK page decoded", false, "<p>\xD6\xD0\xCE\xC4</p>", "<p>\u4E2D\u6587</p>"},
        // The three bytes of U+4E2D in UTF-8 read as one GBK code and a lead
        // byte without a valid trail.
        {"UTF-8 page missed by the rule", false, "<p>\u4E2D</p>", "<p>\u6D93\uFFFD</p>"},
        {"empty page, GBK", false, "", ""},
        {"UTF-8 page passed on", true, "<p>\u4E2D</p>", "<p>\u4E2D</p>"},
        {"GBK page passed on undecoded", true, "<p>\xD6\xD0</p>", "<p>\xD6\xD0</p>"},
        {"empty page, UTF-8", true, "", ""},
    };
    for (const Case& c : cases) {
        std::string buf;
        scrapers::Decoded got = g2u(c.raw, c.utf, buf);
        EXPECT_EQ(got.text, c.want) << c.name;
        // Only the GBK decoder's output is known to be UTF-8; a page taken as UTF-8 is still to be checked.
        EXPECT_EQ(got.knownUtf8, !c.utf) << c.name;
        // Equal pointers show that a page taken as UTF-8 is passed on without a copy, so the raw
        // page must outlive the result. An empty page is left out, as its pointer says nothing.
        if (c.utf && !c.raw.empty()) {
            EXPECT_EQ(got.text.data(), c.raw.data()) << c.name << ": copied";
        }
    }
}

}  // namespace
