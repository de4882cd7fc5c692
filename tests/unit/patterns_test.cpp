/*
 * Checks that text matching configured patterns is cut from a body or a single line, and that a
 * bad pattern is named. compilePatterns turns the whole list into one value, or gives none and
 * fills a PatternError; removeMatchesFromBody and removeMatches then work with that value. The
 * body form goes line by line and drops a line which the removal leaves blank, whereas the
 * one-line form edits its string in place and reports such a line by returning false.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scrapers/page/patterns.h"

namespace {

// A line is dropped only if a match took text from it and nothing but blanks remain, U+3000 and
// U+00A0 among them. Lines that were blank before stay, as does a line where the pattern matched
// the empty string.
TEST(PatternsTest, RemoveFromBody) {
    struct Case {
        const char* name;
        std::vector<std::string> patterns;
        std::string body, want;
    };
    // Patterns run one after the other on the result so far: removing 明月 turns 举头望明月， into 举头望，,
    // which only then matches the second pattern. When the last line is dropped, the line feed
    // before it goes too.
    const Case cases[] = {
        {"no patterns", {}, "床前明月光，\n\n疑是地上霜。", "床前明月光，\n\n疑是地上霜。"},
        {"at the start of a line", {"^广告："}, "广告：床前明月光，\n疑是地上霜。广告：", "床前明月光，\n疑是地上霜。广告："},
        {"in the middle, every match", {"（广告）"}, "床前（广告）明月（广告）光，", "床前明月光，"},
        {"a line left empty is dropped", {"本章未完.*"}, "床前明月光，\n本章未完，请点击下一页\n疑是地上霜。",
         "床前明月光，\n疑是地上霜。"},
        {"a line left blank is dropped", {"广告"}, "床前明月光，\n\u3000\u3000广告\u00A0 \t\n疑是地上霜。",
         "床前明月光，\n疑是地上霜。"},
        {"lines blank before stay as they are", {"广告"}, "床前明月光，\n\n\u3000\u3000\n \r\n疑是地上霜。",
         "床前明月光，\n\n\u3000\u3000\n \r\n疑是地上霜。"},
        {"other lines stay byte for byte", {"广告"}, "\u3000\u3000床前广告明月光， \n\xFF疑是地上霜。",
         "\u3000\u3000床前明月光， \n\xFF疑是地上霜。"},
        {"full-width brackets, lazily", {"一秒记住【.*?】"}, "一秒记住【某某小说网】床前明月光，【注】",
         "床前明月光，【注】"},
        {"^ and $ at each line's ends", {"^举头.*", "霜。$"}, "床前明月光，疑是地上霜。\n举头望明月，\n低头思故乡。举头",
         "床前明月光，疑是地上\n低头思故乡。举头"},
        {"patterns in turn", {"明月", "举头望，"}, "举头望明月，\n低头思故乡。", "低头思故乡。"},
        {"a match of nothing empties nothing", {"x*"}, "\n床前明月光，\n", "\n床前明月光，\n"},
        {"a dot is one character, not one byte", {"床."}, "床前明月光，", "明月光，"},
        {"everything removed", {".*"}, "床前明月光，\n疑是地上霜。", ""},
        {"the first and last lines dropped", {"^广告$"}, "广告\n床前明月光，\n广告", "床前明月光，"},
        {"a trailing line feed stays", {"广告"}, "床前明月光，广告\n", "床前明月光，\n"},
    };
    for (const Case& c : cases) {
        scrapers::PatternError err;
        const auto p = scrapers::compilePatterns(c.patterns, &err);
        // ASSERT and not EXPECT, because *p below needs a value.
        ASSERT_TRUE(p.has_value()) << c.name << ": " << err.pattern << ": " << err.message;
        EXPECT_EQ(scrapers::removeMatchesFromBody(*p, c.body), c.want) << c.name;
    }
}

TEST(PatternsTest, OneLine) {
    const auto p = scrapers::compilePatterns({"广告"});
    ASSERT_TRUE(p.has_value());
    std::string line = "床前广告明月光，";
    EXPECT_TRUE(scrapers::removeMatches(*p, line));
    EXPECT_EQ(line, "床前明月光，");
    line = " 广告\u3000";
    EXPECT_FALSE(scrapers::removeMatches(*p, line));
    line = "\u3000";
    // Blank from the start and without a match, so the line is kept and the answer is true, unlike
    // the line above that the removal itself emptied.
    EXPECT_TRUE(scrapers::removeMatches(*p, line));
    EXPECT_EQ(line, "\u3000");
}

TEST(PatternsTest, InvalidPatternNamed) {
    scrapers::PatternError err;
    // One bad pattern refuses the whole list, though its neighbours are valid.
    EXPECT_FALSE(scrapers::compilePatterns({"广告", "一秒记住【(.*?】", "x"}, &err).has_value());
    EXPECT_EQ(err.pattern, "一秒记住【(.*?】");
    EXPECT_NE(err.message.find("missing )"), std::string::npos) << err.message;
    // Back-references are not RE2's.
    EXPECT_FALSE(scrapers::compilePatterns({"(a)\\1"}, &err).has_value());
    EXPECT_EQ(err.pattern, "(a)\\1");
    EXPECT_FALSE(err.message.empty());
    // A lone FF byte is not UTF-8 and is refused in a pattern, although the same byte in a body
    // passes through untouched.
    EXPECT_FALSE(scrapers::compilePatterns({"\xFF"}, &err).has_value());
    EXPECT_FALSE(scrapers::compilePatterns({"a"}, nullptr).value().list.empty());
}

// A pattern a backtracking engine takes exponential time over; RE2 is linear.
TEST(PatternsTest, PathologicalPatternOnALongLineFinishes) {
    const auto p = scrapers::compilePatterns({"(a*)*b"});
    ASSERT_TRUE(p.has_value());
    // 1,048,576 letters with no b, so the first line has no match and stays. The second line is
    // the same with a b at its end: it matches whole, is left empty and goes together with its
    // line feed.
    const std::string line(1 << 20, 'a');
    EXPECT_EQ(scrapers::removeMatchesFromBody(*p, line + "\n" + line + "b"), line);
}

}  // namespace
