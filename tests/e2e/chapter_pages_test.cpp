// Chapter pages: the content element found or not, every element it matches, and a chapter that goes on
// over further pages as sites link them (the next chapter's link, a page linking to itself, a page not yet
// there, more pages than a chapter may have). The request log is checked: each page fetched once.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string indent = "\u3000\u3000";

// Chapters whose content element is missing are named; when no chapter has a body, no book is written.
TEST(ChapterPagesTest, ContentNotFound) {
    TempDir site;
    writeSite(site.path, "Some", numberedPages(4));
    writeFile(site.file("book/1/2.html"), "<div class=\"bookname\"><h1>第2章</h1></div><div id=\"text\">正文2</div>");
    SiteServer server(site.path);
    TempDir work;
    MjfResult r = mjf(work, {.config = defaultLayout, .args = {server.url("/book/1/index.html")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "1 章没有找到正文元素（第 2 章），请检查 chapter.content\n")) << r.err;
    EXPECT_FALSE(has(r.out, "正文元素")) << r.out;

    // A selector that finds nothing on any page, as an unquoted "#x" would not: status 2, chunks kept, and
    // an older book of the same name untouched.
    writeFile(work.file("Some.txt"), "the good book");
    r = mjf(work, {.config = defaultLayout + "  content: .no-such-thing\n", .args = {server.url("/book/1/index.html")}});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.err, "4 章没有找到正文元素（第 1、2、3、4 章），请检查 chapter.content\n")) << r.err;
    EXPECT_TRUE(has(r.err, "所有章节都没有正文，没有生成书籍，请检查 chapter.content\n")) << r.err;
    EXPECT_EQ(r.file("Some.txt"), "the good book");
    EXPECT_TRUE(r.holds("chunks/4.txt"));
}

// A content selector that matches every paragraph: with chapter.all each is kept, in either text mode.
TEST(ChapterPagesTest, EveryMatchOfTheContentSelector) {
    TempDir site;
    writePages(site.path,
               {{"r/index.html", "<h1>鹿柴</h1><div id=\"l\"><a href=\"/r/1.html\">1</a></div>"},
                {"r/1.html", "<h2>第一章</h2><div class=\"read-content\"><p>空山不见人，</p><p> 但闻人语响。</p><div>返景入深林，</div>"
                             "<p>复照青苔上。</p></div>"}},
               utf8Page);
    SiteServer server(site.path);
    const std::string base = "book:\n  name: h1\n  contentlist: '#l a'\nchapter:\n  chaptername: h2\n"
                             "  content: div.read-content > p\n  all: true\n";
    const std::vector<std::string> args = {"-r", "0", server.url("/r/index.html")};
    MjfResult plain = mjf({.config = base, .args = args});
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_EQ(plain.file("鹿柴.txt"), "第一章\n\n空山不见人，\n但闻人语响。\n复照青苔上。\n\n");
    MjfResult tidy = mjf({.config = base + "  text: tidy\n", .args = args});
    ASSERT_EQ(tidy.status, 0) << tidy.out << tidy.err;
    EXPECT_EQ(tidy.file("鹿柴.txt"), "第一章\n\n" + indent + "空山不见人，\n" + indent + "但闻人语响。\n" + indent + "复照青苔上。\n\n");
    // Without it only the first paragraph is the body, as the selector's first match always was.
    MjfResult first = mjf({.config = base.substr(0, base.find("  all:")), .args = args});
    EXPECT_EQ(first.file("鹿柴.txt"), "第一章\n\n空山不见人，\n\n");
}

