// Whole downloads against a site that misbehaves: the run ends with the complete book, or with a
// clear message and a non-zero status, and never leaves a damaged book behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/process.h"
#include "support/server.h"
#include "support/site.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

RunResult mjf(const std::string& cwd, std::vector<std::string> args, std::string input = "n\n") {
    args.insert(args.begin(), MJF_BINARY);
    return run({.argv = args, .cwd = cwd, .input = std::move(input)});
}

const std::string U_FFFD = "\xEF\xBF\xBD";

// A sanitizer's allocator keeps freed memory in quarantine and adds shadow memory: peak memory is only
// measured on the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Chapter 2 of a three-chapter site misbehaves by a rule of the test server.
TEST(FaultTest, ChapterFaults) {
    struct Case {
        const char* label;
        std::string rule;  // JSON rule for /book/1/2.html
        std::vector<std::string> flags;
        int status;
        std::vector<std::string> said;  // must appear on standard output
    };
    const std::vector<Case> cases = {
        {"connection reset once", R"({"reset": 1})", {}, 0, {"\n无法读取 1 块内容! -> "}},
        {"500 twice, then the page", R"({"fail": 2})", {}, 0, {"\n 1 块将重新下载\n"}},
        {"gzip body cut short once", R"({"gzip_truncated": 1})", {}, 0, {"\n无法读取 1 块内容! -> "}},
        {"redirect loop", R"({"location": "/book/1/2.html"})", {"-r", "0"}, 2,
         {"\n 1 块将重新下载\n", "\n达到最大重试次数，1 块下载失败！\n", "\n无法获取指定分块：2\n"}},
        {"nine redirects reach the page", R"({"location": "/_redirect/8/book/1/2b.html"})", {}, 0, {}},
        {"ten redirects are too many", R"({"location": "/_redirect/9/book/1/2b.html"})", {"-r", "0"}, 2,
         {"\n达到最大重试次数，1 块下载失败！\n"}},
    };
    for (const auto& c : cases) {
        TempDir site, work;
        writeSite(site.path, "Faults", numberedPages(3));
        fs::copy_file(site.file("book/1/2.html"), site.file("book/1/2b.html"));
        writeFile(site.file("rules.json"), "{\"/book/1/2.html\": " + c.rule + "}");
        SiteServer server(site.path, site.file("rules.json"));
        std::vector<std::string> args = c.flags;
        args.push_back(server.url("/book/1/index.html"));
        RunResult r = mjf(work.path, args);
        EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.out;
        for (const auto& s : c.said) EXPECT_TRUE(has(r.out, s)) << c.label << ": no " << s << "\n" << r.out;
        if (c.status == 0) {
            EXPECT_EQ(readFile(work.file("Faults.txt")), numberedBook(1, 3)) << c.label;
            EXPECT_FALSE(exists(work.file("chunks"))) << c.label;
        } else {
            EXPECT_FALSE(exists(work.file("Faults.txt"))) << c.label;
            EXPECT_TRUE(exists(work.file("chunks/1.txt")) && exists(work.file("chunks/3.txt"))) << c.label;
        }
    }
}

// The real 30-second limit: a chapter body still trickling in when it runs out.
TEST(FaultTest, BodyPastTheTimeLimit) {
    TempDir site, work;
    writeSite(site.path, "Slow", numberedPages(2));
    writeFile(site.file("rules.json"), R"({"/book/1/2.html": {"trickle_ms": 40000}})");
    SiteServer server(site.path, site.file("rules.json"));
    RunResult r = mjf(work.path, {"-r", "0", server.url("/book/1/index.html")});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.out, "\n无法读取 1 块内容! -> ")) << r.out;
    EXPECT_TRUE(has(r.out, "\n无法获取指定分块：2\n")) << r.out;
}

