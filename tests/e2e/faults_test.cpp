// Sites and systems that misbehave: answers cut short, redirected, too large when inflated or never
// ending, pages that broke a parser, a body past the time limit, a soft 404, credentials sent where they
// do not belong, too few threads, a full disk. The run ends with the complete book, or with a clear
// message and a non-zero status, and never leaves a damaged book behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Chapter 2 of a three-chapter site misbehaves by a rule of the test server.
TEST(FaultsTest, ChapterFaults) {
    struct Case {
        const char* label;
        std::string rule;  // JSON rule for /book/1/2.html
        std::vector<std::string> flags;
        int status;
        std::vector<std::string> said;  // must appear on standard output
        int requests = 0;               // to the chapter, when the count is the point
    };
    const std::vector<Case> cases = {
        {"connection reset once", R"({"reset": 1})", {}, 0, {"\n无法读取 1 块内容! -> "}},
        // An empty 200 is no empty chapter: the retry is used, and the book is whole.
        {"200 empty once, then the page", R"({"empty": 1})", {}, 0, {"\n 1 块将重新下载\n"}, 2},
        {"500 twice, then the page", R"({"fail": 2})", {}, 0, {"\n 1 块将重新下载\n"}},
        {"gzip body cut short once", R"({"gzip_truncated": 1})", {}, 0, {"\n无法读取 1 块内容! -> "}},
        {"redirect loop", R"({"location": "/book/1/2.html"})", {"-r", "0"}, 2,
         {"\n 1 块将重新下载\n", "\n达到最大重试次数，1 块下载失败！\n", "\n无法获取指定分块：2\n"}},
        {"nine redirects reach the page", R"({"location": "/_redirect/8/book/1/2b.html"})", {}, 0, {}},
        {"ten redirects are too many", R"({"location": "/_redirect/9/book/1/2b.html"})", {"-r", "0"}, 2,
         {"\n达到最大重试次数，1 块下载失败！\n"}},
    };
    for (const auto& c : cases) {
        TempDir site;
        writeSite(site.path, "Faults", numberedPages(3));
        fs::copy_file(site.file("book/1/2.html"), site.file("book/1/2b.html"));
        writeFile(site.file("rules.json"), "{\"/book/1/2.html\": " + c.rule + "}");
        SiteServer server(site.path, site.file("rules.json"));
        std::vector<std::string> args = c.flags;
        args.push_back(server.url("/book/1/index.html"));
        MjfResult r = mjf({.site = &server, .args = args});
        EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.out;
        if (c.requests > 0) {
            EXPECT_EQ(r.requestsTo("/book/1/2.html"), c.requests) << c.label;
        }
        for (const auto& s : c.said) EXPECT_TRUE(has(r.out, s)) << c.label << ": no " << s << "\n" << r.out;
        if (c.status == 0) {
            EXPECT_EQ(r.file("Faults.txt"), numberedBook(1, 3)) << c.label;
            EXPECT_FALSE(r.holds("chunks")) << c.label;
        } else {
            EXPECT_FALSE(r.holds("Faults.txt")) << c.label;
            EXPECT_TRUE(r.holds("chunks/1.txt") && r.holds("chunks/3.txt")) << c.label;
        }
    }
}

// The real 30-second limit: a chapter body still trickling in when it runs out.
TEST(FaultsTest, BodyPastTheTimeLimit) {
    TempDir site;
    writeSite(site.path, "Slow", numberedPages(2));
    writeFile(site.file("rules.json"), R"({"/book/1/2.html": {"trickle_ms": 40000}})");
    SiteServer server(site.path, site.file("rules.json"));
    MjfResult r = mjf({.args = {"-r", "0", server.url("/book/1/index.html")}});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.out, "\n无法读取 1 块内容! -> ")) << r.out;
    EXPECT_TRUE(has(r.out, "\n无法获取指定分块：2\n")) << r.out;
}

