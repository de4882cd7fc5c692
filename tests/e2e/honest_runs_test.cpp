// Runs that say what they lost: missing content, failed chapters and their causes, wrong links found
// early, keys and selectors that cannot be what the user meant, chapters over several pages as sites
// write them, and the bar on a narrow terminal. Standard output keeps the tool's own lines; what is
// added for people goes to standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "support/process.h"
#include "support/server.h"
#include "support/site.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string defaults =
    "book:\n  contentlist: '#list dd>a'\n  name: '#info>h1'\nchapter:\n  chaptername: .bookname h1\n  content: '#content'\n";

RunResult mjf(const TempDir& work, const std::string& config, std::vector<std::string> args, RunOptions options = {}) {
    if (!config.empty()) writeFile(work.file("mjf.yml"), config);
    args.insert(args.begin(), MJF_BINARY);
    options.argv = args;
    options.cwd = work.path;
    if (!options.input) options.input = "n\n";
    return run(options);
}

void writePages(const TempDir& site, const std::map<std::string, std::string>& pages) {
    for (const auto& [path, body] : pages) {
        fs::create_directories(fs::path(site.file(path)).parent_path());
        writeFile(site.file(path), "<html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>");
    }
}

std::string catalogue(const std::vector<std::string>& hrefs, const std::string& extra = "") {
    std::string list = "<div id=\"info\"><h1>书</h1></div>" + extra + "<div id=\"list\"><dl>";
    for (const std::string& h : hrefs) list += "<dd><a href=\"" + h + "\">x</a></dd>";
    return list + "</dl></div>";
}

std::string chapter(const std::string& title, const std::string& content, const std::string& extra = "") {
    return "<div class=\"bookname\"><h1>" + title + "</h1></div>" + content + extra;
}

// Chapters whose content element is missing are named; when no chapter has a body, no book is written.
TEST(HonestRunsTest, ContentNotFound) {
    TempDir site;
    writeSite(site.path, "Some", numberedPages(4));
    writeFile(site.file("book/1/2.html"), "<div class=\"bookname\"><h1>第2章</h1></div><div id=\"text\">正文2</div>");
    SiteServer server(site.path);
    TempDir work;
    RunResult r = mjf(work, defaults, {server.url("/book/1/index.html")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "1 章没有找到正文元素（第 2 章），请检查 chapter.content\n")) << r.err;
    EXPECT_FALSE(has(r.out, "正文元素")) << r.out;

    // A selector that finds nothing on any page, as an unquoted "#x" would not: status 2, chunks kept, and
    // an older book of the same name untouched.
    writeFile(work.file("Some.txt"), "the good book");
    r = mjf(work, defaults + "  content: .no-such-thing\n", {server.url("/book/1/index.html")});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.err, "4 章没有找到正文元素（第 1、2、3、4 章），请检查 chapter.content\n")) << r.err;
    EXPECT_TRUE(has(r.err, "所有章节都没有正文，没有生成书籍，请检查 chapter.content\n")) << r.err;
    EXPECT_EQ(readFile(work.file("Some.txt")), "the good book");
    EXPECT_TRUE(exists(work.file("chunks/4.txt")));
}

// Each chapter given up gets one line on standard error: its number, the cause of its last attempt, its
// URL; the run ends with how many are missing and what resume would do.
TEST(HonestRunsTest, WhyChaptersFailed) {
    TempDir site, work;
    writeSite(site.path, "Causes", numberedPages(6));
    writeFile(site.file("rules.json"), R"({"/book/1/2.html": {"status": 404}, "/book/1/3.html": {"status": 500},
                                           "/book/1/4.html": {"location": "http://127.0.0.1:1/gone.html"}})");
    SiteServer server(site.path, site.file("rules.json"));
    RunResult r = mjf(work, defaults, {"-r", "0", server.url("/book/1/index.html")});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.err, "第 2 章下载失败（HTTP 404 Not Found）：" + server.url("/book/1/2.html") + "\n")) << r.err;
    EXPECT_TRUE(has(r.err, "第 3 章下载失败（HTTP 500 Internal Server Error）：" + server.url("/book/1/3.html") + "\n"))
        << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("第 4 章下载失败（[^）]*Couldn't connect to server[^）]*）：")))
        << r.err;
    EXPECT_EQ(countOf(r.err, "下载失败"), 3u) << r.err;
    EXPECT_TRUE(has(r.err, "3 章未下载；在 mjf.yml 中设置 resume: true，再次运行时将只下载缺少的章节\n")) << r.err;
    // Standard output has the tool's own lines only.
    EXPECT_FALSE(has(r.out, "下载失败（")) << r.out;
    EXPECT_TRUE(has(r.out, "\n达到最大重试次数，1 块下载失败！\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n无法获取指定分块：2\n")) << r.out;
}

