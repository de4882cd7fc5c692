// The catalogue: chapter links as sites write them (the newest above the list, over several pages, in
// any spelling of a URL), what a wrong join of them costs, and the limits on its size. The request log is
// checked: each page fetched once. The question of the join and the jump are in run/catalogues_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// The newest chapters above the full list: with unique each chapter is fetched and written once, in order.
TEST(CataloguesTest, UniqueKeepsEachChapterAtItsLastPlace) {
    TempDir site;
    std::map<std::string, std::string> pages;
    std::string list = "<div id=\"info\"><h1>书</h1></div><div id=\"list\"><dl><dt>最新章节</dt>";
    for (int n = 5; n >= 3; --n) list += "<dd><a href=\"/b/" + std::to_string(n) + ".html\">x</a></dd>";
    list += "<dt>正文</dt>";
    for (int n = 1; n <= 5; ++n) list += "<dd><a href=\"/b/" + std::to_string(n) + ".html\">x</a></dd>";
    pages["b/index.html"] = list + "</dl></div>";
    for (int n = 1; n <= 5; ++n) pages["b/" + std::to_string(n) + ".html"] = numberedChapter(n);
    writePages(site.path, pages, titledPage);
    SiteServer server(site.path);
    MjfResult r = mjf({.site = &server,
                       .config = defaultLayout + "book.unique: true\n",
                       .args = {"-t", "3", "-r", "0", server.url("/b/")}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "< /b/1.html >")) << "the question shows the first link of the final list\n" << r.out;
    EXPECT_EQ(r.file("书.txt"), numberedBook(1, 5));
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(r.requestsTo("/b/" + std::to_string(n) + ".html"), 1) << n;
}

// Four catalogue pages, each naming all four in a <select>: each is fetched once, the first never again.
TEST(CataloguesTest, CatalogueOverSeveralPages) {
    TempDir site;
    std::map<std::string, std::string> pages;
    std::string select = "<select id=\"indexselect\">";
    for (int p = 1; p <= 4; ++p) select += "<option value=\"index_" + std::to_string(p) + ".html\">" + std::to_string(p) + "</option>";
    select += "<option value=\"/b/index_4.html#end\">4</option></select>";
    for (int p = 1; p <= 4; ++p) {
        std::string list = "<div id=\"info\"><h1>书" + std::to_string(p) + "</h1></div><div id=\"list\"><dl>";
        for (int n = 2 * p - 1; n <= 2 * p; ++n) list += "<dd><a href=\"/b/" + std::to_string(n) + ".html\">x</a></dd>";
        pages["b/index_" + std::to_string(p) + ".html"] = list + "</dl></div>" + select;
    }
    for (int n = 1; n <= 8; ++n) pages["b/" + std::to_string(n) + ".html"] = numberedChapter(n);
    writePages(site.path, pages, titledPage);
    SiteServer server(site.path);
    const MjfRun run{.site = &server,
                     .config = defaultLayout + "book.pages: '#indexselect option'\n",
                     .args = {"-t", "3", "-r", "0", server.url("/b/index_1.html")}};
    MjfResult r = mjf(run);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("书1.txt"), numberedBook(1, 8));
    for (int p = 1; p <= 4; ++p) EXPECT_EQ(r.requestsTo("/b/index_" + std::to_string(p) + ".html"), 1) << p;
    EXPECT_EQ(r.requests.size(), 12u);

    // A further page that cannot be fetched fails the run as the first one would.
    fs::remove(site.file("b/index_3.html"));
    r = mjf(run);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.out, "无法获取章节列表 <nil>")) << r.out;
}