// Answers built to exhaust memory or to be misread: each is a failed read naming the reason, the
// process stays small, and a deflate answer is simply read.
TEST(FaultsTest, HostileAnswers) {
    struct Case {
        const char* label;
        std::string chapterRule, catalogueRule;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"gzip bomb chapters", R"({"bomb": 64})", "", 2, "body larger than 32 MiB when inflated"},
        {"gzip bomb catalogue", "", R"({"bomb": 64})", 2, "无法获取章节列表 body larger than 32 MiB when inflated"},
        {"endless chunked chapters", R"({"endless": true})", "", 2, "body larger than 32 MiB"},
        {"br", R"({"encoding": "br"})", "", 2, "unsupported Content-Encoding \"br\""},
        {"zstd", R"({"encoding": "zstd"})", "", 2, "unsupported Content-Encoding \"zstd\""},
        {"deflate", R"({"encoding": "deflate"})", "", 0, ""},
    };
    for (const Case& c : cases) {
        TempDir site;
        writeSite(site.path, "Bomb", numberedPages(16));
        std::string rules = "{\"*\": " + (c.chapterRule.empty() ? std::string("{}") : c.chapterRule);
        writeFile(site.file("rules.json"), rules + ", \"/book/1/index.html\": " + (c.catalogueRule.empty() ? "{}" : c.catalogueRule) + "}");
        SiteServer server(site.path, site.file("rules.json"));
        MjfResult r = mjf({.args = {"-t", "16", "-r", "0", server.url("/book/1/index.html")}});
        EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.out.substr(0, 2000);
        if (c.status == 0) {
            EXPECT_EQ(r.file("Bomb.txt"), numberedBook(1, 16)) << c.label;
        }
        if (!c.message.empty()) {
            EXPECT_TRUE(has(r.out, c.message)) << c.label << "\n" << r.out.substr(0, 2000);
        }
        if (!kSanitized) {
            EXPECT_LT(r.maxRssKiB, 200 * 1024) << c.label;
        }
    }
}

TEST(FaultsTest, HugeAndDeepPages) {
    TempDir site;
    std::string big;
    const std::string line = std::string(90, 'x') + "<br>\n";
    while (big.size() < 30u * 1024 * 1024) big += line;
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<span>";
    deep += "deep";
    writeSite(site.path, "Big", {{"大", big}, {"深", deep}, {"尾", "end<br>"}});
    SiteServer server(site.path);
    MjfResult r = mjf({.args = {server.url("/book/1/index.html")}});
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
    const std::string book = r.file("Big.txt");
    EXPECT_GT(book.size(), 27u * 1024 * 1024);
    EXPECT_TRUE(book.ends_with("深\n\n\n\n尾\n\nend\n\n\n")) << book.substr(book.size() - 100);
}

// Markup that made an earlier parser library abort the process parses like any other page: a chapter
// without title or body, which is a failed attempt and no empty chapter, and a catalogue without links.
TEST(FaultsTest, PagesThatBrokeTheParser) {
    const std::string breaker = "<table><math><select><mi><select><td>";
    TempDir site;
    writeSite(site.path, "Broken", numberedPages(2));
    writeFile(site.file("book/1/2.html"), breaker);
    fs::create_directory(site.file("bad"));
    writeFile(site.file("bad/index.html"), breaker);
    SiteServer server(site.path);

    MjfResult r = mjf({.args = {"-r", "0", server.url("/book/1/index.html")}});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.err, "第 2 章下载失败（页面中既没有标题元素也没有正文元素")) << r.err;
    EXPECT_TRUE(r.out.ends_with("\n无法获取指定分块：2\n")) << r.out;
    EXPECT_FALSE(r.holds("Broken.txt"));

    // A catalogue with no links is a failure, not an empty book.
    r = mjf({.args = {server.url("/bad/index.html")}});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n目录页中没有找到章节链接，请检查 book.contentlist\n")) << r.out;
    EXPECT_FALSE(r.holds("_.txt"));
    // Standard error names the program that can write a layout, with the URL quoted for the shell.
    r = mjf({.args = {server.url("/bad/index.html?it's")}});
    EXPECT_TRUE(has(r.err, "mjf-layout 可以为这个网站找出布局并写出 mjf.yml：mjf-layout '" +
                               server.url("/bad/index.html?it'\\''s") + "'"))
        << r.err;
}

// A soft 404 served with status 200, or selectors that do not fit: no chapter has a title or a body.
// Every watched first attempt is such a page, so the downloads end early; nothing is written and the
// good book from before stays as it was.
TEST(FaultsTest, EmptyBookNeverReplacesAGoodOne) {
    TempDir site, work;
    writeSite(site.path, "Good", numberedPages(3));
    for (int n = 1; n <= 3; ++n) writeFile(site.file("book/1/" + std::to_string(n) + ".html"), "<meta charset=utf-8><p>页面不存在</p>");
    SiteServer server(site.path);
    writeFile(work.file("Good.txt"), "the good book");
    MjfResult r = mjf(work, {.args = {server.url("/book/1/index.html")}});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n所有章节都没有标题和正文，请检查 chapter.chaptername 和 chapter.content\n")) << r.out;
    EXPECT_EQ(r.file("Good.txt"), "the good book");
    EXPECT_FALSE(r.holds("chunks")) << "no chunk written, no chunk directory left";
    EXPECT_EQ(r.names(), (std::set<std::string>{".mjf.lock", "Good.txt", "mjf.yml"}));
}

