// Layout keys of mjf.yml against local sites: whole catalogues and chapters, the request log checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/process.h"
#include "support/server.h"
#include "support/site.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Wraps a body in a complete page. The charset is declared because the bodies hold Chinese text in
// UTF-8.
std::string page(const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>t</title></head><body>\n" + body + "\n</body></html>\n";
}

// Writes each page under the site root.
void writePages(const TempDir& site, const std::map<std::string, std::string>& pages) {
    for (const auto& [path, body] : pages) {
        // Keys such as "b/1.html" name a file in a subdirectory, which has to exist before the
        // file can be written.
        fs::create_directories(fs::path(site.file(path)).parent_path());
        writeFile(site.file(path), page(body));
    }
}

// A chapter that fits the selectors in defaults. The <br> at the end of the body becomes a line
// break of its own, which is why the expected books show "正文1" followed by three newlines: one
// from the <br> and two that close the chapter. The extra markup goes outside #content, so links
// placed there stay out of the text.
std::string chapterPage(int n, const std::string& extra = "") {
    return "<div class=\"bookname\"><h1>第" + std::to_string(n) + "章</h1></div><div id=\"content\">正文" + std::to_string(n) +
           "<br></div>" + extra;
}

// Writes the configuration and runs the tool in work. With "-r 0" a failed download is not tried
// again, which keeps the request counts exact. The default input answers the question the tool
// asks about the first chapter link; a test that expects no question passes an empty string. Each
// call overwrites mjf.yml, so work can be used again with other settings.
RunResult mjf(const TempDir& work, const std::string& config, const std::string& url, std::string input = "n\n") {
    writeFile(work.file("mjf.yml"), config);
    return run({.argv = {MJF_BINARY, "-t", "3", "-r", "0", url}, .cwd = work.path, .input = std::move(input)});
}

// Ends inside the chapter mapping on purpose: a test can append an indented line such as "  next:
// ..." to add a chapter key, or an unindented dotted key such as "book.unique: true" for any
// section.
const std::string defaults = "book:\n  contentlist: '#list dd>a'\n  name: '#info>h1'\nchapter:\n  chaptername: .bookname h1\n  content: '#content'\n";

// The newest chapters above the full list: with unique each chapter is fetched and written once, in order.
TEST(CompleteBooksTest, UniqueKeepsEachChapterAtItsLastPlace) {
    TempDir site, work;
    std::map<std::string, std::string> pages;
    std::string list = "<div id=\"info\"><h1>书</h1></div><div id=\"list\"><dl><dt>最新章节</dt>";
    // Lists 5, 4, 3 and later 1 to 5: eight links to five chapters. Keeping the last place of each
    // gives 1, 2, 3, 4, 5, while keeping the first would give 5, 4, 3, 1, 2.
    for (int n = 5; n >= 3; --n) list += "<dd><a href=\"/b/" + std::to_string(n) + ".html\">x</a></dd>";
    list += "<dt>正文</dt>";
    for (int n = 1; n <= 5; ++n) list += "<dd><a href=\"/b/" + std::to_string(n) + ".html\">x</a></dd>";
    pages["b/index.html"] = list + "</dl></div>";
    for (int n = 1; n <= 5; ++n) pages["b/" + std::to_string(n) + ".html"] = chapterPage(n);
    writePages(site, pages);
    SiteServer server(site.path);
    RunResult r = mjf(work, defaults + "book.unique: true\n", server.url("/b/"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "< /b/1.html >")) << "the question shows the first link of the final list\n" << r.out;
    std::string want;
    for (int n = 1; n <= 5; ++n) want += "第" + std::to_string(n) + "章\n\n正文" + std::to_string(n) + "\n\n\n";
    EXPECT_EQ(readFile(work.file("书.txt")), want);
    // The second link to chapters 3, 4 and 5 must not cause a second request.
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(requestLog(server)["/b/" + std::to_string(n) + ".html"], 1) << n;
}

