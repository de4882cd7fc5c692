// Careless use and hostile sites against the newer keys: two runs in one directory, state files that are
// not what they seem, files that are no files, links spelled differently, limits, secrets and floods.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <thread>

#include "support/process.h"
#include "support/server.h"
#include "support/site.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string defaults =
    "book:\n  contentlist: '#list dd>a'\n  name: '#info>h1'\nchapter:\n  chaptername: .bookname h1\n  content: '#content'\n";

RunResult mjf(const TempDir& work, const std::string& config, std::vector<std::string> args, std::string input = "n\n") {
    if (!config.empty()) writeFile(work.file("mjf.yml"), config);
    args.insert(args.begin(), MJF_BINARY);
    return run({.argv = args, .cwd = work.path, .input = std::move(input), .timeoutSeconds = 60});
}

int requests(const SiteServer& server) {
    int n = 0;
    for (const auto& [path, count] : requestLog(server)) n += count;
    return n;
}

// Every chapter answers slowly, so that a run stays in its downloads for a while.
void slowChapters(const TempDir& site, int chapters, int ms) {
    std::string rules = "{";
    for (int i = 1; i <= chapters; ++i)
        rules += (i > 1 ? "," : "") + ("\"/book/1/" + std::to_string(i) + ".html\": {\"delay_ms\": " + std::to_string(ms) + "}");
    writeFile(site.file("rules.json"), rules + "}");
}

// Two runs in one directory: the second ends at once, before any request, and the first makes its book.
TEST(HostileSitesTest, TwoRunsInOneDirectory) {
    TempDir siteA, siteB, work;
    writeSite(siteA.path, "BookA", numberedPages(8));
    slowChapters(siteA, 8, 300);
    writeSite(siteB.path, "BookB", {{"B1", "乙<br>"}, {"B2", "乙<br>"}});
    SiteServer a(siteA.path, siteA.file("rules.json")), b(siteB.path);
    writeFile(work.file("mjf.yml"), defaults);
    RunResult first;
    std::thread runA([&] { first = mjf(work, "", {"-t", "2", a.url("/book/1/index.html")}); });
    while (!exists(work.file("chunks/1.txt"))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RunResult second = mjf(work, "", {b.url("/book/1/index.html")});
    runA.join();
    EXPECT_EQ(second.status, 2) << second.out;
    EXPECT_TRUE(has(second.err, "另一个 mjf 正在使用 chunks（进程 ")) << second.err;
    EXPECT_EQ(requests(b), 0);
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(readFile(work.file("BookA.txt")), numberedBook(1, 8));
    EXPECT_FALSE(exists(work.file("BookB.txt")));

    // With resume each book has its own folder and lock: two books at once are no trouble, the same book
    // twice is.
    writeFile(work.file("mjf.yml"), defaults + "resume: true\n");
    std::thread again([&] { first = mjf(work, "", {"-t", "2", a.url("/book/1/index.html")}); });
    while (!exists(work.file("chunks/BookA/state.tsv"))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    second = mjf(work, "", {b.url("/book/1/index.html")});
    RunResult third = mjf(work, "", {a.url("/book/1/index.html")});
    again.join();
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(readFile(work.file("BookB.txt")), "B1\n\n乙\n\n\nB2\n\n乙\n\n\n");
    EXPECT_EQ(third.status, 2) << third.out;
    EXPECT_TRUE(has(third.err, "另一个 mjf 正在使用 chunks/BookA（进程 ")) << third.err;
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(readFile(work.file("BookA.txt")), numberedBook(1, 8));
}

// A with resume and --dry, then B without resume, then A again: A's book holds A's text.
TEST(HostileSitesTest, StateNeverTakesAnotherBooksChunks) {
    TempDir siteA, siteB, work;
    writeSite(siteA.path, "BookA", numberedPages(5));
    std::vector<Page> other;
    for (int i = 1; i <= 5; ++i) other.push_back({"第" + std::to_string(i) + "章", "乙" + std::to_string(i) + "<br>"});
    writeSite(siteB.path, "BookB", other);
    SiteServer a(siteA.path), b(siteB.path);
    ASSERT_EQ(mjf(work, defaults + "resume: true\n", {"--dry", a.url("/book/1/index.html")}).status, 0);
    ASSERT_EQ(mjf(work, defaults, {b.url("/book/1/index.html")}).status, 0);
    RunResult r = mjf(work, defaults + "resume: true\n", {a.url("/book/1/index.html")});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(work.file("BookA.txt")), numberedBook(1, 5));
    // A state of another catalogue under the same title is not used: the question comes back.
    writeSite(siteB.path, "BookA", other);
    r = mjf(work, "", {b.url("/book/1/index.html")});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "沿用 0 章，需下载 5 章")) << r.out;
    EXPECT_TRUE(has(r.out, "使用扩展模式")) << r.out;
    EXPECT_TRUE(has(readFile(work.file("BookA.txt")), "乙1")) << "B's own text now";
}