TEST(FaultTest, CredentialsStayWithTheirHost) {
    TempDir site, work;
    writeSite(site.path, "Echo", {{"a", ""}, {"b", ""}});
    SiteServer server(site.path, site.file("rules.json"));
    // Chapter 1 is the request echo on the same host; chapter 2 redirects to another name for it.
    std::string other = "http://localhost:" + std::to_string(server.port) + "/_echo";
    writeFile(site.file("book/1/index.html"),
              "<meta charset=utf-8><div id=info><h1>Echo</h1></div><div id=list><dd><a href=/_echo>a</a></dd>"
              "<dd><a href=/book/1/2.html>b</a></dd></div>");
    writeFile(site.file("rules.json"), "{\"/book/1/2.html\": {\"location\": \"" + other + "\"}}");
    writeFile(work.file("mjf.yml"), "chapter:\n  chaptername: title\n  content: body\n");
    std::string url = "http://reader:s3cret@127.0.0.1:" + std::to_string(server.port) + "/book/1/index.html";
    RunResult r = mjf(work.path, {url});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string book = readFile(work.file("Echo.txt"));
    size_t second = book.find("GET /_echo HTTP/1.1", book.find("GET /_echo HTTP/1.1") + 1);
    ASSERT_NE(second, std::string::npos) << book;
    EXPECT_TRUE(has(book.substr(0, second), "Authorization: Basic cmVhZGVyOnMzY3JldA==")) << book;
    EXPECT_TRUE(has(book.substr(second), "Host: localhost:")) << book;
    EXPECT_FALSE(has(book.substr(second), "Authorization")) << book;
    EXPECT_FALSE(has(book.substr(second), "s3cret")) << book;
}

TEST(FaultTest, HugeAndDeepPages) {
    TempDir site, work;
    std::string big;
    const std::string line = std::string(90, 'x') + "<br>\n";
    while (big.size() < 30u * 1024 * 1024) big += line;
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<span>";
    deep += "deep";
    writeSite(site.path, "Big", {{"大", big}, {"深", deep}, {"尾", "end<br>"}});
    SiteServer server(site.path);
    RunResult r = mjf(work.path, {server.url("/book/1/index.html")});
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
    std::string book = readFile(work.file("Big.txt"));
    EXPECT_GT(book.size(), 27u * 1024 * 1024);
    EXPECT_TRUE(book.ends_with("深\n\n\n\n尾\n\nend\n\n\n")) << book.substr(book.size() - 100);
}

TEST(FaultTest, BytesThatAreNotWhatTheyClaim) {
    TempDir site, work;
    writeSite(site.path, "Bytes", numberedPages(2));
    // A GBK site whose chapter holds bytes no GBK text has: each becomes U+FFFD.
    fs::create_directory(site.file("gbk"));
    writeFile(site.file("gbk/index.html"),
              "<div id=info><h1>GBK</h1></div><div id=list><dd><a href=/gbk/1.html>1</a></dd></div>");
    writeFile(site.file("gbk/1.html"), "<div class=bookname><h1>\xd6\xd0</h1></div><div id=content>a\xff\xa1\x40z</div>");
    RunResult r;
    {
        SiteServer server(site.path);
        r = mjf(work.path, {server.url("/gbk/index.html")});
    }
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(work.file("GBK.txt")), "中\n\na" + U_FFFD + U_FFFD + "z\n\n");

    // A UTF-8 catalogue with GBK chapters: the chapter bytes are taken as UTF-8 and do not decode.
    writeFile(site.file("book/1/2.html"), "<div class=bookname><h1>\xd6\xd0</h1></div><div id=content>\xd6\xd0</div>");
    SiteServer server(site.path);
    TempDir work2;
    r = mjf(work2.path, {server.url("/book/1/index.html")});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string book = readFile(work2.file("Bytes.txt"));
    EXPECT_TRUE(book.ends_with(U_FFFD + U_FFFD + "\n\n" + U_FFFD + U_FFFD + "\n\n")) << book;
}

