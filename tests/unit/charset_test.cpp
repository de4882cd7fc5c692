/*
 * Checks how a page's encoding is chosen and how its bytes become UTF-8 text. Labels, the
 * Content-Type header and the meta prescan are tested apart, then together through detectCharset,
 * which ranks byte order mark, header, meta and fallback in that order. decodeAs is held against a
 * table and against the system's iconv program, with the two poems as shared input. The last test
 * covers catalogueCharset, which answers whether a page is UTF-8 and what declared it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "scrapers/page/charset.h"
#include "support/process.h"

namespace {

using namespace std::string_literals;
using scrapers::Charset;
using scrapers::CharsetSetting;

// Left as nullopt rather than a typed empty optional, because the tables need it to convert to
// both optional<Charset> and optional<CharsetSetting>.
constexpr auto none = std::nullopt;

// Reads two digits at a time, so "a7c9" gives the bytes A7 and C9, and a single digit left at the
// end is dropped. The pair is copied into a std::string because stoi does not take a string_view.
// A pair that does not start with a hex digit makes stoi throw, which for the constants below
// would happen before main.
std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// Quiet Night Thought in Big5, and Spring Dawn in GB18030 with U+20000 (95 32 82 36) and
// U+00DF (81 30 89 38) among its lines: encoded once with Python's codecs.
const std::string big5Poem = "床前明月光，疑是地上霜。舉頭望明月，低頭思故鄉。";
const std::string big5PoemBytes =
    fromHex("a7c9ab65a9faa4eba5faa141bac3ac4fa661a457c1f7a143c17cc059b1e6a9faa4eba141a743c059abe4ac47b66da143");
const std::string gbPoem = "春眠不覺曉，處處聞啼鳥。\U00020000ß€ 夜來風雨聲，花落知多少。";
// Mixes the three lengths GB18030 has: one byte for the space, two for most characters and four
// for the two named above, 59 bytes in all.
const std::string gbPoemBytes = fromHex(
    "b4bac3dfb2bbd35895d4a3accc8ecc8ec284cce4f842a1a39532823681308938a2e320d2b981edef4cd3eac295a3acbba8c2e4d6aab6e0c9d9a1a3");

// Matching ignores case and trims the ends, but the rest must fit a known label whole: "utf 8" and
// "gbk2" fail. GB2312 and its aliases give Gbk, while GB18030 stays a value of its own.
TEST(CharsetLabel, Table) {
    const std::pair<std::string_view, std::optional<Charset>> cases[] = {
        {"utf-8", Charset::Utf8},         {"UTF8", Charset::Utf8},          {"unicode-1-1-utf-8", Charset::Utf8},
        {" \tUtf-8\r\n", Charset::Utf8},  {"gbk", Charset::Gbk},            {"GB2312", Charset::Gbk},
        {"x-gbk", Charset::Gbk},          {"chinese", Charset::Gbk},        {"csgb2312", Charset::Gbk},
        {"csiso58gb231280", Charset::Gbk}, {"gb_2312", Charset::Gbk},       {"gb_2312-80", Charset::Gbk},
        {"iso-ir-58", Charset::Gbk},      {"GB18030", Charset::Gb18030},    {"big5", Charset::Big5},
        {"Big5-HKSCS", Charset::Big5},    {"cn-big5", Charset::Big5},       {"csbig5", Charset::Big5},
        {"x-x-big5", Charset::Big5},      {"", none},                       {"utf-16", none},
        {"windows-1252", none},           {"utf 8", none},                  {"gbk2", none},
        {"\xA0gbk", none},  // only ASCII white space is trimmed
    };
    for (const auto& [label, want] : cases) EXPECT_EQ(scrapers::charsetFromLabel(label), want) << label;
}

// Takes the same aliases as a page label, such as gb2312 for Gbk, and adds auto. An empty value is
// not read as auto, and "automatic" shows that a prefix is not enough.
TEST(CharsetSetting, Values) {
    const std::pair<std::string_view, std::optional<CharsetSetting>> cases[] = {
        {"auto", CharsetSetting::Auto},   {"AUTO", CharsetSetting::Auto},       {"gbk", CharsetSetting::Gbk},
        {"gb18030", CharsetSetting::Gb18030}, {"big5", CharsetSetting::Big5},   {"utf-8", CharsetSetting::Utf8},
        {"gb2312", CharsetSetting::Gbk},  {"", none},                           {"automatic", none},
        {"latin1", none},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(scrapers::charsetSetting(value), want) << value;
}

// A semicolon inside quotes does not end a parameter, and a backslash in a quoted value is
// removed, so "gb\18030" reads as gb18030. The first charset with a value decides: an empty one is
// passed over and big5 after it is found, but an unknown one such as klingon ends the search with
// no answer.
TEST(CharsetContentType, Table) {
    const std::pair<std::string_view, std::optional<Charset>> cases[] = {
        {"text/html; charset=GBK", Charset::Gbk},
        {"text/html;charset=utf-8", Charset::Utf8},
        {"text/html; charset=\"big5\"", Charset::Big5},
        {"text/html ;  CHARSET = gb18030 ", Charset::Gb18030},
        {"text/html; q=\"a;b\"; charset=gb2312; level=1", Charset::Gbk},
        {"text/html; format=flowed; charset=\"gb\\18030\"", Charset::Gb18030},
        {"text/html; charset=gbk; charset=utf-8", Charset::Gbk},
        {"text/html; charset=; charset=big5", Charset::Big5},
        {"text/html; charset=klingon; charset=big5", none},
        {"text/html", none},
        {"", none},
        {"text/html; charset", none},
        {"text/html; mycharset=gbk", none},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(scrapers::charsetFromContentType(value), want) << value;
}

// Unlike the header, a meta tag with an unknown label is passed over and the next one is tried.
// Tags are skipped with their quoted attributes, so a meta written inside a title's attribute is
// not seen. A declared utf-16le gives Utf8, since a tag that can be read byte by byte shows that
// the page is not UTF-16.
TEST(CharsetPrescan, Table) {
    // Longer than the 1,024 bytes scanned, so a tag behind it is wholly out of reach. The row with
    // 1,010 spaces instead cuts through the tag: 14 more bytes fit, which is "<meta charset="
    // without its value.
    const std::string padding(1100, ' ');
    const std::pair<std::string, std::optional<Charset>> cases[] = {
        {"<META CHARSET=\"UTF-8\">", Charset::Utf8},
        {"<meta charset='gbk'>", Charset::Gbk},
        {"<meta charset=big5>", Charset::Big5},
        {"<meta charset=gb18030/>", none},  // an unquoted value runs to white space or '>'
        {"<meta charset=gb18030 />", Charset::Gb18030},
        {"<Meta Http-Equiv=\"Content-Type\" Content=\"text/html; charset=gb2312\">", Charset::Gbk},
        {"<meta content='text/html; charset=big5' http-equiv='content-type'>", Charset::Big5},
        {"<meta content=\"text/html; charset='gbk'\" http-equiv=content-type>", Charset::Gbk},
        {"<meta content=\"text/html; charset=gbk\">", none},  // no http-equiv: a content alone is no declaration
        {"<meta http-equiv=refresh content=\"0; charset=gbk\">", none},
        {"<meta name=viewport content=width=device-width><meta charset=big5>", Charset::Big5},
        {"<!-- <meta charset=big5> --><meta charset=gbk>", Charset::Gbk},
        {"<!--><meta charset=big5>", Charset::Big5},  // "<!-->" is a whole comment
        {"<!-- <meta charset=big5>", none},
        {"<title x='<meta charset=big5>'>t</title><meta charset=gbk>", Charset::Gbk},
        {"<!DOCTYPE html><html lang=zh><head><meta charset=\"utf-8\">", Charset::Utf8},
        {"<?xml version=\"1.0\" encoding=\"big5\"?><meta charset=gbk>", Charset::Gbk},
        {"<meta charset=klingon><meta charset=big5>", Charset::Big5},
        {"<meta charset=utf-16le>", Charset::Utf8},
        {"<meta charset=gbk charset=big5>", Charset::Gbk},
        {"<meta charset=gbk content='text/html; charset=big5' http-equiv=content-type>", Charset::Gbk},
        {std::string(1010, ' ') + "<meta charset=\"big5\">", none},  // cut at 1,024 bytes
        {padding + "<meta charset=big5>", none},
        {"<metacharset=big5>", none},
        {"<p>charset=big5</p>", none},
        {"", none},
    };
    for (const auto& [page, want] : cases) EXPECT_EQ(scrapers::prescanMeta(page), want) << page;
}

TEST(CharsetDetect, Order) {
    const std::string bom = "\xEF\xBB\xBF";
    // In the first four rows the fallback differs from the wanted answer, so a step that failed
    // and fell through would show.
    struct Case {
        const char* name;
        std::string page;
        std::string contentType;
        Charset fallback;
        Charset want;
    };
    // The last row needs the s suffix because its text holds NUL bytes; converted from a plain
    // literal, the string would end at the first of them.
    const Case cases[] = {
        {"BOM beats header and meta", bom + "<meta charset=gbk>", "text/html; charset=big5", Charset::Gbk, Charset::Utf8},
        {"header beats meta", "<meta charset=gbk>", "text/html; charset=big5", Charset::Utf8, Charset::Big5},
        {"unknown header label: meta", "<meta charset=gbk>", "text/html; charset=x-nonsense", Charset::Utf8, Charset::Gbk},
        {"meta", "<meta charset=gb18030>", "text/html", Charset::Utf8, Charset::Gb18030},
        {"fallback", "<p>静夜思</p>", "", Charset::Gbk, Charset::Gbk},
        {"UTF-16 BOM is no answer", "\xFF\xFE<\0p\0>\0"s, "", Charset::Gbk, Charset::Gbk},
    };
    for (const Case& c : cases) EXPECT_EQ(scrapers::detectCharset(c.page, c.contentType, c.fallback), c.want) << c.name;

    // Auto runs the detection, so the meta tag beats the Gbk fallback. A fixed setting overrules
    // the byte order mark, the header and the meta tag together, though all three disagree with it
    // in the second check.
    EXPECT_EQ(scrapers::pageCharset(CharsetSetting::Auto, "<meta charset=big5>", "", Charset::Gbk), Charset::Big5);
    EXPECT_EQ(scrapers::pageCharset(CharsetSetting::Gbk, bom + "<meta charset=big5>", "charset=utf-8", Charset::Utf8),
              Charset::Gbk);
}

TEST(CharsetDecode, Table) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string fffd = "\uFFFD";
    struct Case {
        const char* name;
        Charset cs;
        std::string in;
        std::string want;
        // False for Charset::Utf8, whose bytes come through unchanged apart from a leading byte
        // order mark. True where the text was converted, even if U+FFFD stands in it or it is
        // empty.
        bool knownUtf8;
    };
    // The rows with bad input fix how much one U+FFFD replaces. An ASCII byte after a lead byte is
    // read again, so A4 before "<p>" cannot swallow the tag's "<". In 81 30 41 only the lead is
    // replaced, and "0A" comes back as text. A well-formed but unmapped sequence goes whole, and a
    // sequence cut off by the end gives one U+FFFD, even when three bytes of it are there.
    // Literals such as "a\x80" "b" are split because the hex escape would otherwise take the b as
    // another digit.
    const Case cases[] = {
        {"utf-8 passes through", Charset::Utf8, "<p>静夜思</p>", "<p>静夜思</p>", false},
        {"utf-8 BOM stripped", Charset::Utf8, bom + "<p>x</p>", "<p>x</p>", false},
        {"utf-8 BOM only at the start", Charset::Utf8, "a" + bom, "a" + bom, false},
        {"gbk", Charset::Gbk, "\xD4\xC2", "月", true},
        {"big5 poem", Charset::Big5, big5PoemBytes, big5Poem, true},
        {"gb18030 poem", Charset::Gb18030, gbPoemBytes, gbPoem, true},
        {"gb18030 four bytes", Charset::Gb18030, "\x95\x32\x82\x36", "\U00020000", true},
        {"gb18030 BOM stripped", Charset::Gb18030, "\x84\x31\x95\x33\xB4\xBA", "春", true},
        {"gb18030 lone 0x80 is the euro", Charset::Gb18030, "a\x80" "b", "a€b", true},
        {"gb18030 0xFF", Charset::Gb18030, "\xFF\xB4\xBA", fffd + "春", true},
        {"gb18030 ASCII trail read again", Charset::Gb18030, "\x81\x7F" "ab", fffd + "\x7F" "ab", true},
        {"gb18030 bad four bytes: lead only", Charset::Gb18030, "\x81\x30\x41" "c", fffd + "0Ac", true},
        {"gb18030 unmapped four bytes go whole", Charset::Gb18030, "\xFE\x39\xFE\x39" "c", fffd + "c", true},
        {"gb18030 cut two bytes", Charset::Gb18030, "ab\xB4", "ab" + fffd, true},
        {"gb18030 cut four bytes", Charset::Gb18030, "ab\x95\x32\x82", "ab" + fffd, true},
        {"big5 combining pair", Charset::Big5, "\x88\x62", "\u00CA\u0304", true},
        {"big5 0x80", Charset::Big5, "a\x80" "b", "a" + fffd + "b", true},
        {"big5 0xFF", Charset::Big5, "\xFF\xA4\xEB", fffd + "月", true},
        {"big5 unmapped pair goes whole", Charset::Big5, "\x81\xA1\xA4\xEB", fffd + "月", true},
        {"big5 ASCII trail read again", Charset::Big5, "\xA4" "<p>", fffd + "<p>", true},
        {"big5 cut", Charset::Big5, "\xA4\xEB\xA4", "月" + fffd, true},
        {"big5 empty", Charset::Big5, "", "", true},
    };
    for (const Case& c : cases) {
        // Declared outside the call so that it outlives the checks on d.text, which may point into
        // it.
        std::string buf;
        const scrapers::Decoded d = scrapers::decodeAs(c.cs, c.in, buf);
        EXPECT_EQ(std::string(d.text), c.want) << c.name;
        EXPECT_EQ(d.knownUtf8, c.knownUtf8) << c.name;
    }
}

// The same bytes through the system's iconv program give the same text;
// a long page makes the decoder grow its buffer and cross many calls.
TEST(CharsetDecode, AgreesWithIconvProgram) {
    // With the line feed a poem is 49 bytes in Big5 and 60 in GB18030, so the pages come to 98,000
    // and 120,000 bytes.
    std::string longBig5, longGb;
    for (int i = 0; i < 2000; ++i) {
        longBig5 += big5PoemBytes + "\n";
        longGb += gbPoemBytes + "\n";
    }
    const std::pair<Charset, std::string> cases[] = {{Charset::Big5, longBig5}, {Charset::Gb18030, longGb}};
    for (const auto& [cs, bytes] : cases) {
        // Charset::Big5 also covers the HKSCS additions, as its label and the combining pair above
        // show, so the program is asked for that variant and not for plain BIG5.
        const char* from = cs == Charset::Big5 ? "BIG5-HKSCS" : "GB18030";
        const auto r = testing_support::run({.argv = {"/usr/bin/iconv", "-f", from, "-t", "UTF-8"}, .input = bytes});
        // Stops here with the program's own error text, as comparing against the output of a
        // failed run would say nothing useful.
        ASSERT_EQ(r.status, 0) << r.err;
        std::string buf;
        EXPECT_EQ(std::string(scrapers::decodeAs(cs, bytes, buf).text), r.out) << from;
    }
}

// A handle left mid-sequence by one page must not leak into the next.
TEST(CharsetDecode, EachCallStartsAfresh) {
    // One buffer serves all four calls. Were state carried over, A4 and EB would join into 月, and
    // 95 32 with 82 36 into U+20000; each half must instead give its own U+FFFD.
    std::string buf;
    EXPECT_EQ(std::string(scrapers::decodeAs(Charset::Big5, "\xA4", buf).text), "\uFFFD");
    EXPECT_EQ(std::string(scrapers::decodeAs(Charset::Big5, "\xEB", buf).text), "\uFFFD");
    EXPECT_EQ(std::string(scrapers::decodeAs(Charset::Gb18030, "\x95\x32", buf).text), "\uFFFD");
    EXPECT_EQ(std::string(scrapers::decodeAs(Charset::Gb18030, "\x82\x36", buf).text), "\uFFFD");
}

// The catalogue decides for the run: the rule first; where it misses, a UTF-8 declaration over UTF-8
// bytes; and a warning for UTF-8 bytes that nothing declares.
TEST(CatalogueCharset, RuleThenDeclarationThenWarning) {
    const std::string utf8Text = "<p>\u7B2C\u4E00\u7AE0 \u5E8A\u524D\u660E\u6708\u5149</p>";
    // Starts its text with B5, a byte that cannot begin a UTF-8 sequence, so a header claiming
    // UTF-8 is contradicted by the bytes and utf stays false.
    const std::string gbkText = "<p>\xB5\xDA\xD2\xBB\xD5\xC2</p>";
    struct Case {
        const char* label;
        std::string raw, contentType;
        bool utf;
        // Empty beside a true utf means that the rule itself matched. The capitals of the META row
        // miss the rule, so there the declaration is found and named.
        std::string_view declaredBy;
        // Set for the row that has UTF-8 bytes and no declaration. Plain ASCII is valid UTF-8 too
        // but leaves it false, since such bytes do not tell the encodings apart.
        bool looksUtf8;
    };
    const std::vector<Case> cases = {
        {"the rule", "<meta charset=utf-8>" + utf8Text, "text/html", true, "", false},
        {"AJAX list, header says utf-8", utf8Text, "text/html; charset=UTF-8", true, "Content-Type", false},
        {"meta in capitals", "<META CHARSET=\"Utf-8\">" + utf8Text, "text/html", true, "<meta>", false},
        {"header says utf-8, bytes are GBK", gbkText, "text/html; charset=utf-8", false, "", false},
        {"header says gbk over a utf-8 meta", "<META charset=UTF-8>" + utf8Text, "text/html; charset=gbk", false, "", false},
        {"nothing declared, UTF-8 bytes", utf8Text, "text/html", false, "", true},
        {"nothing declared, GBK bytes", gbkText, "", false, "", false},
        {"nothing declared, ASCII", "<p>chapter one</p>", "", false, "", false},
    };
    for (const Case& c : cases) {
        const scrapers::CatalogueCharset got = scrapers::catalogueCharset(c.raw, c.contentType);
        EXPECT_EQ(got.utf, c.utf) << c.label;
        EXPECT_EQ(got.declaredBy, c.declaredBy) << c.label;
        EXPECT_EQ(got.looksUtf8, c.looksUtf8) << c.label;
    }
}

}  // namespace