// A wrong answer to the question makes every chapter 404: the run stops after the first few, as the
// retries would have ended it (status 2, no book), without the hour of requests.
TEST(HonestRunsTest, WrongLinksEndTheRunEarly) {
    TempDir site, work;
    writeSite(site.path, "Wrong", numberedPages(60), true);
    SiteServer server(site.path);
    RunResult r = mjf(work, defaults, {"-t", "4", server.url("/book/1/")});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.err, "前 8 章的第一次请求都得到 HTTP 404 Not Found，没有一章成功：章节链接的拼接方式多半不对"))
        << r.err;
    EXPECT_TRUE(r.out.ends_with("\n无法获取指定分块：1\n")) << r.out;
    EXPECT_FALSE(exists(work.file("Wrong.txt")));
    int requests = 0;
    for (const auto& [path, n] : requestLog(server)) requests += n;
    // The catalogue, the eight watched chapters, and at most the attempts already running.
    EXPECT_LE(requests, 1 + 8 + 4) << requests;
    // The other answer downloads the book.
    r = mjf(work, "", {"-t", "4", server.url("/book/1/")}, {.input = "y\n"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(work.file("Wrong.txt")), numberedBook(1, 60));
}

// Keys the tool does not know are named on standard error, with the key most likely meant; the run goes on.
TEST(HonestRunsTest, UnknownKeysAreNamed) {
    TempDir site, work;
    writeSite(site.path, "Keys", numberedPages(2));
    SiteServer server(site.path);
    RunResult r = mjf(work, defaults + "  nxt: '#next'\nbook.uniqe: true\nbook.resume: true\n",
                      {server.url("/book/1/index.html")});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.err, "chapter.nxt：未知的配置项，是否应为 chapter.next？\n")) << r.err;
    EXPECT_TRUE(has(r.err, "book.uniqe：未知的配置项，是否应为 book.unique？\n")) << r.err;
    EXPECT_TRUE(has(r.err, "book.resume：未知的配置项，是否应为 resume？\n")) << r.err;
    EXPECT_FALSE(has(r.out, "未知的配置项")) << r.out;
}