// Markup that made an earlier parser library abort the process parses like
// any other page: a chapter without title or body, a catalogue without links.
TEST(FaultTest, PagesThatBrokeTheParser) {
    const std::string breaker = "<table><math><select><mi><select><td>";
    TempDir site;
    writeSite(site.path, "Broken", numberedPages(2));
    writeFile(site.file("book/1/2.html"), breaker);
    fs::create_directory(site.file("bad"));
    writeFile(site.file("bad/index.html"), breaker);
    SiteServer server(site.path);

    TempDir work;
    RunResult r = mjf(work.path, {"-r", "0", server.url("/book/1/index.html")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(work.file("Broken.txt")), "第1章\n\n正文1\n\n\n\n\n\n\n");

    // A catalogue with no links is a failure, not an empty book.
    TempDir work2;
    r = mjf(work2.path, {server.url("/bad/index.html")});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n目录页中没有找到章节链接，请检查 book.contentlist\n")) << r.out;
    EXPECT_FALSE(exists(work2.file("_.txt")));
}

TEST(FaultTest, ChunkDirectoryWithoutWritePermission) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run mjf as an unprivileged user";
    TempDir site, work;
    writeSite(site.path, "Locked", numberedPages(3));
    SiteServer server(site.path);
    chmod(work.path.c_str(), 0777);
    fs::create_directory(work.file("chunks"));
    chmod(work.file("chunks").c_str(), 0555);
    RunResult r = run({.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", MJF_BINARY,
                                server.url("/book/1/index.html")},
                       .cwd = work.path,
                       .input = "n\n"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(countOf(r.out, "\n无法创建文件 chunks/"), 3u) << r.out;
    EXPECT_EQ(countOf(r.out, ".txt: Permission denied\n"), 3u) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n无法获取指定分块：1\n")) << r.out;
    EXPECT_FALSE(exists(work.file("Locked.txt")));

    // A working directory where nothing can be made: the chunk directory's own reason, not "Not a directory".
    TempDir locked;
    writeFile(locked.file("mjf.yml"), "");
    chmod(locked.path.c_str(), 0555);
    r = run({.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", MJF_BINARY,
                      server.url("/book/1/index.html")},
             .cwd = locked.path,
             .input = "n\n"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(countOf(r.out, ".txt: Permission denied\n"), 3u) << r.out;
    EXPECT_FALSE(has(r.out, "Not a directory")) << r.out;
    chmod(locked.path.c_str(), 0755);
}

TEST(FaultTest, MoreThreadsThanTheSystemGives) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run mjf as an unprivileged user with a thread limit";
    TempDir site, work;
    writeSite(site.path, "Crowd", numberedPages(120));
    SiteServer server(site.path);
    chmod(work.path.c_str(), 0777);
    RunResult r = run({.argv = {"/usr/bin/prlimit", "--nproc=40", "/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                "--clear-groups", MJF_BINARY, "-t", "500", server.url("/book/1/index.html")},
                       .cwd = work.path,
                       .input = "n\n"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(readFile(work.file("Crowd.txt")) == numberedBook(1, 120)) << "the book differs";
}

// Runs mjf inside a private mount namespace whose working directory is a tmpfs of `kib` KiB;
// what the run left there is copied to `out` afterwards.
RunResult onSmallDisk(const std::string& out, int kib, const std::string& url, const std::string& setup) {
    std::string script = "set -e; d=$(mktemp -d); mount -t tmpfs -o size=" + std::to_string(kib) +
                         "k tmpfs \"$d\"; cd \"$d\"; " + setup + " set +e; \"$0\" \"$1\"; rc=$?; cp -a . \"$2\"/; exit $rc";
    return run({.argv = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script, MJF_BINARY, url, out},
                .input = "n\n"});
}

TEST(FaultTest, FullDisk) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
    TempDir site;
    std::vector<Page> pages;
    for (int i = 1; i <= 6; ++i) pages.push_back({"c" + std::to_string(i), std::string(3800, 'a' + i) + "<br>"});
    writeSite(site.path, "Disk", pages);
    SiteServer server(site.path);
    std::string url = server.url("/book/1/index.html");

    // Room for the configuration and one chunk only.
    TempDir chunksFull;
    RunResult r = onSmallDisk(chunksFull.path, 8, url, "");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\n无法创建文件 chunks/")) << r.out;
    EXPECT_TRUE(has(r.out, "\n无法获取指定分块：")) << r.out;
    EXPECT_FALSE(exists(chunksFull.file("Disk.txt")));

    // Room for every chunk and an older book, but not for the new book: the older one survives.
    TempDir bookFull;
    r = onSmallDisk(bookFull.path, 40, url, "printf old > Disk.txt;");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("\n写入失败 Disk.txt: No space left on device\n")) << r.out;
    EXPECT_EQ(readFile(bookFull.file("Disk.txt")), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(bookFull.path), fs::directory_iterator{}), 4)
        << "mjf.yml, the lock file, chunks and the old book only";
}

// Room for the chunks and the text book, not for the EPUB beside it: the text book stays complete,
// the chunks stay, and no EPUB is left under any name.
TEST(FaultTest, FullDiskForTheEpub) {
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
    TempDir epubFull;
    RunResult r = onSmallDisk(epubFull.path, 56, server.url("/book/1/index.html"), "printf 'output.epub: true\\n' > mjf.yml;");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("\n写入失败 Disk.epub: No space left on device\n")) << r.out;
    std::string book;
    for (const Page& p : pages) book += p.name + "\n\n" + p.body.substr(0, p.body.size() - 4) + "\n\n\n";
    EXPECT_EQ(readFile(epubFull.file("Disk.txt")), book);
    EXPECT_EQ(std::distance(fs::directory_iterator(epubFull.path), fs::directory_iterator{}), 4)
        << "mjf.yml, the lock file, chunks and the text book only";
}

