// A catalogue page's bytes to its title, links and facts.
#include <gtest/gtest.h>

#include "scrapers/page/page.h"

namespace {

// The one row expected to look like a chapter is the one with a #content element, so
// Chapter.Content has to be set here beside the Book selectors.
scrapers::CatalogueRules rules() {
    scrapers::C config;
    config.Book.Name = "#info>h1";
    config.Book.ContentList = "#list dd>a";
    config.Book.Author = "#info .author";
    config.Chapter.Content = "#content";
    std::string err;
    std::vector<std::string> warnings;
    return *scrapers::catalogueRules(config, err, warnings);
}

TEST(CatalogueTest, FactsAndWhatThePageIs) {
    // In the first row the label and its full-width colon go, leaving 李白. In the third the same
    // word stands in brackets after the name with no colon, so the text is kept whole.
    struct Case {
        const char* label;
        std::string page;
        std::string author;
        size_t links;
        bool looksLikeChapter;
    };
    const std::vector<Case> cases = {
        {"author after a full-width label", "<div id=info><h1>书</h1><p class=author>作者：李白</p></div><div id=list><dd><a href=1.html>一</a></dd></div>",
         "李白", 1, false},
        {"author after an ASCII colon", "<div id=info><p class=author> 作者:  王维 </p></div>", "王维", 0, false},
        {"author as it stands", "<div id=info><p class=author>杜甫（作者）</p></div>", "杜甫（作者）", 0, false},
        {"a chapter's page", "<div class=bookname><h1>第一章</h1></div><div id=content>正文</div>", "", 0, true},
        {"a page of neither", "<p>页面不存在</p>", "", 0, false},
    };
    const scrapers::CatalogueRules sel = rules();
    for (const Case& c : cases) {
        // Even a page with no match must give a value, with an empty author and no links. The
        // assertion stops the test before an empty optional is dereferenced.
        std::optional<scrapers::Catalogue> got = scrapers::readCatalogue({c.page, "", ""}, true, sel);
        ASSERT_TRUE(got) << c.label;
        EXPECT_EQ(got->facts.author, c.author) << c.label;
        EXPECT_EQ(got->links.size(), c.links) << c.label;
        EXPECT_EQ(got->looksLikeChapter, c.looksLikeChapter) << c.label;
    }
}

}  // namespace