TEST(FaultsTest, CredentialsStayWithTheirHost) {
    TempDir site;
    writeSite(site.path, "Echo", {{"a", ""}, {"b", ""}});
    SiteServer server(site.path, site.file("rules.json"));
    // Chapter 1 is the request echo on the same host; chapter 2 redirects to another name for it.
    std::string other = "http://localhost:" + std::to_string(server.port) + "/_echo";
    writeFile(site.file("book/1/index.html"),
              "<meta charset=utf-8><div id=info><h1>Echo</h1></div><div id=list><dd><a href=/_echo>a</a></dd>"
              "<dd><a href=/book/1/2.html>b</a></dd></div>");
    writeFile(site.file("rules.json"), "{\"/book/1/2.html\": {\"location\": \"" + other + "\"}}");
    std::string url = "http://reader:s3cret@127.0.0.1:" + std::to_string(server.port) + "/book/1/index.html";
    MjfResult r = mjf({.config = "chapter:\n  chaptername: title\n  content: body\n", .args = {url}});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string book = r.file("Echo.txt");
    size_t second = book.find("GET /_echo HTTP/1.1", book.find("GET /_echo HTTP/1.1") + 1);
    ASSERT_NE(second, std::string::npos) << book;
    EXPECT_TRUE(has(book.substr(0, second), "Authorization: Basic cmVhZGVyOnMzY3JldA==")) << book;
    EXPECT_TRUE(has(book.substr(second), "Host: localhost:")) << book;
    EXPECT_FALSE(has(book.substr(second), "Authorization")) << book;
    EXPECT_FALSE(has(book.substr(second), "s3cret")) << book;
}

// A password in the catalogue URL is sent as it always was, and never written to a file or shown.
TEST(FaultsTest, PasswordNeverOnDiskNorShown) {
    TempDir site, work;
    writeSite(site.path, "Secret", numberedPages(3));
    writeFile(site.file("rules.json"), R"({"/book/1/3.html": {"status": 500}})");
    SiteServer server(site.path, site.file("rules.json"));
    const std::string url = "http://reader:S3cretPW@127.0.0.1:" + std::to_string(server.port) + "/book/1/index.html";
    MjfResult r = mjf(work, {.config = defaultLayout + "resume: true\noutput:\n  epub: true\n", .args = {"-r", "0", url}});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, "第 3 章下载失败")) << r.err;
    writeFile(site.file("rules.json"), "{}");
    MjfResult again = mjf(work, {.args = {"-r", "0", url}});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    for (const MjfResult* each : {&r, &again}) {
        EXPECT_FALSE(has(each->out + each->err, "S3cretPW")) << each->out << each->err;
        EXPECT_FALSE(has(each->out + each->err, "reader:")) << each->out << each->err;
    }
    for (const auto& [name, bytes] : again.files) {
        if (name.ends_with("/")) continue;
        const std::string text = name.ends_with(".epub") ? run({.argv = {"/usr/bin/unzip", "-p", work.file(name)}}).out : bytes;
        EXPECT_FALSE(has(text, "S3cretPW")) << name;
        EXPECT_FALSE(has(text, "reader")) << name;
    }
}

TEST(FaultsTest, MoreThreadsThanTheSystemGives) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run mjf as an unprivileged user with a thread limit";
    TempDir site, work;
    writeSite(site.path, "Crowd", numberedPages(120));
    SiteServer server(site.path);
    chmod(work.path.c_str(), 0777);
    std::vector<std::string> under = {"/usr/bin/prlimit", "--nproc=40"};
    under.insert(under.end(), asNobody.begin(), asNobody.end());
    MjfResult r = mjf(work, {.args = {"-t", "500", server.url("/book/1/index.html")}, .under = under});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.file("Crowd.txt") == numberedBook(1, 120)) << "the book differs";
}