// The catalogue given as "/b/book/" while its page list names "/b/book/index.html": page 1 is read once.
TEST(CataloguesTest, FirstCataloguePageUnderTwoURLs) {
    TempDir site;
    const std::string select = "<select id=\"pages\"><option value=\"/b/book/index.html\">1</option>"
                               "<option value=\"/b/book/index_2.html\">2</option></select>";
    writePages(site.path,
               {
                   {"b/book/index.html", catalogueOf({"/b/1.html"}, select)},
                   {"b/book/index_2.html", catalogueOf({"/b/2.html"}, select)},
                   {"b/1.html", chapterOf("第1章", "<div id=\"content\">一</div>")},
                   {"b/2.html", chapterOf("第2章", "<div id=\"content\">二</div>")},
               },
               utf8Page);
    SiteServer server(site.path);
    MjfResult r = mjf({.config = defaultLayout + "book.pages: '#pages option'\n", .args = {server.url("/b/book/")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.file("书.txt"), "第1章\n\n一\n\n第2章\n\n二\n\n");
}

// Links resolved as a browser resolves them: full URLs, "//host", queries, "../"; links off the site left out.
TEST(CataloguesTest, ResolvedLinks) {
    TempDir site;
    SiteServer server(site.path);
    const std::string origin = "127.0.0.1:" + std::to_string(server.port);
    writePages(site.path,
               {
                   {"book/1/index.html",
                    "<div id=\"info\"><h1>书</h1></div><div id=\"list\"><dl>"
                    "<dd><a href=\"http://" + origin + "/book/1/1.html\">1</a></dd>"
                    "<dd><a href=\"read.php?aid=1&amp;cid=2\">2</a></dd>"
                    "<dd><a href=\"../1/3.html#top\">3</a></dd>"
                    "<dd><a href=\"//" + origin + "/book/1/4.html\">4</a></dd>"
                    "<dd><a href=\"http://other.invalid/book/1/9.html\">9</a></dd>"
                    "<dd><a href=\"javascript:void(0)\">x</a></dd>"
                    "</dl></div>"},
                   {"book/1/1.html", numberedChapter(1)},
                   {"book/1/read.php?aid=1&cid=2", numberedChapter(2)},
                   {"book/1/3.html", numberedChapter(3)},
                   {"book/1/4.html", numberedChapter(4)},
               },
               titledPage);
    MjfResult r = mjf({.site = &server,
                       .config = defaultLayout + "book.links: resolve\n",
                       .args = {"-t", "3", "-r", "0", server.url("/book/1/index.html")},
                       .input = ""});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(has(r.out, "扩展模式")) << r.out;
    EXPECT_TRUE(has(r.out, "已略去 2 个指向其他网站或非网页的章节链接")) << r.out;
    EXPECT_EQ(r.file("书.txt"), numberedBook(1, 4));
    EXPECT_EQ(r.requests, (std::map<std::string, int>{{"/book/1/index.html", 1}, {"/book/1/1.html", 1},
                                                       {"/book/1/read.php?aid=1&cid=2", 1}, {"/book/1/3.html", 1},
                                                       {"/book/1/4.html", 1}}));
}

// A catalogue that moved to another host: its links are joined to, or resolved against, the URL it was
// read from in the end, as a browser does; the host first asked is asked for nothing else.
TEST(CataloguesTest, CatalogueRedirectedToAnotherHost) {
    TempDir old, moved;
    writeSite(moved.path, "Moved", numberedPages(3), true);
    SiteServer there(moved.path);
    writeFile(old.file("rules.json"), "{\"/book/1/\": {\"location\": \"" + there.url("/book/1/") + "\"}}");
    SiteServer here(old.path, old.file("rules.json"));
    const struct {
        const char* label;
        std::string config, answer;
    } cases[] = {
        {"joined to the catalogue's path", defaultLayout, "y\n"},
        {"resolved", defaultLayout + "book.links: resolve\n", ""},
    };
    for (const auto& c : cases) {
        MjfResult r = mjf({.site = &there, .config = c.config, .args = {here.url("/book/1/")}, .input = c.answer});
        ASSERT_EQ(r.status, 0) << c.label << "\n" << r.out << r.err;
        EXPECT_EQ(r.file("Moved.txt"), numberedBook(1, 3)) << c.label;
        EXPECT_EQ(r.requestsTo("/book/1/3.html"), 1) << c.label;
    }
    EXPECT_EQ(requestLog(here), (std::map<std::string, int>{{"/book/1/", 2}}));
}

// A wrong answer to the question makes every chapter 404: the run stops after the first few, as the
// retries would have ended it (status 2, no book), without the hour of requests.
TEST(CataloguesTest, WrongLinksEndTheRunEarly) {
    TempDir site, work;
    writeSite(site.path, "Wrong", numberedPages(60), true);
    SiteServer server(site.path);
    MjfResult r = mjf(work, {.site = &server, .config = defaultLayout, .args = {"-t", "4", server.url("/book/1/")}});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.err, "前 8 章的第一次请求都得到 HTTP 404 Not Found，没有一章成功：章节链接的拼接方式多半不对"))
        << r.err;
    EXPECT_TRUE(r.out.ends_with("\n无法获取指定分块：1\n")) << r.out;
    EXPECT_FALSE(r.holds("Wrong.txt"));
    // The catalogue, the eight watched chapters, and at most the attempts already running.
    EXPECT_LE(r.requestCount(), 1 + 8 + 4) << r.requestCount();
    // The other answer downloads the book.
    r = mjf(work, {.args = {"-t", "4", server.url("/book/1/")}, .input = "y\n"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("Wrong.txt"), numberedBook(1, 60));
}

// A book whose first eight chapters were taken down (404): the run ends early, after the same eight first
// attempts, at any --threads; --jump 8 leaves them out of the watch, and the book is the rest.
TEST(CataloguesTest, FirstChaptersTakenDown) {
    TempDir site;
    writeSite(site.path, "Gone", numberedPages(12));
    for (int n = 1; n <= 8; ++n) fs::remove(site.file("book/1/" + std::to_string(n) + ".html"));
    SiteServer server(site.path);
    const std::string url = server.url("/book/1/index.html");
    std::map<std::string, int> watched{{"/book/1/index.html", 1}};
    for (int n = 1; n <= 8; ++n) watched["/book/1/" + std::to_string(n) + ".html"] = 1;
    for (const char* threads : {"1", "4", "16"}) {
        MjfResult r = mjf({.site = &server, .config = defaultLayout, .args = {"-t", threads, "-r", "0", url}});
        EXPECT_EQ(r.status, 2) << threads << "\n" << r.out;
        EXPECT_TRUE(has(r.err, "前 8 章的第一次请求都得到 HTTP 404 Not Found")) << threads << "\n" << r.err;
        EXPECT_EQ(r.requests, watched) << "-t " << threads;
        EXPECT_FALSE(r.holds("Gone.txt")) << threads;
    }
    MjfResult r = mjf({.site = &server, .config = defaultLayout, .args = {"-t", "4", "-r", "0", "--jump", "8", url}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.file("Gone.txt"), numberedBook(9, 12));
    EXPECT_FALSE(has(r.err, "前 8 章的第一次请求")) << r.err;
    std::map<std::string, int> all = watched;
    for (int n = 9; n <= 12; ++n) all["/book/1/" + std::to_string(n) + ".html"] = 1;
    EXPECT_EQ(r.requests, all) << "each chapter once: the jumped ones given up after their one attempt";
}

// Limits that cut something off say so; more chapter links than a book can have stop the run before any
// chapter is fetched.
TEST(CataloguesTest, LimitsThatCut) {
    TempDir site, work;
    // A chain of 1,005 catalogue pages, each naming the next.
    fs::create_directories(site.file("c"));
    for (int p = 1; p <= 1005; ++p) {
        std::string list = p == 1 ? "<dd><a href=\"/c/ch.html\">1</a></dd>" : "";
        writeFile(site.file("c/" + std::to_string(p) + ".html"),
                  "<div id=\"info\"><h1>Chain</h1></div><div id=\"list\"><dl>" + list + "</dl></div><a class=\"more\" href=\"" +
                      std::to_string(p + 1) + ".html\">下一页</a>");
    }
    writeFile(site.file("c/ch.html"), "<div class=\"bookname\"><h1>一</h1></div><div id=\"content\">正文</div>");
    std::string many = "<div id=\"info\"><h1>Many</h1></div><div id=\"list\"><dl>";
    for (int i = 0; i <= 200000; ++i) many += "<dd><a href=\"/m/" + std::to_string(i) + "\">x</a></dd>";
    fs::create_directories(site.file("m"));
    writeFile(site.file("m/index.html"), many + "</dl></div>");
    SiteServer server(site.path);
    MjfResult r = mjf(work, {.site = &server, .config = defaultLayout + "book.pages: a.more\n", .args = {server.url("/c/1.html")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "目录页超过 1000 页，其余的目录页没有读取")) << r.err;
    EXPECT_EQ(r.requestsTo("/c/1001.html"), 0);

    r = mjf(work, {.site = &server, .config = defaultLayout, .args = {server.url("/m/index.html")}});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.err, "目录中的章节链接超过 200000 个，已停止")) << r.err;
    EXPECT_EQ(r.requestsTo("/m/0"), 0);
}

}  // namespace