// A chapter over three pages whose last links to the next chapter, and a page that links to itself.
TEST(CompleteBooksTest, ChapterGoesOnOverItsPages) {
    TempDir site, work;
    auto next = [](const std::string& href) { return "<a id=\"next\" href=\"" + href + "\">下一页</a>"; };
    // Three ways to end or continue a chapter. Page 1_3 points to 2.html, which the catalogue
    // lists as a chapter, so chapter 1 stops there. The link to "2_2.html#p" is requested without
    // its fragment. Page 2_2 points to itself, which ends chapter 2 instead of looping.
    writePages(site, {
        {"b/index.html", "<div id=\"info\"><h1>书</h1></div><div id=\"list\"><dl><dd><a href=\"/b/1.html\">1</a></dd>"
                         "<dd><a href=\"/b/2.html\">2</a></dd></dl></div>"},
        {"b/1.html", chapterPage(1, next("1_2.html"))},
        {"b/1_2.html", "<div id=\"content\">续一</div>" + next("/b/1_3.html")},
        {"b/1_3.html", "<div id=\"content\">续二<br>完</div>" + next("2.html")},
        {"b/2.html", chapterPage(2, next("2_2.html#p"))},
        {"b/2_2.html", "<div id=\"content\">续</div>" + next("2_2.html")},
    });
    SiteServer server(site.path);
    RunResult r = mjf(work, defaults + "  next: '#next'\n", server.url("/b/"));
    ASSERT_EQ(r.status, 0) << r.out;
    // Page bodies are joined by one newline. Chapter 1 is "正文1\n", "续一" and "续二\n完", so an empty
    // line follows the first part, because its <br> already left a newline, and none follows the
    // second.
    EXPECT_EQ(readFile(work.file("书.txt")), "第1章\n\n正文1\n\n续一\n续二\n完\n\n第2章\n\n正文2\n\n续\n\n");
    std::map<std::string, int> log = requestLog(server);
    // Comparing the whole map also rules out requests for addresses that are not listed, and shows
    // that 2.html was fetched only as a chapter, not as a continuation of chapter 1 as well.
    EXPECT_EQ(log, (std::map<std::string, int>{{"/b/", 1}, {"/b/1.html", 1}, {"/b/1_2.html", 1}, {"/b/1_3.html", 1},
                                                {"/b/2.html", 1}, {"/b/2_2.html", 1}}));
}

// A continuation page that is not there (404) ends the chapter with the pages read, named on standard
// error; one that fails otherwise fails the attempt, and with no retry left the chapter is given up.
TEST(CompleteBooksTest, MissingContinuationPage) {
    TempDir site, work;
    writePages(site, {
        {"b/index.html", "<div id=\"info\"><h1>书</h1></div><div id=\"list\"><dl><dd><a href=\"/b/1.html\">1</a></dd></dl></div>"},
        {"b/1.html", chapterPage(1, "<a id=\"next\" href=\"1_2.html\">下一页</a>")},
    });
    // Starts with no rules, so the missing 1_2.html gets the server's ordinary 404.
    writeFile(site.file("rules.json"), "{}");
    SiteServer server(site.path, site.file("rules.json"));
    const std::string config = defaults + "  next: '#next'\n";
    RunResult r = mjf(work, config, server.url("/b/"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(work.file("书.txt")), "第1章\n\n正文1\n\n\n");
    EXPECT_TRUE(has(r.err, "第 1 章的续页不存在（HTTP 404 Not Found），该章只保留了此前的页面：" + server.url("/b/1_2.html")))
        << r.err;
    // A 404 on a continuation page is final: the chapter counts as complete and no block is queued
    // for another download.
    EXPECT_FALSE(has(r.out, "块将重新下载")) << r.out;

    // The server keeps running, so the test depends on the rewritten rules taking effect without a
    // restart.
    writeFile(site.file("rules.json"), R"({"/b/1_2.html": {"status": 500}})");
    // The book of the first run has to go, or the last check would find that file and could not
    // tell whether the failed run wrote one.
    fs::remove(work.file("书.txt"));
    r = mjf(work, config, server.url("/b/"));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.out, "无法获取指定分块：1")) << r.out;
    // The message names the continuation page and its status, not the chapter's first page, which
    // was fetched without trouble.
    EXPECT_TRUE(has(r.err, "第 1 章下载失败（续页 " + server.url("/b/1_2.html") + "：HTTP 500 Internal Server Error）")) << r.err;
    EXPECT_FALSE(exists(work.file("书.txt")));
}