// The run inside a private mount namespace whose working directory is a tmpfs of `kib` KiB, after the
// shell words of `setup`; what it left there is copied back to the run's own directory afterwards.
MjfRun onSmallDisk(int kib, const std::string& url, const std::string& setup) {
    const std::string script = "set -e; out=$PWD; d=$(mktemp -d); mount -t tmpfs -o size=" + std::to_string(kib) +
                               "k tmpfs \"$d\"; cd \"$d\"; " + setup +
                               " set +e; \"$0\" \"$@\"; rc=$?; cp -a . \"$out\"/; exit $rc";
    return {.args = {url}, .under = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script}};
}

TEST(FaultsTest, FullDisk) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
    TempDir site;
    std::vector<Page> pages;
    for (int i = 1; i <= 6; ++i) pages.push_back({"c" + std::to_string(i), std::string(3800, 'a' + i) + "<br>"});
    writeSite(site.path, "Disk", pages);
    SiteServer server(site.path);
    std::string url = server.url("/book/1/index.html");

    // Room for the configuration and one chunk only.
    MjfResult r = mjf(onSmallDisk(8, url, ""));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\n无法创建文件 chunks/")) << r.out;
    EXPECT_TRUE(has(r.out, "\n无法获取指定分块：")) << r.out;
    EXPECT_FALSE(r.holds("Disk.txt"));

    // Room for every chunk and an older book, but not for the new book: the older one survives.
    r = mjf(onSmallDisk(40, url, "printf old > Disk.txt;"));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("\n写入失败 Disk.txt: No space left on device\n")) << r.out;
    EXPECT_EQ(r.file("Disk.txt"), "old");
    EXPECT_EQ(r.names(), (std::set<std::string>{".mjf.lock", "Disk.txt", "chunks/", "mjf.yml"}))
        << "mjf.yml, the lock file, chunks and the old book only";
}

// A working directory on a read-only file system: each file that cannot be made names that cause, and
// with resume the state file that cannot be written says so, not that the run starts afresh.
TEST(FaultsTest, ReadOnlyFileSystem) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
    TempDir site;
    writeSite(site.path, "RO", numberedPages(2));
    SiteServer server(site.path);
    for (bool resume : {false, true}) {
        const std::string config = resume ? "resume: true" : "";
        MjfResult r = mjf(onSmallDisk(64, server.url("/book/1/index.html"),
                                      "echo '" + config + "' > mjf.yml; mount -o remount,ro \"$d\";"));
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        const std::string chunk = resume ? "chunks/RO/" : "chunks/";
        EXPECT_TRUE(has(r.out, "\n无法创建文件 " + chunk + "1.txt: Read-only file system\n")) << r.out;
        EXPECT_FALSE(has(r.out + r.err, "No such file or directory")) << r.out << r.err;
        EXPECT_EQ(has(r.err, "续传记录 chunks/RO/state.tsv 无法写入（Read-only file system）"), resume) << r.err;
        EXPECT_FALSE(has(r.err, "本次从头下载")) << r.err;
        EXPECT_FALSE(r.holds("RO.txt"));
    }
}

// Room for the chunks and the text book, not for the EPUB beside it: the text book stays complete,
// the chunks stay, and no EPUB is left under any name.
TEST(FaultsTest, FullDiskForTheEpub) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
    TempDir site;
    std::vector<Page> pages;
    uint32_t seed = 12345;
    for (int i = 1; i <= 6; ++i) {
        // Letters that compress badly, so that the EPUB needs about as much room as the book.
        std::string body;
        for (int k = 0; k < 3800; ++k) body += static_cast<char>('a' + ((seed = seed * 1103515245 + 12345) >> 16) % 26);
        pages.push_back({"c" + std::to_string(i), body + "<br>"});
    }
    writeSite(site.path, "Disk", pages);
    SiteServer server(site.path);
    MjfResult r = mjf(onSmallDisk(56, server.url("/book/1/index.html"), "printf 'output.epub: true\\n' > mjf.yml;"));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("\n写入失败 Disk.epub: No space left on device\n")) << r.out;
    std::string book;
    for (const Page& p : pages) book += p.name + "\n\n" + p.body.substr(0, p.body.size() - 4) + "\n\n\n";
    EXPECT_EQ(r.file("Disk.txt"), book);
    EXPECT_EQ(r.names(), (std::set<std::string>{".mjf.lock", "Disk.txt", "chunks/", "mjf.yml"}))
        << "mjf.yml, the lock file, chunks and the text book only";
}

}  // namespace
