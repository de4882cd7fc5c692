/*
 * Checks the removal of unwanted elements from a parsed page, seen through the two readers that
 * follow it: cleanBody on the inner HTML and tidyText on the tree. dropMatching changes the
 * document in place, so each test parses the page anew and finds the content node before the drop.
 * Its result is the number of subtrees taken out, not of elements matched.
 */
#include <gtest/gtest.h>

#include <string>

#include "scrapers/page/clean.h"
#include "scrapers/page/drop.h"
#include "scrapers/page/html.h"
#include "scrapers/page/selector.h"
#include "scrapers/page/tidy.h"

namespace {

// Each unwanted element holds a line break, so that without the drop some of
// its text would be left even by the plain mode's tag stripping.
const std::string kPage =
    "<!DOCTYPE html><html><body><h1>静夜思</h1><div id=\"content\">"
    "床前明月光，<br/>"
    "<div class=\"ad\">广告<br/>请收藏<div class=\"ad\">内层广告<br/></div></div>"
    "<script>var s = '脚本<br/>';</script>"
    "疑是地上霜。<br/>"
    "<center>推荐<br/>阅读</center>"
    "举头望明月，<br/>低头思故乡。"
    "</div><div class=\"ad\">页脚广告</div></body></html>";

struct Dropped {
    size_t count = 0;
    std::string plain, tidy;
};

// The drop comes between finding the content and reading it, so both readers work on the same
// changed tree. A page that does not parse gives a default Dropped, whose empty texts make the
// callers' text checks fail.
Dropped dropThenRead(std::string_view contentSelector, std::string_view dropSelector) {
    auto d = scrapers::parseHTML(kPage);
    if (d == nullptr) return {};
    const scrapers::Node* content = scrapers::selectFirst(*d, scrapers::compileSelector(contentSelector));
    Dropped out;
    out.count = scrapers::dropMatching(*d, content, scrapers::compileSelector(dropSelector));
    out.plain = scrapers::cleanBody(scrapers::innerHTML(*d, content));
    out.tidy = scrapers::tidyText(content, "静夜思");
    return out;
}

TEST(DropTest, MatchesInsideTheContentGo) {
    const Dropped got = dropThenRead("#content", ".ad, script, center");
    // The nested .ad and center go with their outer ones.
    EXPECT_EQ(got.count, 3u);
    EXPECT_EQ(got.plain, "床前明月光，\n疑是地上霜。\n举头望明月，\n低头思故乡。");
    EXPECT_EQ(got.tidy, "\u3000\u3000床前明月光，\n\u3000\u3000疑是地上霜。\n\u3000\u3000举头望明月，\n\u3000\u3000低头思故乡。");
}

TEST(DropTest, NothingMatchingLeavesTheBody) {
    const Dropped got = dropThenRead("#content", "table");
    const Dropped none = dropThenRead("#content", "");
    EXPECT_EQ(got.count, 0u);
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(got.plain, none.plain);
    EXPECT_EQ(got.tidy, none.tidy);
    for (const char* leaked : {"广告", "内层广告", "脚本", "推荐"}) EXPECT_NE(got.plain.find(leaked), std::string::npos) << leaked;
    // The script's word is looked for in the plain text only; the other three must show in both,
    // which proves that their absence in the first test comes from the drop.
    for (const char* leaked : {"广告", "内层广告", "推荐"}) EXPECT_NE(got.tidy.find(leaked), std::string::npos) << leaked;
}

TEST(DropTest, TheContentElementItselfStays) {
    // The selector matches four divs: the content, the two nested ads and the footer. The content
    // is exempt, the footer lies outside it, and the inner ad leaves with the outer one, so one
    // removal is counted.
    const Dropped got = dropThenRead("#content", "div");
    // Only the ads inside go; the content div and the footer outside stay.
    EXPECT_EQ(got.count, 1u);
    EXPECT_EQ(got.tidy.find("广告"), std::string::npos);
    EXPECT_NE(got.tidy.find("床前明月光"), std::string::npos);

    auto d = scrapers::parseHTML(kPage);
    ASSERT_NE(d, nullptr);
    const scrapers::Node* content = scrapers::selectFirst(*d, scrapers::compileSelector("#content"));
    EXPECT_EQ(scrapers::dropMatching(*d, content, scrapers::compileSelector("#content")), 0u);
    // Pointer equality: the same node is still attached at its old place under body.
    EXPECT_EQ(scrapers::selectFirst(*d, scrapers::compileSelector("body > #content")), content);
    EXPECT_NE(scrapers::text(content).find("内层广告"), std::string::npos);
    // Outside the content nothing goes.
    EXPECT_EQ(scrapers::selectAll(*d, scrapers::compileSelector(".ad")).size(), 3u);
    EXPECT_EQ(scrapers::dropMatching(*d, nullptr, scrapers::compileSelector(".ad")), 0u);
}

TEST(DropTest, DeepNesting) {
    // Tables stay open past the parser's depth cap, so this tree is 100,000 deep.
    constexpr int kDepth = 25'000;
    std::string page = "<body><div id=content>床前明月光，";
    // Each round adds four levels, as the parser puts a tbody between table and tr. Every
    // thousandth cell has class q, 25 in all; the first, at i = 999, encloses the other 24 and the
    // last line of text, so a single removal clears them all.
    for (int i = 0; i < kDepth; ++i) page += i % 1000 == 999 ? "<table><tr><td class=q>" : "<table><tr><td>";
    page += "疑是地上霜。";
    auto d = scrapers::parseHTML(page);
    ASSERT_NE(d, nullptr);
    const scrapers::Node* content = scrapers::selectFirst(*d, scrapers::compileSelector("#content"));
    EXPECT_EQ(scrapers::dropMatching(*d, content, scrapers::compileSelector("td.q")), 1u);
    EXPECT_EQ(scrapers::tidyText(content, ""), "\u3000\u3000床前明月光，");
    EXPECT_EQ(scrapers::selectAll(*d, scrapers::compileSelector("td.q")).size(), 0u);
}

}  // namespace