// Four catalogue pages, each naming all four in a <select>: each is fetched once, the first never again.
TEST(CompleteBooksTest, CatalogueOverSeveralPages) {
    TempDir site, work;
    std::map<std::string, std::string> pages;
    std::string select = "<select id=\"indexselect\">";
    for (int p = 1; p <= 4; ++p) select += "<option value=\"index_" + std::to_string(p) + ".html\">" + std::to_string(p) + "</option>";
    // Names page 4 a second time, as an absolute path with a fragment. It must be recognised as
    // the page already listed as "index_4.html".
    select += "<option value=\"/b/index_4.html#end\">4</option></select>";
    for (int p = 1; p <= 4; ++p) {
        std::string list = "<div id=\"info\"><h1>书" + std::to_string(p) + "</h1></div><div id=\"list\"><dl>";
        // Page p lists chapters 2p - 1 and 2p, so page 3 holds 5 and 6, and the four pages
        // together give 1 to 8 in order.
        for (int n = 2 * p - 1; n <= 2 * p; ++n) list += "<dd><a href=\"/b/" + std::to_string(n) + ".html\">x</a></dd>";
        pages["b/index_" + std::to_string(p) + ".html"] = list + "</dl></div>" + select;
    }
    for (int n = 1; n <= 8; ++n) pages["b/" + std::to_string(n) + ".html"] = chapterPage(n);
    writePages(site, pages);
    SiteServer server(site.path);
    RunResult r = mjf(work, defaults + "book.pages: '#indexselect option'\n", server.url("/b/index_1.html"));
    ASSERT_EQ(r.status, 0) << r.out;
    std::string want;
    for (int n = 1; n <= 8; ++n) want += "第" + std::to_string(n) + "章\n\n正文" + std::to_string(n) + "\n\n\n";
    // Each catalogue page carries a different book title; the file name shows that the one on the
    // first page counts.
    EXPECT_EQ(readFile(work.file("书1.txt")), want);
    std::map<std::string, int> log = requestLog(server);
    for (int p = 1; p <= 4; ++p) EXPECT_EQ(log["/b/index_" + std::to_string(p) + ".html"], 1) << p;
    // Four catalogue pages and eight chapters make twelve addresses, so nothing else was
    // requested.
    EXPECT_EQ(log.size(), 12u);

    // A further page that cannot be fetched fails the run as the first one would.
    fs::remove(site.file("b/index_3.html"));
    // A fresh directory keeps the book of the first run out of the second.
    TempDir again;
    r = mjf(again, defaults + "book.pages: '#indexselect option'\n", server.url("/b/index_1.html"));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.out, "无法获取章节列表 <nil>")) << r.out;
}