// A FIFO, or a directory, where a file is read: never waited on, always named.
TEST(HostileSitesTest, FilesThatAreNoFiles) {
    TempDir site;
    writeSite(site.path, "Fifo", numberedPages(2));
    SiteServer server(site.path);
    const std::string url = server.url("/book/1/index.html");

    TempDir config;
    ASSERT_EQ(mkfifo(config.file("mjf.yml").c_str(), 0600), 0);
    RunResult r = mjf(config, "", {url});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "无法读取配置文件\n");

    TempDir cookies;
    ASSERT_EQ(mkfifo(cookies.file("cookies.txt").c_str(), 0600), 0);
    r = mjf(cookies, defaults + "site:\n  cookies: cookies.txt\n", {url});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.out, "无法读取 Cookie 文件 cookies.txt: not a regular file")) << r.out;

    for (bool fifo : {true, false}) {
        TempDir state;
        fs::create_directories(state.file("chunks/Fifo"));
        if (fifo) ASSERT_EQ(mkfifo(state.file("chunks/Fifo/state.tsv").c_str(), 0600), 0);
        else fs::create_directory(state.file("chunks/Fifo/state.tsv"));
        r = mjf(state, defaults + "resume: true\n", {url});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.err, "续传记录 chunks/Fifo/state.tsv 无法使用（")) << r.err;
        EXPECT_EQ(readFile(state.file("Fifo.txt")), numberedBook(1, 2));
        EXPECT_FALSE(has(r.out, "清理任务失败")) << r.out;
    }
}

// On each chapter's last page "下一章" links to the next chapter, spelled otherwise than the catalogue
// spells it: it is still seen as a chapter, and each chapter's text appears once.
TEST(HostileSitesTest, NextChapterSpelledDifferently) {
    TempDir site, work;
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
    RunResult r = mjf(work, defaults + "  next: '#next'\nbook.links: resolve\n",
                      {"http://localhost:" + std::to_string(server.port) + "/b/index.html"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(work.file("书.txt")), "一\n\n一\n\n二\n\n二\n\n三\n\n三\n\n四\n\n四\n\n");
}

// Limits that cut something off say so; more chapter links than a book can have stop the run before any
// chapter is fetched.
TEST(HostileSitesTest, LimitsThatCut) {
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
    RunResult r = mjf(work, defaults + "book.pages: a.more\n", {server.url("/c/1.html")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "目录页超过 1000 页，其余的目录页没有读取")) << r.err;
    EXPECT_EQ(requestLog(server)["/c/1001.html"], 0);

    r = mjf(work, defaults, {server.url("/m/index.html")});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.err, "目录中的章节链接超过 200000 个，已停止")) << r.err;
    EXPECT_EQ(requestLog(server)["/m/0"], 0);
}