// A chapter over three pages whose last links to the next chapter, and a page that links to itself.
TEST(ChapterPagesTest, ChapterGoesOnOverItsPages) {
    TempDir site;
    auto next = [](const std::string& href) { return "<a id=\"next\" href=\"" + href + "\">下一页</a>"; };
    writePages(site.path,
               {
                   {"b/index.html", "<div id=\"info\"><h1>书</h1></div><div id=\"list\"><dl><dd><a href=\"/b/1.html\">1</a></dd>"
                                    "<dd><a href=\"/b/2.html\">2</a></dd></dl></div>"},
                   {"b/1.html", numberedChapter(1, next("1_2.html"))},
                   {"b/1_2.html", "<div id=\"content\">续一</div>" + next("/b/1_3.html")},
                   {"b/1_3.html", "<div id=\"content\">续二<br>完</div>" + next("2.html")},
                   {"b/2.html", numberedChapter(2, next("2_2.html#p"))},
                   {"b/2_2.html", "<div id=\"content\">续</div>" + next("2_2.html")},
               },
               titledPage);
    SiteServer server(site.path);
    MjfResult r = mjf({.site = &server, .config = defaultLayout + "  next: '#next'\n", .args = {"-t", "3", "-r", "0", server.url("/b/")}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("书.txt"), "第1章\n\n正文1\n\n续一\n续二\n完\n\n第2章\n\n正文2\n\n续\n\n");
    EXPECT_EQ(r.requests, (std::map<std::string, int>{{"/b/", 1}, {"/b/1.html", 1}, {"/b/1_2.html", 1},
                                                       {"/b/1_3.html", 1}, {"/b/2.html", 1}, {"/b/2_2.html", 1}}));
}

// A continuation page that is not there (404) ends the chapter with the pages read, named on standard
// error; one that fails otherwise fails the attempt, and with no retry left the chapter is given up.
TEST(ChapterPagesTest, MissingContinuationPage) {
    TempDir site, work;
    writePages(site.path,
               {
                   {"b/index.html", "<div id=\"info\"><h1>书</h1></div><div id=\"list\"><dl><dd><a href=\"/b/1.html\">1</a></dd></dl></div>"},
                   {"b/1.html", numberedChapter(1, "<a id=\"next\" href=\"1_2.html\">下一页</a>")},
               },
               titledPage);
    writeFile(site.file("rules.json"), "{}");
    SiteServer server(site.path, site.file("rules.json"));
    const MjfRun run{.config = defaultLayout + "  next: '#next'\n", .args = {"-t", "3", "-r", "0", server.url("/b/")}};
    MjfResult r = mjf(work, run);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("书.txt"), "第1章\n\n正文1\n\n\n");
    EXPECT_TRUE(has(r.err, "第 1 章的续页不存在（HTTP 404 Not Found），该章只保留了此前的页面：" + server.url("/b/1_2.html")))
        << r.err;
    EXPECT_FALSE(has(r.out, "块将重新下载")) << r.out;

    writeFile(site.file("rules.json"), R"({"/b/1_2.html": {"status": 500}})");
    fs::remove(work.file("书.txt"));
    r = mjf(work, run);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.out, "无法获取指定分块：1")) << r.out;
    EXPECT_TRUE(has(r.err, "第 1 章下载失败（续页 " + server.url("/b/1_2.html") + "：HTTP 500 Internal Server Error）")) << r.err;
    EXPECT_FALSE(r.holds("书.txt"));
}

