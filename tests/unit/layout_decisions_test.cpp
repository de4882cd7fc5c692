// The layout finder's decisions, each on a small page: the list, its order, the further pages, the
// title, the body, the junk lines, the next page, and the words it reads.
#include <gtest/gtest.h>

#include <memory>

#include "scrapers/layout/catalogue.h"
#include "scrapers/layout/chapter.h"
#include "scrapers/layout/text.h"
#include "scrapers/layout/yaml.h"
#include "scrapers/page/page.h"

namespace {

using namespace scrapers::layout;

// Keeps a parsed page and the view the finder reads it through. The view holds a bare pointer into
// the document that doc owns, so a Page must outlive any copy of its view. Moving a Page is fine:
// the unique_ptr hands over the same document, and the pointer still fits.
struct Page {
    std::unique_ptr<scrapers::Document> doc;
    PageView view;
};

Page pageOf(const std::string& html, const std::string& url = "http://h.example/book/12/") {
    Page p;
    p.doc = scrapers::parseHTML(html);
    // The result is dereferenced unchecked, so the address must be one parseURL accepts. Relative
    // links in the test pages resolve against it.
    p.view.url = *scrapers::parseURL(url);
    p.view.doc = p.doc.get();
    // Taken from the finished document, since the body tests hide text through rules in the page's
    // own style element.
    p.view.hidden = hiddenOf(*p.doc);
    return p;
}

// Repeats item with {n} replaced by each number from one end to the other, both ends included.
// When from is above to it counts down: items(8, 6) gives 8, 7, 6, which is how a block of latest
// chapters is written here.
std::string items(int from, int to, const std::string& item = "<dd><a href=\"{n}.html\">第{n}章 标题{n}</a></dd>") {
    std::string out;
    for (int n = from; from <= to ? n <= to : n >= to; n += from <= to ? 1 : -1) {
        std::string i = item;
        // Searches from the start after each replacement, so an item may hold {n} several times;
        // it ends because digits never form a new {n}. With n = 1, /book/{n}{n}7/ becomes
        // /book/117/.
        for (size_t at; (at = i.find("{n}")) != std::string::npos;) i.replace(at, 3, std::to_string(n));
        out += i;
    }
    return out;
}

// Decides on a catalogue of a single page, with the chapter shape taken from that same page. The
// document dies on return, so the decision must hold nothing that points into it.
ListDecision listOf(const std::string& html) {
    Page p = pageOf(html);
    return decideChapterList({p.view}, chapterShape(p.view));
}

TEST(LayoutDecisionsTest, ChapterLists) {
    // Links outside the list, one of them to a neighbouring book, which must not raise the count
    // of 8 in the first two cases.
    const std::string nav = "<div class=nav><a href=/>首页</a><a href=/top/>排行</a><a href=/book/13/>别的书</a></div>";
    struct Case {
        const char* label;
        std::string html;
        std::string selector;
        // unique is expected where the selector also matches a second block repeating some links:
        // "ul.chapter a" finds 3 + 8 = 11 links but 8 addresses. reverse is expected where the
        // page lists the newest chapter first.
        bool unique, reverse;
        size_t chapters;
        // File name of the first address after ordering, so a list running from 9 down to 1 still
        // expects 1.html.
        std::string first;
    };
    // The counts show what belongs to a list. With volumes it is 3 + 1 + 3 = 7, as the unnumbered
    // note 90.html is kept; beside the shelf button it is 5, as a javascript: link is no chapter.
    // Under two headings, "dt:nth-of-type(2) ~ dd" skips the three latest links and leaves the 8
    // that follow the second heading.
    const std::vector<Case> cases = {
        {"dd list under an id", nav + "<div id=list><dl>" + items(1, 8) + "</dl></div>", "#list a", false, false, 8, "1.html"},
        {"li list under a class", nav + "<ul class=chapter-list>" + items(1, 6, "<li><a href='{n}.html'>第{n}章</a></li>") + "</ul>",
         ".chapter-list a", false, false, 6, "1.html"},
        {"a table of cells", "<table class=mulu><tr>" + items(1, 9, "<td><a href='/book/12/{n}.html'>第{n}章</a></td>") + "</tr></table>",
         ".mulu a", false, false, 9, "1.html"},
        {"bare links", "<div class=mulu>" + items(1, 5, "<a href='{n}.html'>第{n}章</a>") + "</div>", ".mulu a", false, false, 5, "1.html"},
        {"latest block in its own element above",
         "<div class=latest><ul>" + items(8, 6, "<li><a href='{n}.html'>第{n}章</a></li>") + "</ul></div><div id=list><ul>" +
             items(1, 8, "<li><a href='{n}.html'>第{n}章</a></li>") + "</ul></div>",
         "#list a", false, false, 8, "1.html"},
        {"latest block inside the same list under its own heading",
         "<div id=list><dl><dt>最新章节</dt>" + items(8, 6) + "<dt>正文</dt>" + items(1, 8) + "</dl></div>",
         "#list dt:nth-of-type(2) ~ dd > a", false, false, 8, "1.html"},
        {"newest first", "<div id=list><dl>" + items(9, 1) + "</dl></div>", "#list a", false, true, 9, "1.html"},
        {"volumes and an author's note kept",
         "<div id=list><dl><dt>第一卷</dt>" + items(1, 3) + "<dd><a href=\"90.html\">上架感言</a></dd><dt>第二卷</dt>" + items(4, 6) +
             "</dl></div>",
         "#list a", false, false, 7, "1.html"},
        {"a latest block of the list's own class above it",
         "<ul class=chapter>" + items(8, 6, "<li><a href='{n}.html'>第{n}章</a></li>") + "</ul><ul class=chapter>" +
             items(1, 8, "<li><a href='{n}.html'>第{n}章</a></li>") + "</ul>",
         "ul.chapter a", true, false, 8, "1.html"},
        {"the one list among like-named boxes, the others other books'",
         "<div class=left><div class=box><ul class=list>" + items(1, 6, "<li><a href='{n}.html'>第{n}章</a></li>") +
             "</ul></div></div><div class=right><div class=box><ul class=list>" +
             items(1, 6, "<li><a href='/book/3{n}/'>别的书{n}</a></li>") + "</ul></div></div>",
         ".left ul a", false, false, 6, "1.html"},
        {"add to shelf beside the list",
         "<div id=list><dl>" + items(1, 5) + "<dd><a href=\"javascript:addBookCase()\">加入书架</a></dd></dl></div>",
         "#list a", false, false, 5, "1.html"},
    };
    for (const Case& c : cases) {
        ListDecision d = listOf(c.html);
        // An empty why means a list was settled on. ASSERT leaves the whole test at the first case
        // that fails here, so later cases then go unreported.
        ASSERT_TRUE(d.why.empty()) << c.label << ": " << d.why;
        EXPECT_EQ(d.selector, c.selector) << c.label;
        EXPECT_EQ(d.unique, c.unique) << c.label;
        EXPECT_EQ(d.reverse, c.reverse) << c.label;
        EXPECT_EQ(d.urls.size(), c.chapters) << c.label;
        // EXPECT_EQ on the size does not stop the test, and front() on an empty vector is
        // undefined.
        if (!d.urls.empty()) {
            EXPECT_EQ(d.urls.front(), "http://h.example/book/12/" + c.first) << c.label;
        }
    }
}

// The finder must refuse these pages with a reason instead of offering its best guess.
TEST(LayoutDecisionsTest, PagesThatAreNoChapterList) {
    struct Case {
        const char* label;
        std::string html;
    };
    // The last case is the closest to a real list: its links look like chapters, such as
    // /book/1/91.html with the text 第101章, but every row lies under another book's folder.
    const std::vector<Case> cases = {
        {"a search result", "<ul class=result>" + items(1, 6, "<li><a href='/book/{n}{n}7/'>书名{n}</a> 作者{n}</li>") + "</ul>"},
        {"a forum thread",
         items(1, 6, "<div class=post><a href='/user/{n}'>用户</a><p>回复内容{n}</p><a href='/user/{n}'>用户</a></div>")},
        {"nothing at all", "<p>没有链接</p>"},
        {"results that each name another book's newest chapter",
         "<table>" + items(1, 8, "<tr><td><a href='/book/{n}/'>书{n}</a></td><td><a href='/book/{n}/9{n}.html'>第{n}0{n}章 新</a></td></tr>") +
             "</table>"},
    };
    for (const Case& c : cases) EXPECT_FALSE(listOf(c.html).why.empty()) << c.label;
    // Two books' lists of like weight, each under its own folder, are named as two.
    const ListDecision two = listOf("<div class=book><ul>" + items(1, 6, "<li><a href='/book/900/{n}.html'>第{n}章</a></li>") +
                                    "</ul></div><div class=book><ul>" +
                                    items(1, 6, "<li><a href='/book/901/{n}.html'>第{n}章</a></li>") + "</ul></div>");
    // The reason has to say there are two (两个), so that a tie is reported and neither book is
    // picked silently.
    EXPECT_NE(two.why.find("两个"), std::string::npos) << two.why;
    // A chapter's page given for the catalogue's: a text, and links to the chapters beside it.
    const std::string text = "天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。寒来暑往，秋收冬藏。闰余成岁，律吕调阳。";
    Page chapter = pageOf("<h1>第2章</h1><div id=content>" + text + "<br>" + text + "<br>" + text + "</div><a href=1.html>上一章</a><a href=./>目录</a>"
                          "<a href=3.html>下一章</a>");
    EXPECT_TRUE(looksLikeChapterPage(chapter.view));
    // The counterpart: a plain list of 8 links must not pass for a chapter. The temporary Page
    // lives until the end of the full expression, so its view stays valid during the call.
    EXPECT_FALSE(looksLikeChapterPage(pageOf("<div id=list><dl>" + items(1, 8) + "</dl></div>").view));
}

// Further pages may be given by a select's options or by links; an empty selector means the
// catalogue has one page.
TEST(LayoutDecisionsTest, FurtherCataloguePages) {
    const std::string list = "<div id=list><dl>" + items(1, 4) + "</dl></div>";
    // Here the addresses stand in the options' value attributes, and the first option is the page
    // itself.
    Page select = pageOf(list + "<select id=pages><option value='/book/12/'>1</option><option value='/book/12/index_2.html'>2</option></select>");
    EXPECT_EQ(decidePages(select.view, chapterShape(select.view)).selector, "#pages option");
    // The expected ".page a" takes in both the next-page link and the last-page link.
    Page chain = pageOf(list + "<div class=page><a href='index_2.html'>下一页</a><a href='index_9.html'>尾页</a></div>");
    EXPECT_EQ(decidePages(chain.view, chapterShape(chain.view)).selector, ".page a");
    Page one = pageOf(list);
    EXPECT_EQ(decidePages(one.view, chapterShape(one.view)).selector, "");
}

TEST(LayoutDecisionsTest, BookFacts) {
    // The h1 carries 最新章节 after the name, while the meta tags hold the bare name and author, so
    // the tags must win. A meta element has no text, hence the expected attribute content.
    Page meta = pageOf("<head><meta property='og:novel:book_name' content='山海'><meta property='og:novel:author' content='某'></head>"
                       "<h1>山海最新章节</h1>");
    FactsDecision m = decideFacts(meta.view);
    EXPECT_EQ(m.name, "meta[property=\"og:novel:book_name\"]");
    EXPECT_EQ(m.nameAttr, "content");
    EXPECT_EQ(m.author, "meta[property=\"og:novel:author\"]");
    // This h1 holds exactly the name, so it can be selected directly, and the author is found
    // beside it in the same #info box.
    Page heading = pageOf("<head><title>山海_山海最新章节_某站</title></head><div id=info><h1>山海</h1><p>作者：某</p></div>");
    FactsDecision h = decideFacts(heading.view);
    EXPECT_EQ(h.name, "#info h1");
    EXPECT_EQ(h.author, "#info p");
    // No element holds the bare name: the h1 has extra words. The name selector therefore stays
    // empty and the name itself, cut from the title element, is given in title.
    Page none = pageOf("<head><title>山海最新章节列表 - 某站</title></head><h1>山海最新章节</h1>");
    FactsDecision n = decideFacts(none.view);
    EXPECT_EQ(n.name, "");
    EXPECT_EQ(n.title, "山海");
    // A catalogue page's mark in <title>, the name in an <em>.
    Page paged = pageOf("<head><title>山海目录（第1页）</title></head><div class=info><h1><em>山海</em> 连载中</h1></div>");
    // The h1 also holds the status 连载中, so the narrower em inside it is the right choice.
    EXPECT_EQ(decideFacts(paged.view).name, ".info em");
}

// Pairs a chapter page with the text of the catalogue link leading to it; the third field stays
// empty. The view is copied with its bare document pointer, so p must outlive the sample.
ChapterSample sample(const Page& p, const std::string& link) { return {p.view, link, {}}; }

// A heading is accepted when it agrees with its catalogue link, even if the number is written
// differently: 第一章 on the page matches 第1章 in the link, and the other way round in the second
// sample.
TEST(LayoutDecisionsTest, TitleAndWhatItHoldsBeyondIt) {
    Page a = pageOf("<div class=bookname><h1>山海 第一章 起（1/2）</h1></div><div id=content>正文</div>", "http://h.example/book/12/1.html");
    Page b = pageOf("<div class=bookname><h1>山海 第2章 承（1/1）</h1></div><div id=content>正文</div>", "http://h.example/book/12/2.html");
    TitleDecision t = decideTitle({sample(a, "第1章 起"), sample(b, "第二章 承")}, "山海");
    ASSERT_TRUE(t.why.empty()) << t.why;
    EXPECT_EQ(t.selector, ".bookname h1");
    // Removing the book's name and the page counter from 山海 第一章 起（1/2） leaves 第一章 起. The counter
    // pattern takes full-width and ASCII brackets alike.
    EXPECT_EQ(t.remove, (std::vector<std::string>{"山海", "[（(]\\d+/\\d+[)）]"}));
    Page other = pageOf("<h1>别的章节</h1>", "http://h.example/book/12/3.html");
    // The heading is no match for the link 第3章 转, so a reason is expected instead of a selector.
    EXPECT_FALSE(decideTitle({sample(other, "第3章 转")}, "山海").why.empty());
}

TEST(LayoutDecisionsTest, BodyAndWhatInItIsNotTheStory) {
    const std::string story = "天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。寒来暑往，秋收冬藏。";
    // Builds a chapter page around body; extra goes between the heading and #content, outside the
    // body to be found.
    auto chapter = [&](int n, const std::string& body, const std::string& extra = "") {
        return pageOf("<style>.stale{display:none}</style><h1>第" + std::to_string(n) + "章</h1>" + extra + "<div id=content>" + body +
                          "</div><div class=nav><a href=1.html>上一章</a><a href=/book/12/>目录</a></div>",
                      "http://h.example/book/12/" + std::to_string(n) + ".html");
    };
    // A <br> body, with a longer stale copy hidden by the page's own style, and an ad inside.
    Page a = chapter(1, story + "<br>" + story + "<div class=ad>广告</div>", "<div class=stale>" + story + story + story + "</div>");
    // In the first page the hidden copy holds the story three times against two in the visible
    // body, so length alone would choose the wrong element.
    Page b = chapter(2, story + "<br>" + story + story + "<div class=ad>广告</div>", "<div class=stale>" + story + story + story + "</div>");
    ContentDecision d = decideContent({sample(a, "第1章"), sample(b, "第2章")}, "h1");
    ASSERT_TRUE(d.why.empty()) << d.why;
    EXPECT_EQ(d.selector, "#content");
    EXPECT_TRUE(d.tidy) << "paragraphs from <br> lines too";
    // The ad repeats on both pages inside the body, so it is to be dropped by selector while
    // #content stays the body.
    EXPECT_EQ(d.drop, "div.ad");
    // Paragraphs are read in the tidy mode.
    Page p = chapter(3, "<p>" + story + "</p><p>" + story + "</p>");
    EXPECT_TRUE(decideContent({sample(p, "第3章")}, "h1").tidy);
    // A stale copy first, of the body's own class, hidden by a rule under another element; a line of
    // date and author inside the body.
    auto copied = [&](int n, const std::string& date) {
        return pageOf("<style>.box .kt{display:none}</style><div class=box><h1>第" + std::to_string(n) + "章</h1><div class='txt kt'>" +
                          story + story + story + "</div><div class=txt><div class=info>" + date + " 作者：某</div>" + story +
                          "<br>" + story + "</div></div>",
                      "http://h.example/book/12/" + std::to_string(n) + ".html");
    };
    // The dates differ, so the info line is not the same text on both pages and still has to be
    // recognised as no part of the story.
    Page c1 = copied(5, "2022-03-01"), c2 = copied(6, "2022-03-02");
    ContentDecision c = decideContent({sample(c1, "第5章"), sample(c2, "第6章")}, "h1");
    ASSERT_TRUE(c.why.empty()) << c.why;
    // Both copies have the class txt, so the selector must exclude the hidden one by its extra
    // class.
    EXPECT_EQ(c.selector, ".txt:not(.kt)");
    EXPECT_EQ(c.drop, "div.info");
    // A body only a script writes.
    Page s = pageOf("<h1>第4章</h1><div id=content><script>document.write('" + std::string(3000, 'x') + "')</script></div>");
    // The 3000 characters sit inside a script element and must not count as body text; the reason
    // has to mention the script (脚本).
    EXPECT_NE(decideContent({sample(s, "第4章")}, "h1").why.find("脚本"), std::string::npos);
}

TEST(LayoutDecisionsTest, JunkLines) {
    // Three chapters with different verses and three kinds of recurring line: one identical
    // throughout, one whose host changes from m1 to m3 after a fixed beginning, and a run of 20
    // hex digits that differs each time and is absent from the third chapter.
    const std::vector<std::string> bodies = {
        "\u3000\u3000床前明月光，疑是地上霜。\n请记住本书首发域名：m.example.com\n手机版阅读网址：m1.example.com\n0123456789abcdef0123",
        "\u3000\u3000举头望明月，低头思故乡。\n请记住本书首发域名：m.example.com\n手机版阅读网址：m2.example.com\nfedcba98765432100000",
        "\u3000\u3000白日依山尽，黄河入海流。\n请记住本书首发域名：m.example.com\n手机版阅读网址：m3.example.com\n\u200b\u200b",
    };
    RemoveDecision r = decideRemove(bodies);
    // The vectors are compared in order, so the order of the patterns is part of the expectation.
    // The identical line is kept as literal text with its dots escaped, the changing one as its
    // fixed beginning plus .*, and the hex run as 16 or more digits. The zero-width line gets no
    // pattern.
    EXPECT_EQ(r.patterns, (std::vector<std::string>{"^[0-9a-fA-F]{16,}$", "^手机版阅读网址：.*$", "请记住本书首发域名：m\\.example\\.com"}));
    EXPECT_TRUE(decideRemove({bodies[0]}).patterns.empty()) << "one chapter says nothing of what recurs";
}

// Both pages have a link with the id next, but on the first it leads to page 1_2.html of the same
// chapter and on the last to the following chapter. The selector alone would run on into chapter
// 2's successor, so the decision also needs the link's text.
TEST(LayoutDecisionsTest, NextPageOfAChapter) {
    const std::string firstHtml =
        "<h1>第1章（1/2）</h1><div id=content>正文</div><div class=page><a id=next href='1_2.html'>下一页</a></div>";
    const std::string lastHtml = "<h1>第2章</h1><div id=content>正文</div><div class=page><a id=next href='3.html'>下一章</a></div>";
    Page first = pageOf(firstHtml, "http://h.example/book/12/1.html");
    Page last = pageOf(lastHtml, "http://h.example/book/12/2.html");
    // The catalogue's addresses: 3.html is among them and 1_2.html is not, which marks the first
    // as another chapter and the second as a further page.
    std::unordered_set<std::string> chapters{"http://h.example/book/12/1.html", "http://h.example/book/12/2.html",
                                             "http://h.example/book/12/3.html"};
    NextDecision n = decideNext({sample(first, "第1章"), sample(last, "第2章")}, chapters, {});
    EXPECT_EQ(n.selector, "#next");
    EXPECT_EQ(n.text, "^下一页$");
    // The decision as mjf follows it: its own reading of the page, then the next page on the site.
    scrapers::C layout;
    layout.Chapter.ChapterName = "h1";
    layout.Chapter.Content = "#content";
    layout.Chapter.Next = n.selector;
    layout.Chapter.NextText = {n.text};
    std::string err;
    std::vector<std::string> warnings;
    const std::optional<scrapers::ChapterRules> rules = scrapers::chapterRules(layout, err, warnings);
    ASSERT_TRUE(rules.has_value()) << err;
    // Reads the html anew under the rules and passes on the next link found, or an empty string if
    // the read fails. The set of fetched addresses starts empty on every call, so asking twice
    // about one page gives the same answer, and the predicate says no to any address.
    const auto nextOf = [&](const std::string& html, const Page& page) {
        std::unordered_set<std::string> fetched;
        const std::string url = scrapers::urlString(page.view.url);
        const std::optional<scrapers::ChapterText> read = scrapers::readChapter({html, "", url}, true, *rules);
        return scrapers::continuation(page.view.url, read ? read->next : "", [](const std::string&) { return false; }, fetched);
    };
    ASSERT_TRUE(nextOf(firstHtml, first).has_value());
    EXPECT_EQ(scrapers::urlString(*nextOf(firstHtml, first)), "http://h.example/book/12/1_2.html");
    // #next exists here, but its text is 下一章, which ^下一页$ does not match.
    EXPECT_FALSE(nextOf(lastHtml, last).has_value());
    // With no sample that has a further page there is nothing to follow, so the selector stays
    // empty.
    EXPECT_EQ(decideNext({sample(last, "第2章")}, chapters, {}).selector, "");
}

TEST(LayoutDecisionsTest, Words) {
    // -1 stands for no number found. Numerals may be positional (第一百零三章 is 103) or read digit by
    // digit (第一二〇章 is 120). Full-width digits count between 第 and 章, but not as a bare leading
    // １２、.
    const std::pair<const char*, int64_t> numbers[] = {
        {"第1章 天地", 1}, {"第一百零三章", 103}, {"第十二回 会", 12}, {"第两千章", 2000}, {"第一二〇章", 120},
        {"Chapter 7: Dawn", 7}, {"12. 开始", 12}, {"１２、开始", -1}, {"上架感言", -1}, {"第４章", 4},
    };
    for (const auto& [text, want] : numbers) EXPECT_EQ(chapterNumber(text).value_or(-1), want) << text;
    // The two differ in the numeral's script and in the kind of space, and neither may matter; a
    // different number must.
    EXPECT_EQ(comparable("第一章　天地"), comparable("第1章 天地"));
    EXPECT_NE(comparable("第一章 天地"), comparable("第2章 天地"));
    // Dots and brackets are escaped so that the text matches itself when used as a regular
    // expression.
    EXPECT_EQ(literalPattern("a.b(c)"), "a\\.b\\(c\\)");
}

// What the finder writes reads back as the layout it found, and only its keys.
TEST(LayoutDecisionsTest, FileReadsBack) {
    scrapers::C c;
    c.Book.Name = "#info h1";
    c.Book.ContentList = "#list dt:nth-of-type(2) ~ dd > a";
    c.Book.Links = scrapers::LinkMode::Resolve;
    c.Book.Reverse = true;
    c.Chapter.ChapterName = ".bookname h1";
    c.Chapter.Content = "#content";
    c.Chapter.Text = scrapers::TextMode::Tidy;
    // The backslashes and the apostrophe have to survive quoting, as the file puts values in
    // single quotes.
    c.Chapter.Remove = {"请记住本书首发域名：m\\.example\\.com", "it's"};
    const std::string text = layoutYaml(c, {{"book.contentlist", "8 chapter links"}}, "Written for a test.");
    EXPECT_TRUE(readsBackAs(text, c)) << text;
    // The note is filed under the dotted key and must land as a comment directly above that key,
    // at its indent. The value needs its quotes: in YAML an unquoted # at its start would begin a
    // comment.
    EXPECT_NE(text.find("  # 8 chapter links\n  contentlist: '#list dt:nth-of-type(2) ~ dd > a'\n"), std::string::npos) << text;
    // A title written out leaves book.name to its default, which then reads nothing.
    c.Book.Name.clear();
    c.Book.Title = "山海";
    EXPECT_TRUE(readsBackAs(layoutYaml(c, {}, ""), c));
}

}  // namespace