// An empty content under site.throttled fails an attempt; when every attempt comes back so, the chapter is
// what it is: written as it came, and named among the empty bodies.
TEST(HostileSitesTest, EmptyPageUnderThrottled) {
    TempDir site, work;
    writeSite(site.path, "Volumes", {{"第一卷", ""}, {"第1章", "正文<br>"}});
    SiteServer server(site.path);
    RunResult r = mjf(work, defaults + "site:\n  throttled: 请稍后再试\n", {"-r", "1", server.url("/book/1/index.html")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(work.file("Volumes.txt")), "第一卷\n\n\n\n第1章\n\n正文\n\n\n");
    EXPECT_EQ(requestLog(server)["/book/1/1.html"], 2);
    EXPECT_TRUE(has(r.err, "1 章正文为空（第 1 章）")) << r.err;
}

// A password in the catalogue URL is sent as it always was, and never written to a file or shown.
TEST(HostileSitesTest, PasswordNeverOnDiskNorShown) {
    TempDir site, work;
    writeSite(site.path, "Secret", numberedPages(3));
    writeFile(site.file("rules.json"), R"({"/book/1/3.html": {"status": 500}})");
    SiteServer server(site.path, site.file("rules.json"));
    const std::string url = "http://reader:S3cretPW@127.0.0.1:" + std::to_string(server.port) + "/book/1/index.html";
    const std::string config = defaults + "resume: true\noutput:\n  epub: true\n";
    RunResult r = mjf(work, config, {"-r", "0", url});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "第 3 章下载失败")) << r.err;
    writeFile(site.file("rules.json"), "{}");
    RunResult again = mjf(work, "", {"-r", "0", url});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    for (const RunResult* each : {&r, &again}) {
        EXPECT_FALSE(has(each->out + each->err, "S3cretPW")) << each->out << each->err;
        EXPECT_FALSE(has(each->out + each->err, "reader:")) << each->out << each->err;
    }
    for (const auto& entry : fs::recursive_directory_iterator(work.path)) {
        if (!entry.is_regular_file()) continue;
        std::string text = readFile(entry.path());
        if (entry.path().extension() == ".epub")
            text = run({.argv = {"/usr/bin/unzip", "-p", entry.path().string()}}).out;
        EXPECT_FALSE(has(text, "S3cretPW")) << entry.path();
        EXPECT_FALSE(has(text, "reader")) << entry.path();
    }
}

// A wrong file given as the cookies file: ten lines, a count of the rest, no long quote; and since not
// one cookie loads, no run.
TEST(HostileSitesTest, WrongCookiesFile) {
    TempDir work;
    std::string text = "bad/" + std::string(5 << 20, 'x') + "\tFALSE\t/\tFALSE\t0\tn\tv\n";
    for (int i = 0; i < 100000; ++i) text += "not a cookie line\n";
    writeFile(work.file("cookies.txt"), text);
    RunResult r = mjf(work, defaults + "site:\n  cookies: cookies.txt\n", {"http://127.0.0.1:1/b/"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(countOf(r.out, "行无效，已跳过："), 10u) << r.out.substr(0, 2000);
    EXPECT_TRUE(has(r.out, "Cookie 文件中另有 99991 行无效，已跳过")) << r.out.substr(0, 2000);
    EXPECT_TRUE(has(r.out, "Cookie 文件 cookies.txt 中没有一条可用的 Cookie")) << r.out.substr(0, 2000);
    EXPECT_LT(r.out.size(), 4000u);
}

// A chapter title holding a blank line keeps it in the EPUB's heading.
TEST(HostileSitesTest, TitleWithABlankLineInTheEpub) {
    TempDir site, work;
    writeSite(site.path, "Titles", {{"第一章\n\n上", "正文<br>"}});
    SiteServer server(site.path);
    RunResult r = mjf(work, defaults + "output:\n  epub: true\n", {server.url("/book/1/index.html")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string chapter = run({.argv = {"/usr/bin/unzip", "-p", work.file("Titles.epub"), "OEBPS/c00001.xhtml"}}).out;
    EXPECT_TRUE(has(chapter, "上</h2>")) << chapter;
    EXPECT_FALSE(has(chapter, "<p>上</p>")) << chapter;
}

}  // namespace