// chapter.next as sites use it: the link sits in a bar that drop removes; "下一页" and "下一章" share the
// id, and the newest chapter's "下一章" is not there yet; the last chapter's "下一章" is the catalogue.
TEST(HonestRunsTest, NextPageAsSitesWriteIt) {
    TempDir site, work;
    auto bar = [](const std::string& href, const std::string& text) {
        return "<div class=\"bar\"><a id=\"next\" href=\"" + href + "\">" + text + "</a></div>";
    };
    writePages(site, {
        {"b/index.html", catalogue({"/b/1.html", "/b/2.html", "/b/3.html"})},
        {"b/1.html", chapter("第1章", "<div id=\"content\">一上" + bar("1_2.html", "下一页") + "</div>")},
        {"b/1_2.html", chapter("第1章", "<div id=\"content\">一下" + bar("2.html", "下一章") + "</div>")},
        {"b/2.html", chapter("第2章", "<div id=\"content\">二" + bar("/b/", "下一章") + "</div>")},
        {"b/3.html", chapter("第3章", "<div id=\"content\">三" + bar("4.html", "下一章") + "</div>")},
    });
    SiteServer server(site.path);
    const std::string config = defaults + "  next: '#next'\n  drop: .bar\n  nexttext: '^下一页$'\n";
    RunResult r = mjf(work, config, {server.url("/b/")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(work.file("书.txt")), "第1章\n\n一上\n一下\n\n第2章\n\n二\n\n第3章\n\n三\n\n");
    std::map<std::string, int> log = requestLog(server);
    EXPECT_EQ(log, (std::map<std::string, int>{{"/b/", 1}, {"/b/1.html", 1}, {"/b/1_2.html", 1}, {"/b/2.html", 1},
                                                {"/b/3.html", 1}}));

    // Without nexttext, "下一章" to the catalogue ends the chapter, and the newest chapter's link to a page
    // not yet written only costs a line.
    fs::remove(work.file("书.txt"));
    r = mjf(work, defaults + "  next: '#next'\n  drop: .bar\n", {server.url("/b/")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(work.file("书.txt")), "第1章\n\n一上\n一下\n\n第2章\n\n二\n\n第3章\n\n三\n\n");
    EXPECT_TRUE(has(r.err, "第 3 章的续页不存在（HTTP 404 Not Found），该章只保留了此前的页面：" + server.url("/b/4.html")))
        << r.err;
}

// A chapter whose pages are all empty has an empty body, not line feeds; one over more pages than a chapter
// may have is cut, with a word about it.
TEST(HonestRunsTest, ChapterPagesEmptyOrTooMany) {
    TempDir site, work;
    std::map<std::string, std::string> pages{{"b/index.html", catalogue({"/b/1.html", "/b/2.html"})},
                                             {"b/2.html", chapter("第2章", "<div id=\"content\">二</div>")}};
    for (int p = 1; p <= 60; ++p) {
        const std::string next = "<a id=\"next\" href=\"1_" + std::to_string(p + 1) + ".html\">下一页</a>";
        pages["b/" + std::string(p == 1 ? "1" : "1_" + std::to_string(p)) + ".html"] =
            chapter("第1章", "<div id=\"content\">" + std::string(p <= 3 ? " " : "页" + std::to_string(p)) + "</div>", next);
    }
    writePages(site, pages);
    SiteServer server(site.path);
    RunResult r = mjf(work, defaults + "  next: '#next'\n", {server.url("/b/")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string book = "第1章\n\n";
    for (int p = 4; p <= 50; ++p) book += "页" + std::to_string(p) + (p < 50 ? "\n" : "");
    EXPECT_EQ(readFile(work.file("书.txt")), book + "\n\n第2章\n\n二\n\n");
    EXPECT_TRUE(has(r.err, "第 1 章超过 50 页，其余的页面没有读取：" + server.url("/b/1_51.html"))) << r.err;
}

// The catalogue given as "/b/book/" while its page list names "/b/book/index.html": page 1 is read once.
TEST(HonestRunsTest, FirstCataloguePageUnderTwoURLs) {
    TempDir site, work;
    const std::string select = "<select id=\"pages\"><option value=\"/b/book/index.html\">1</option>"
                               "<option value=\"/b/book/index_2.html\">2</option></select>";
    writePages(site, {
        {"b/book/index.html", catalogue({"/b/1.html"}, select)},
        {"b/book/index_2.html", catalogue({"/b/2.html"}, select)},
        {"b/1.html", chapter("第1章", "<div id=\"content\">一</div>")},
        {"b/2.html", chapter("第2章", "<div id=\"content\">二</div>")},
    });
    SiteServer server(site.path);
    RunResult r = mjf(work, defaults + "book.pages: '#pages option'\n", {server.url("/b/book/")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(work.file("书.txt")), "第1章\n\n一\n\n第2章\n\n二\n\n");
}

// On a terminal of 40 columns no draw of the bar wraps; with colour off the done cells are drawn.
TEST(HonestRunsTest, BarOnANarrowTerminal) {
    TempDir site;
    writeSite(site.path, "Bar", numberedPages(5));
    SiteServer server(site.path);
    for (bool dumb : {false, true}) {
        TempDir work;
        RunOptions options{.pty = true, .ptyColumns = 40};
        if (dumb) options.env["TERM"] = "dumb";
        else options.env["TERM"] = "xterm";
        RunResult r = mjf(work, defaults, {server.url("/book/1/index.html")}, options);
        ASSERT_EQ(r.status, 0) << r.out;
        size_t draws = 0;
        for (size_t at = r.out.find("进度: |"); at != std::string::npos; at = r.out.find("进度: |", at + 1)) {
            const size_t end = r.out.find('\r', at);
            ASSERT_NE(end, std::string::npos);
            std::string line = std::regex_replace(r.out.substr(at, end - at), std::regex("\x1b\\[[0-9]*m"), "");
            // Columns: two for each of the first two characters, one for each other character.
            size_t columns = 0;
            for (size_t i = 0; i < line.size();) {
                const auto lead = static_cast<unsigned char>(line[i]);
                const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                columns += line.compare(i, n, "进") == 0 || line.compare(i, n, "度") == 0 ? 2 : 1;
                i += n;
            }
            EXPECT_LT(columns, 40u) << line;
            ++draws;
        }
        EXPECT_EQ(draws, 5u);
        EXPECT_EQ(has(r.out, "█"), dumb) << r.out;
    }
}

}  // namespace
