// How the tool treats a site: pauses between requests, backing off when told to, pages a too-fast client
// gets instead of the chapter, the cookies file and the User-Agent. The site's log is checked, with the
// time of each request where the pacing is the point. How many requests the threads have in flight is in
// run/pacing_test.cpp.
#include <gtest/gtest.h>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;

TEST(PacingTest, PacingAndBackoff) {
    TempDir site;
    writeSite(site.path, "Rate", numberedPages(12));
    writeFile(site.file("rules.json"), R"({"*": {"rate": 5}})");
    SiteServer server(site.path, site.file("rules.json"));
    const std::string url = server.url("/book/1/index.html");

    // Starts spaced wider than 1/5 s: the site never has to say "too many".
    MjfResult r = mjf({.site = &server, .config = defaultLayout + "site:\n  delay: 250ms-300ms\n", .args = {"-t", "8", url}, .timed = true});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("Rate.txt"), numberedBook(1, 12));
    for (const LoggedRequest& e : r.timed) EXPECT_NE(e.status, 429) << e.path << " at " << e.at;

    // Backoff alone: 429s come, and while their one-second wait runs no request reaches the site.
    r = mjf({.site = &server, .config = defaultLayout + "site:\n  backoff: true\n", .args = {"-t", "8", url}, .timed = true});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("Rate.txt"), numberedBook(1, 12));
    int throttled = 0;
    for (const LoggedRequest& limit : r.timed) {
        if (limit.status != 429) continue;
        ++throttled;
        // Requests already on their way when the 429 was sent may still arrive just after it.
        for (const LoggedRequest& e : r.timed)
            EXPECT_FALSE(e.at > limit.at + 0.4 && e.at < limit.at + 0.9) << e.path << " at " << e.at << ", 429 at " << limit.at;
    }
    EXPECT_GT(throttled, 0);
}

// A Retry-After of no time (or a date already past) is no leave to retry at once: under backoff the next
// attempt waits the usual pause, as the site's log shows.
TEST(PacingTest, RetryAfterOfNoTimeWaitsTheUsualPause) {
    TempDir site;
    writeSite(site.path, "Soon", numberedPages(2));
    writeFile(site.file("rules.json"), R"({"/book/1/2.html": {"fail": 1, "fail_status": 503, "retry_after": "0"}})");
    SiteServer server(site.path, site.file("rules.json"));
    MjfResult r = mjf({.site = &server, .config = defaultLayout + "site:\n  backoff: true\n",
                       .args = {server.url("/book/1/index.html")}, .timed = true});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.file("Soon.txt"), numberedBook(1, 2));
    std::vector<double> at;
    for (const LoggedRequest& e : r.timed)
        if (e.path == "/book/1/2.html") at.push_back(e.at);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_GE(at[1] - at[0], 4.9) << "the retry came " << at[1] - at[0] << " s after the 503";
}