// Links resolved as a browser resolves them: full URLs, "//host", queries, "../"; links off the site left out.
TEST(CompleteBooksTest, ResolvedLinks) {
    TempDir site, work;
    // The server is started before the pages are written, because two of the links contain its
    // port.
    SiteServer server(site.path);
    const std::string origin = "127.0.0.1:" + std::to_string(server.port);
    // Six links, of which four stay on the site. The "&amp;" in the second is decoded, so the
    // request has to match the file whose name includes the query "?aid=1&cid=2". The third
    // resolves to /book/1/3.html and loses its fragment.
    writePages(site, {
        {"book/1/index.html",
         "<div id=\"info\"><h1>书</h1></div><div id=\"list\"><dl>"
         "<dd><a href=\"http://" + origin + "/book/1/1.html\">1</a></dd>"
         "<dd><a href=\"read.php?aid=1&amp;cid=2\">2</a></dd>"
         "<dd><a href=\"../1/3.html#top\">3</a></dd>"
         "<dd><a href=\"//" + origin + "/book/1/4.html\">4</a></dd>"
         "<dd><a href=\"http://other.invalid/book/1/9.html\">9</a></dd>"
         "<dd><a href=\"javascript:void(0)\">x</a></dd>"
         "</dl></div>"},
        {"book/1/1.html", chapterPage(1)},
        {"book/1/read.php?aid=1&cid=2", chapterPage(2)},
        {"book/1/3.html", chapterPage(3)},
        {"book/1/4.html", chapterPage(4)},
    });
    // The input is empty because resolved links leave nothing to ask; the check on the output
    // below confirms that no question appeared.
    RunResult r = mjf(work, defaults + "book.links: resolve\n", server.url("/book/1/index.html"), "");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(has(r.out, "扩展模式")) << r.out;
    // The two are the link to other.invalid and the javascript: one. Leaving them out is reported
    // but does not fail the run.
    EXPECT_TRUE(has(r.out, "已略去 2 个指向其他网站或非网页的章节链接")) << r.out;
    std::string want;
    for (int n = 1; n <= 4; ++n) want += "第" + std::to_string(n) + "章\n\n正文" + std::to_string(n) + "\n\n\n";
    EXPECT_EQ(readFile(work.file("书.txt")), want);
    EXPECT_EQ(requestLog(server), (std::map<std::string, int>{{"/book/1/index.html", 1}, {"/book/1/1.html", 1},
                                                               {"/book/1/read.php?aid=1&cid=2", 1},
                                                               {"/book/1/3.html", 1}, {"/book/1/4.html", 1}}));
}

// A value of the wrong kind stops the tool before any request, naming the key.
TEST(CompleteBooksTest, BadValuesStopBeforeAnyRequest) {
    struct Case {
        std::string yaml, message;
    };
    // Positions in the selector messages count characters from 1. In "h3,
    // p[style=font-size:12px;]" the 22nd is the colon, which an unquoted value cannot hold. When
    // the fault shows only at the end, the position is one past it: 9 for the eight characters of
    // "select >" and 5 for "[src".
    const Case cases[] = {
        {"book:\n  nameattr: [a, b]\n", "配置项 book.nameattr 的值无效：应为文本"},
        {"book:\n  pages: {a: 1}\n", "配置项 book.pages 的值无效：应为文本"},
        {"book:\n  unique: 2\n", "配置项 book.unique 的值无效：应为 true 或 false"},
        {"book:\n  links: browser\n", "配置项 book.links 的值无效：应为 resolve 或 join"},
        {"book:\n  reverse: maybe\n", "配置项 book.reverse 的值无效：应为 true 或 false"},
        {"book.reverse: [true]\n", "配置项 book.reverse 的值无效：应为 true 或 false"},
        {"chapter:\n  next: true\n", "配置项 chapter.next 的值无效：应为文本"},
        {"chapter:\n  text: pretty\n", "配置项 chapter.text 的值无效：应为 plain 或 tidy"},
        {"chapter:\n  remove: [ok, [nested]]\n", "配置项 chapter.remove 的值无效：应为文本或文本列表"},
        {"chapter:\n  drop: [a]\n", "配置项 chapter.drop 的值无效：应为文本"},
        {"output:\n  epub: yes please\n", "配置项 output.epub 的值无效：应为 true 或 false"},
        // Selectors of the optional keys are compiled at start-up: an unquoted value that is no selector
        // would otherwise match nothing, silently.
        {"chapter:\n  drop: h3, p[style=font-size:12px;]\n",
         "配置项 chapter.drop 的 CSS 选择器无法解析（第 22 个字符处）：h3, p[style=font-size:12px;]"},
        {"book:\n  pages: 'select >'\n", "配置项 book.pages 的 CSS 选择器无法解析（第 9 个字符处）：select >"},
        {"chapter:\n  next: a:hover\n", "配置项 chapter.next 的 CSS 选择器无法解析（第 8 个字符处）：a:hover"},
        {"book:\n  cover: '[src'\n", "配置项 book.cover 的 CSS 选择器无法解析（第 5 个字符处）：[src"},
        {"chapter:\n  nexttext: '(下一页'\n", "配置项 chapter.nexttext 的正则表达式无效：(下一页（missing ): (下一页）"},
        {"chapter:\n  titleremove: '(\\d)\\1'\n",
         "配置项 chapter.titleremove 的正则表达式无效：(\\d)\\1（invalid escape sequence: \\1；RE2 不支持反向引用"},
        {"chapter:\n  script: 'html = ;'\n", "配置项 chapter.script 的脚本无法编译：chapter.script"},
        {"book:\n  script: 'if ('\n", "配置项 book.script 的脚本无法编译：book.script"},
        {"chapter:\n  all: sometimes\n", "配置项 chapter.all 的值无效：应为 true 或 false"},
    };
    TempDir site;
    writePages(site, {{"b/index.html", "<div id=\"info\"><h1>书</h1></div>"}});
    SiteServer server(site.path);
    for (const Case& c : cases) {
        TempDir work;
        // The configuration holds just the faulty key, without defaults, so the message can come
        // from nothing else.
        RunResult r = mjf(work, c.yaml, server.url("/b/"));
        EXPECT_EQ(r.status, 2) << c.yaml;
        // Only the start is compared, since some of the expected texts, such as those for scripts,
        // stop before the detailed reason. The next check makes sure that the whole output is
        // still a single line.
        EXPECT_TRUE(r.out.starts_with(c.message)) << c.yaml << r.out;
        EXPECT_TRUE(r.out.ends_with("\n") && std::count(r.out.begin(), r.out.end(), '\n') == 1) << r.out;
    }
    // One server serves all the cases, so an empty log at the end proves that none of them sent a
    // request, not even for the catalogue.
    EXPECT_TRUE(requestLog(server).empty());
}