// Answers built to exhaust memory or to be misread: each is a failed read naming the reason, the
// process stays small, and a deflate answer is simply read.
TEST(FaultTest, HostileAnswers) {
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
        TempDir site, work;
        writeSite(site.path, "Bomb", numberedPages(16));
        std::string rules = "{\"*\": " + (c.chapterRule.empty() ? std::string("{}") : c.chapterRule);
        writeFile(site.file("rules.json"), rules + ", \"/book/1/index.html\": " + (c.catalogueRule.empty() ? "{}" : c.catalogueRule) + "}");
        SiteServer server(site.path, site.file("rules.json"));
        RunResult r = mjf(work.path, {"-t", "16", "-r", "0", server.url("/book/1/index.html")});
        EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.out.substr(0, 2000);
        if (c.status == 0) EXPECT_EQ(readFile(work.file("Bomb.txt")), numberedBook(1, 16)) << c.label;
        if (!c.message.empty()) EXPECT_TRUE(has(r.out, c.message)) << c.label << "\n" << r.out.substr(0, 2000);
        if (!kSanitized) EXPECT_LT(r.maxRssKiB, 200 * 1024) << c.label;
    }
}

// Configuration files built or linked to exhaust the memory, and a dangling link where the default
// file would be written: the tool stops at once and nothing appears outside the directory.
TEST(FaultTest, CarelessConfigurations) {
    std::string nested = "a0: &a0 {k: v}\n";  // 90 aliases standing for 10^9 nodes
    for (int level = 1; level <= 9; ++level) {
        nested += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " {";
        for (int k = 0; k < 10; ++k) nested += (k ? ", x" : "x") + std::to_string(k) + ": *a" + std::to_string(level - 1);
        nested += "}\n";
    }
    std::string many = "a: &a x\nb: [";
    for (int k = 0; k < 101; ++k) many += "*a, ";
    many += "]\n";
    std::string big = "book:\n  name: '#info>h1'\n# " + std::string(2 << 20, 'x') + "\n";
    struct Case {
        const char* label;
        std::string text;
        const char* linkTo;  // mjf.yml is a link there instead
        std::string message;
    };
    TempDir elsewhere;
    const std::string missing = elsewhere.file("made-by-mjf.yml");
    const Case cases[] = {
        {"aliases standing for a billion nodes", nested, nullptr, "无法读取配置文件\n"},
        {"more than 100 aliases", many, nullptr, "无法读取配置文件\n"},
        {"a 2 MiB file", big, nullptr, "无法读取配置文件\n"},
        {"a link to /dev/zero", "", "/dev/zero", "无法读取配置文件\n"},
        {"a dangling link", "", missing.c_str(), "配置文件写入失败!\n"},
    };
    for (const Case& c : cases) {
        TempDir work;
        if (c.linkTo) fs::create_symlink(c.linkTo, work.file("mjf.yml"));
        else writeFile(work.file("mjf.yml"), c.text);
        RunResult r = run({.argv = {MJF_BINARY, "http://127.0.0.1:9/"}, .cwd = work.path, .timeoutSeconds = 60});
        EXPECT_EQ(r.status, 2) << c.label;
        EXPECT_EQ(r.out, c.message) << c.label;
        if (!kSanitized) EXPECT_LT(r.maxRssKiB, 100 * 1024) << c.label;
    }
    EXPECT_FALSE(fs::exists(missing));
}

bool anyTemporaryBook(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".mjf-")) return true;
    return false;
}

// A signal in the middle of the assembly takes the temporary book with it; one left by a killed run
// goes with the next run in that directory.
TEST(FaultTest, SignalDuringTheAssembly) {
    TempDir site, work;
    std::vector<Page> pages;
    for (int i = 1; i <= 24; ++i) pages.push_back({"c" + std::to_string(i), std::string(2 << 20, 'a' + i % 26) + "<br>"});
    writeSite(site.path, "Long", pages);
    SiteServer server(site.path);
    const std::string url = server.url("/book/1/index.html");
    RunResult r = run({.argv = {MJF_BINARY, "-t", "4", url}, .cwd = work.path, .input = "n\n", .signal = SIGTERM,
                       .signalOnOutput = "正在生成"});
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
    EXPECT_FALSE(anyTemporaryBook(work.path));
    EXPECT_FALSE(exists(work.file("Long.txt")));

    // A run killed outright leaves its temporary book; the next run removes it, and only it.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    writeFile(work.file(".mjf-" + std::to_string(gone) + "-0.tmp"), "left by a killed run");
    writeFile(work.file(".mjf-notes.tmp"), "not ours");
    r = mjf(work.path, {"-t", "4", url});
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 300);
    EXPECT_FALSE(exists(work.file(".mjf-" + std::to_string(gone) + "-0.tmp")));
    EXPECT_TRUE(exists(work.file(".mjf-notes.tmp")));
    size_t want = 0;
    for (const Page& p : pages) want += p.name.size() + 2 + (p.body.size() - 4) + 1 + 2;  // "<br>" is one line feed
    EXPECT_EQ(fs::file_size(work.file("Long.txt")), want);
}