TEST(PacingTest, ThrottlePagesAreNotChapters) {
    TempDir site;
    writeSite(site.path, "Slow", numberedPages(2));
    writeFile(site.file("busy.html"), "<meta charset=utf-8><div class=bookname><h1>提示</h1></div><div id=content>访问太频繁了，请30秒过后刷新重试</div>");
    writeFile(site.file("blank.html"), "<meta charset=utf-8><div class=bookname><h1>第2章</h1></div><div id=content> \n</div>");
    writeFile(site.file("rules.json"), R"({"/book/1/2.html": {"before": ["busy.html", "blank.html"]}})");
    SiteServer server(site.path, site.file("rules.json"));
    MjfResult r = mjf({.site = &server, .config = defaultLayout + "site:\n  throttled: '访问太频繁'\n", .args = {server.url("/book/1/index.html")}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(countOf(r.out, " 1 块将重新下载"), 2u) << r.out;
    EXPECT_EQ(r.file("Slow.txt"), numberedBook(1, 2));
    EXPECT_EQ(r.requestsTo("/book/1/2.html"), 3);
}

// An empty content under site.throttled fails an attempt; when every attempt comes back so, the chapter is
// what it is: written as it came, and named among the empty bodies.
TEST(PacingTest, EmptyPageUnderThrottled) {
    TempDir site;
    writeSite(site.path, "Volumes", {{"第一卷", ""}, {"第1章", "正文<br>"}});
    SiteServer server(site.path);
    MjfResult r = mjf({.site = &server, .config = defaultLayout + "site:\n  throttled: 请稍后再试\n", .args = {"-r", "1", server.url("/book/1/index.html")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.file("Volumes.txt"), "第一卷\n\n\n\n第1章\n\n正文\n\n\n");
    EXPECT_EQ(r.requestsTo("/book/1/1.html"), 2);
    EXPECT_TRUE(has(r.err, "1 章正文为空（第 1 章）")) << r.err;
}

TEST(PacingTest, CookiesFileAndUserAgent) {
    TempDir site, work;
    writeSite(site.path, "Jar", {});
    writeFile(site.file("book/1/index.html"),
              "<meta charset=utf-8><div id=info><h1>Jar</h1></div><div id=list><dd><a href=/_cookie>1</a></dd>"
              "<dd><a href=/_echo>2</a></dd></div>");
    SiteServer server(site.path);
    writeFile(work.file("cookies.txt"),
              "# Netscape HTTP Cookie File\n"
              "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tone\n"
              "127.0.0.1\tFALSE\t/_cookie\tFALSE\t4102444800\tpathed\ttwo\n"
              "127.0.0.1\tFALSE\t/elsewhere\tFALSE\t4102444800\tother\tx\n"
              "127.0.0.1\tFALSE\t/\tTRUE\t4102444800\tsecure\tx\n"
              "127.0.0.1\tFALSE\t/\tFALSE\t1000\texpired\tx\n"
              "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t4102444800\thidden\tthree\n"
              "127.0.0.1\tFALSE\t/\tFALSE\n"
              "127.0.0.1\tFALSE\t/\tFALSE\tsoon\tbad\tx\n");
    const std::string config = defaultLayout + "  content: body\nsite:\n  cookies: cookies.txt\n  useragent: Reader/1.0\n";
    MjfResult r = mjf(work, {.config = config, .args = {server.url("/book/1/index.html")}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Cookie 文件 cookies.txt 第 8 行无效，已跳过：")) << r.out;
    EXPECT_TRUE(has(r.out, "Cookie 文件 cookies.txt 第 9 行无效，已跳过：")) << r.out;
    std::string book = r.file("Jar.txt");
    EXPECT_TRUE(has(book, "\n\nsession=one; pathed=two; hidden=three\n\n") || has(book, "\n\npathed=two; session=one; hidden=three\n\n"))
        << book;
    EXPECT_TRUE(has(book, "User-Agent: Reader/1.0")) << book;
    EXPECT_FALSE(has(book, "secure=") || has(book, "expired=") || has(book, "other=")) << book;

    // A cookies file that cannot be read stops the tool before any request.
    r = mjf({.site = &server, .config = defaultLayout + "site:\n  cookies: missing.txt\n", .args = {server.url("/book/1/index.html")}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "无法读取 Cookie 文件 missing.txt: No such file or directory\n");
}

// A wrong file given as the cookies file: ten lines, a count of the rest, no long quote; and since not
// one cookie loads, no run.
TEST(PacingTest, WrongCookiesFile) {
    TempDir work;
    std::string text = "bad/" + std::string(5 << 20, 'x') + "\tFALSE\t/\tFALSE\t0\tn\tv\n";
    for (int i = 0; i < 100000; ++i) text += "not a cookie line\n";
    writeFile(work.file("cookies.txt"), text);
    MjfResult r = mjf(work, {.config = defaultLayout + "site:\n  cookies: cookies.txt\n", .args = {"http://127.0.0.1:1/b/"}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(countOf(r.out, "行无效，已跳过："), 10u) << r.out.substr(0, 2000);
    EXPECT_TRUE(has(r.out, "Cookie 文件中另有 99991 行无效，已跳过")) << r.out.substr(0, 2000);
    EXPECT_TRUE(has(r.out, "Cookie 文件 cookies.txt 中没有一条可用的 Cookie")) << r.out.substr(0, 2000);
    EXPECT_LT(r.out.size(), 4000u);
}

}  // namespace
