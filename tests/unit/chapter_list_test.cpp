// The final chapter list: links joined or resolved, each page kept once where book.unique asks, the order
// reversed where book.reverse asks, and the repeats counted where it does not.
#include <gtest/gtest.h>

#include "scrapers/page/page.h"

namespace {

using scrapers::ChapterList;

ChapterList listOf(const std::vector<std::string>& hrefs, bool unique, bool reverse = false) {
    scrapers::Book rules;
    rules.Unique = unique;
    rules.Reverse = reverse;
    rules.Links = scrapers::LinkMode::Resolve;
    const scrapers::URL page = *scrapers::parseURL("http://h.example/book/1/");
    return scrapers::chapterList({{page, hrefs}}, page, rules);
}

// Cuts the 24 characters of the base address by length, without comparing them, so each URL must
// be at least that long or substr throws.
std::vector<std::string> paths(const ChapterList& list) {
    std::vector<std::string> out;
    for (const std::string& u : list.urls) out.push_back(u.substr(std::string("http://h.example/book/1/").size()));
    return out;
}

TEST(ChapterListTest, EachPageOnceAndTheRepeatsCounted) {
    struct Case {
        const char* label;
        std::vector<std::string> hrefs;
        bool reverse;
        std::vector<std::string> unique;       // with book.unique
        // Indexes refer to the final order, but the copy that counts as a repeat is the earlier
        // one in page order. Newest first, 3 3 2 1 has its repeat at index 0, which lands at index
        // 3 once the list is reversed to 1 2 3 3.
        std::vector<size_t> repeatedWithout;  // without it: where the copies stand
    };
    const std::vector<Case> cases = {
        {"no repeat", {"1.html", "2.html", "3.html"}, false, {"1.html", "2.html", "3.html"}, {}},
        {"latest block above", {"3.html", "2.html", "1.html", "2.html", "3.html"}, false, {"1.html", "2.html", "3.html"}, {0, 1}},
        {"repeat at the end", {"1.html", "2.html", "3.html", "3.html"}, false, {"1.html", "2.html", "3.html"}, {2}},
        {"spelt another way", {"1.html", "./1.html#top", "2.html"}, false, {"1.html", "2.html"}, {0}},
        {"newest first, latest block above", {"3.html", "3.html", "2.html", "1.html"}, true, {"1.html", "2.html", "3.html"}, {3}},
    };
    for (const Case& c : cases) {
        ChapterList kept = listOf(c.hrefs, true, c.reverse);
        EXPECT_EQ(paths(kept), c.unique) << c.label;
        EXPECT_TRUE(kept.repeated.empty()) << c.label;
        // Without unique nothing may be dropped, so the size must equal that of the input.
        ChapterList all = listOf(c.hrefs, false, c.reverse);
        EXPECT_EQ(all.urls.size(), c.hrefs.size()) << c.label;
        EXPECT_EQ(all.repeated, c.repeatedWithout) << c.label;
    }
}

}  // namespace