// chapter.next as sites use it: the link sits in a bar that drop removes; "下一页" and "下一章" share the
// id, and the newest chapter's "下一章" is not there yet; the last chapter's "下一章" is the catalogue.
TEST(ChapterPagesTest, NextPageAsSitesWriteIt) {
    TempDir site, work;
    auto bar = [](const std::string& href, const std::string& text) {
        return "<div class=\"bar\"><a id=\"next\" href=\"" + href + "\">" + text + "</a></div>";
    };
    writePages(site.path,
               {
                   {"b/index.html", catalogueOf({"/b/1.html", "/b/2.html", "/b/3.html"})},
                   {"b/1.html", chapterOf("第1章", "<div id=\"content\">一上" + bar("1_2.html", "下一页") + "</div>")},
                   {"b/1_2.html", chapterOf("第1章", "<div id=\"content\">一下" + bar("2.html", "下一章") + "</div>")},
                   {"b/2.html", chapterOf("第2章", "<div id=\"content\">二" + bar("/b/", "下一章") + "</div>")},
                   {"b/3.html", chapterOf("第3章", "<div id=\"content\">三" + bar("4.html", "下一章") + "</div>")},
               },
               utf8Page);
    SiteServer server(site.path);
    const std::string config = defaultLayout + "  next: '#next'\n  drop: .bar\n  nexttext: '^下一页$'\n";
    MjfResult r = mjf(work, {.site = &server, .config = config, .args = {server.url("/b/")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.file("书.txt"), "第1章\n\n一上\n一下\n\n第2章\n\n二\n\n第3章\n\n三\n\n");
    EXPECT_EQ(r.requests, (std::map<std::string, int>{{"/b/", 1}, {"/b/1.html", 1}, {"/b/1_2.html", 1},
                                                       {"/b/2.html", 1}, {"/b/3.html", 1}}));

    // Without nexttext, "下一章" to the catalogue ends the chapter, and the newest chapter's link to a page
    // not yet written only costs a line.
    fs::remove(work.file("书.txt"));
    r = mjf(work, {.config = defaultLayout + "  next: '#next'\n  drop: .bar\n", .args = {server.url("/b/")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.file("书.txt"), "第1章\n\n一上\n一下\n\n第2章\n\n二\n\n第3章\n\n三\n\n");
    EXPECT_TRUE(has(r.err, "第 3 章的续页不存在（HTTP 404 Not Found），该章只保留了此前的页面：" + server.url("/b/4.html")))
        << r.err;
}

// On each chapter's last page "下一章" links to the next chapter, spelled otherwise than the catalogue
// spells it: it is still seen as a chapter, and each chapter's text appears once.
TEST(ChapterPagesTest, NextChapterSpelledDifferently) {
    TempDir site;
    SiteServer server(site.path);
    const std::string host = "http://LOCALHOST:" + std::to_string(server.port);
    auto next = [](const std::string& href) { return "<a id=\"next\" href=\"" + href + "\">下一章</a>"; };
    auto page = [](const std::string& title, const std::string& text, const std::string& link) {
        return "<meta charset=utf-8><div class=\"bookname\"><h1>" + title + "</h1></div><div id=\"content\">" + text +
               "</div>" + link;
    };
    fs::create_directories(site.file("b/2"));
    writeFile(site.file("b/index.html"),
              "<meta charset=utf-8><div id=\"info\"><h1>书</h1></div><div id=\"list\"><dl>"
              "<dd><a href=\"/b/1.html\">1</a></dd><dd><a href=\"/b/2/\">2</a></dd>"
              "<dd><a href=\"/b/%E7%AC%AC3.html\">3</a></dd><dd><a href=\"/b/4.html\">4</a></dd></dl></div>");
    writeFile(site.file("b/1.html"), page("一", "一", next("/b/2")));
    writeFile(site.file("b/2/index.html"), page("二", "二", next("/b//%e7%ac%ac3.html")));
    writeFile(site.file("b/第3.html"), page("三", "三", next(host + "/b/4.html")));
    writeFile(site.file("b/4.html"), page("四", "四", next("/b/index.html#top")));
    MjfResult r = mjf({.config = defaultLayout + "  next: '#next'\nbook.links: resolve\n",
                       .args = {"http://localhost:" + std::to_string(server.port) + "/b/index.html"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.file("书.txt"), "一\n\n一\n\n二\n\n二\n\n三\n\n三\n\n四\n\n四\n\n");
}

// A chapter whose pages are all empty has an empty body, not line feeds; one over more pages than a chapter
// may have is cut, with a word about it.
TEST(ChapterPagesTest, ChapterPagesEmptyOrTooMany) {
    TempDir site;
    std::map<std::string, std::string> pages{{"b/index.html", catalogueOf({"/b/1.html", "/b/2.html"})},
                                             {"b/2.html", chapterOf("第2章", "<div id=\"content\">二</div>")}};
    for (int p = 1; p <= 60; ++p) {
        const std::string next = "<a id=\"next\" href=\"1_" + std::to_string(p + 1) + ".html\">下一页</a>";
        pages["b/" + std::string(p == 1 ? "1" : "1_" + std::to_string(p)) + ".html"] =
            chapterOf("第1章", "<div id=\"content\">" + std::string(p <= 3 ? " " : "页" + std::to_string(p)) + "</div>", next);
    }
    writePages(site.path, pages, utf8Page);
    SiteServer server(site.path);
    MjfResult r = mjf({.config = defaultLayout + "  next: '#next'\n", .args = {server.url("/b/")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string book = "第1章\n\n";
    for (int p = 4; p <= 50; ++p) book += "页" + std::to_string(p) + (p < 50 ? "\n" : "");
    EXPECT_EQ(r.file("书.txt"), book + "\n\n第2章\n\n二\n\n");
    EXPECT_TRUE(has(r.err, "第 1 章超过 50 页，其余的页面没有读取：" + server.url("/b/1_51.html"))) << r.err;
}

}  // namespace