// Bodies that the cleaning empties are named once at the end, with a hint when they hold paragraphs.
TEST(CompleteBooksTest, EmptyBodiesAreReported) {
    TempDir site, work;
    std::map<std::string, std::string> pages;
    std::string list = "<div id=\"info\"><h1>书</h1></div><div id=\"list\"><dl>";
    for (int n = 1; n <= 13; ++n) {
        list += "<dd><a href=\"/b/" + std::to_string(n) + ".html\">x</a></dd>";
        // Chapter 2 has plain text and chapter 3 an empty body on the site itself. The other
        // eleven hold only <p> paragraphs, which the default text mode drops, so they are the ones
        // to report.
        std::string body = n == 2 ? "正文<br>" : n == 3 ? "" : "\n<p>一</p>\n<p>二</p>\n";
        pages["b/" + std::to_string(n) + ".html"] =
            "<div class=\"bookname\"><h1>第" + std::to_string(n) + "章</h1></div><div id=\"content\">" + body + "</div>";
    }
    // A page without title and body is one the selectors do not fit, not a body the cleaning emptied.
    list += "<dd><a href=\"/b/14.html\">x</a></dd>";
    pages["b/14.html"] = "<p>页面不存在</p>";
    pages["b/index.html"] = list + "</dl></div>";
    writePages(site, pages);
    SiteServer server(site.path);
    RunResult r = mjf(work, defaults, server.url("/b/"));
    ASSERT_EQ(r.status, 0) << r.out;
    // The chapters concerned are 1 and 4 to 13. The message gives the full count of 11 but lists
    // only the first ten numbers, so 13 is hidden behind the ellipsis. Chapters 3 and 14 are not
    // counted, as their text was not lost in cleaning.
    EXPECT_TRUE(has(r.err, "11 章正文为空（第 1、4、5、6、7、8、9、10、11、12… 章），请检查 chapter.content"
                           "（正文为 <p> 段落时请设置 chapter.text: tidy）\n"))
        << r.err;
    // One summary for the whole run, on standard error only; a line per chapter would bring the
    // count above 1.
    EXPECT_EQ(countOf(r.err, "正文为空"), 1u);
    EXPECT_FALSE(has(r.out, "正文为空")) << r.out;
}

}  // namespace