// The chunk directory and what is in it: the user's files stay, links are never followed.
TEST(FaultTest, OnlyOurOwnFiles) {
    TempDir site;
    writeSite(site.path, "Own", numberedPages(3));
    SiteServer server(site.path);
    const std::string url = server.url("/book/1/index.html");

    // A file of the user's in chunks: the run's own chunks go, the file and the directory stay.
    TempDir kept;
    fs::create_directory(kept.file("chunks"));
    writeFile(kept.file("chunks/notes.txt"), "mine");
    RunResult r = mjf(kept.path, {url});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(kept.file("chunks/notes.txt")), "mine");
    EXPECT_EQ(std::distance(fs::directory_iterator(kept.file("chunks")), fs::directory_iterator{}), 1);

    // chunks a link to another directory: nothing is written there, every chunk fails.
    TempDir linked, elsewhere;
    fs::create_directory_symlink(elsewhere.path, linked.file("chunks"));
    r = mjf(linked.path, {url});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(countOf(r.out, "\n无法创建文件 chunks/"), 3u) << r.out;
    EXPECT_TRUE(fs::is_empty(elsewhere.path));

    // A chunk linked to a file elsewhere: the file is untouched, the link replaced by the chunk.
    TempDir chunkLink, other;
    writeFile(other.file("precious.txt"), "precious");
    fs::create_directory(chunkLink.file("chunks"));
    fs::create_symlink(other.file("precious.txt"), chunkLink.file("chunks/2.txt"));
    r = mjf(chunkLink.path, {"--dry", url});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(other.file("precious.txt")), "precious");
    EXPECT_EQ(readFile(chunkLink.file("Own.txt")), numberedBook(1, 3));

    // A run that made chunks and wrote nothing into it leaves no directory behind.
    TempDir failed;
    writeFile(site.file("rules.json"), R"({"*": {"status": 404}, "/book/1/index.html": {}})");
    SiteServer failing(site.path, site.file("rules.json"));
    r = mjf(failed.path, {"-r", "0", failing.url("/book/1/index.html")});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_FALSE(exists(failed.file("chunks")));
}

// Escape sequences from a site never reach the terminal: the question's link is shown escaped.
TEST(FaultTest, SiteTextShownSafely) {
    TempDir site, work;
    writeSite(site.path, "Esc", numberedPages(1));
    writeFile(site.file("book/1/index.html"),
              "<meta charset=utf-8><div id=info><h1>Esc</h1></div><div id=list><dd>"
              "<a href=\"/book/1/1.html&#x1b;]0;owned&#x07;&#x1b;[2J\u009b1m\">x</a></dd></div>");
    SiteServer server(site.path);
    RunResult r = mjf(work.path, {"-r", "0", server.url("/book/1/index.html")});
    EXPECT_TRUE(has(r.out, "< /book/1/1.html\\x1b]0;owned\\x07\\x1b[2J\\x9b1m >")) << r.out;
    EXPECT_FALSE(has(r.out, "\x1b")) << r.out;
}

// A soft 404 served with status 200, or selectors that do not fit: no chapter has a title or a body.
// The run fails after the download and the good book from before stays as it was.
TEST(FaultTest, EmptyBookNeverReplacesAGoodOne) {
    TempDir site, work;
    writeSite(site.path, "Good", numberedPages(3));
    for (int n = 1; n <= 3; ++n) writeFile(site.file("book/1/" + std::to_string(n) + ".html"), "<meta charset=utf-8><p>页面不存在</p>");
    SiteServer server(site.path);
    writeFile(work.file("Good.txt"), "the good book");
    RunResult r = mjf(work.path, {server.url("/book/1/index.html")});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n所有章节都没有标题和正文，请检查 chapter.chaptername 和 chapter.content\n")) << r.out;
    EXPECT_EQ(readFile(work.file("Good.txt")), "the good book");
    EXPECT_TRUE(exists(work.file("chunks/3.txt"))) << "the chunks stay for a look";
}

}  // namespace
