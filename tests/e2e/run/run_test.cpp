// Whole downloads with the real binary against a real local web site, one fresh directory each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "support/process.h"
#include "support/server.h"
#include "support/site.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Indentation that sampleBook() puts before paragraphs after a chapter's first: four no-break
// spaces, two bytes apiece in UTF-8. Ordinary spaces here would make the byte-for-byte comparison
// fail.
const std::string nbsp4 = "\u00a0\u00a0\u00a0\u00a0";

// One chapter of the source text: its heading without the "## " mark, and its non-blank lines in
// file order.
struct SourceChapter {
    std::string name;
    std::vector<std::string> paragraphs;
};

// Parses source.txt line by line: "## " opens a chapter, and other non-blank lines go to the
// chapter opened last. Lines starting with "# ", and whatever stands before the first chapter, are
// left out. A file that cannot be opened gives an empty list.
std::vector<SourceChapter> sampleSource() {
    std::ifstream in(std::string(MJF_SOURCE_DIR) + "/sample/source.txt");
    std::vector<SourceChapter> out;
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 can match only at the start of the line, so it is a prefix test;
        // substr(3) then cuts off "## ".
        if (line.rfind("## ", 0) == 0) out.push_back({line.substr(3), {}});
        else if (!out.empty() && !line.empty() && line.rfind("# ", 0) != 0) out.back().paragraphs.push_back(line);
    }
    return out;
}

// The book the sample site must give: the first paragraph loses its indentation with the trimmed
// start of the body, later ones keep it; every body ends with the line feed of its last <br />.
std::string sampleBook() {
    std::string book;
    for (const auto& ch : sampleSource()) {
        std::string body;
        // The separator goes before paragraphs with i > 0 only. Paragraphs A and B under title T
        // become "T\n\nA\n\n", four no-break spaces, then "B\n\n\n": one line feed closes the body
        // and two close the chapter.
        for (size_t i = 0; i < ch.paragraphs.size(); ++i) body += (i ? "\n\n" + nbsp4 : "") + ch.paragraphs[i];
        book += ch.name + "\n\n" + body + "\n" + "\n\n";
    }
    return book;
}

// Runs the binary with `work` as its current directory, so mjf.yml, chunks and the book land
// there. `args` is taken by value, so putting the binary in front leaves the caller's list alone.
RunResult mjf(const TempDir& work, std::vector<std::string> args, std::optional<std::string> input) {
    args.insert(args.begin(), MJF_BINARY);
    return run({.argv = args, .cwd = work.path, .input = std::move(input)});
}

// The prompt as printed, final line feed included. The link appears as the catalogue page writes
// it, relative or rooted, not as a full URL.
std::string question(const std::string& href) {
    return "目录的链接格式为:< " + href + " >，使用扩展模式？[y/n]\n";
}

// Both encodings and both link styles must yield the same bytes, so one expected book serves all
// the cases.
TEST(RunTest, SampleBookInGbkAndUtf8) {
    const std::string want = sampleBook();
    // `site` is a directory under sample/, `firstHref` the link the question must quote, and
    // `warning` tells whether the answer is reported as invalid.
    struct Case {
        const char* label;
        std::string site, answer, firstHref;
        bool warning;
    };
    // Blanks around "y" are accepted, but a capital "Y" or the end of input is invalid and counts
    // as no. The rooted links of the GBK site still work then, so those runs must give the full
    // book too.
    const std::vector<Case> cases = {
        {"gbk, root links, n", "site-gbk", "n\n", "/book/1/1.html", false},
        {"utf-8, relative links, y", "site-utf8", "  y  \n", "1.html", false},
        {"gbk, invalid answer", "site-gbk", "Y\n", "/book/1/1.html", true},
        {"gbk, end of input", "site-gbk", "", "/book/1/1.html", true},
    };
    for (const auto& c : cases) {
        SiteServer server(std::string(MJF_SOURCE_DIR) + "/sample/" + c.site);
        TempDir work;
        RunResult r = mjf(work, {"-t", "4", server.url("/book/1/")}, c.answer);
        EXPECT_EQ(r.status, 0) << c.label << "\n" << r.out;
        // EXPECT_TRUE on a comparison, unlike EXPECT_EQ, does not print two whole books when they
        // differ.
        EXPECT_TRUE(readFile(work.file("道德经.txt")) == want) << c.label << ": the book differs";
        // Position 0 means nothing may be printed before the notice about the new configuration
        // file and the question right after it.
        EXPECT_EQ(r.out.rfind("配置文件已生成\n" + question(c.firstHref), 0), 0u) << c.label << "\n" << r.out;
        EXPECT_EQ(has(r.out, "无效选项，设定为false!\n"), c.warning) << c.label;
        // The elapsed times vary from run to run, so only their form is checked: digits, a point
        // and one decimal.
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\n下载完毕（\\d+\\.\\d 秒），正在生成 ...\n生成完毕（\\d+\\.\\d 秒）！\n$")))
            << c.label << "\n" << r.out;
        EXPECT_TRUE(has(r.out, "| 100.00%\r")) << c.label;
        EXPECT_FALSE(exists(work.file("chunks"))) << c.label;
    }
}

TEST(RunTest, JumpLinksAndDry) {
    TempDir site;
    writeSite(site.path + "/five", "Five", numberedPages(5), true);
    writeSite(site.path + "/none", "Empty", {});
    SiteServer server(site.path);
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string config, book;
        int status;
        std::string outTail;
    };
    // Assembly starts at chunk jump + 1. With 5 chapters, jump 2 gives 3 to 5, while 5 and 9 leave
    // nothing to join and still succeed with an empty book. Jump -1 asks for chunk 0, which does
    // not exist, and fails.
    const std::vector<Case> cases = {
        {"jump 2", {"-j", "2", server.url("/five/book/1/")}, "", numberedBook(3, 5), 0, ""},
        {"jump N", {"--jump=5", server.url("/five/book/1/")}, "", "", 0, ""},
        {"jump past N", {"-j9", server.url("/five/book/1/")}, "", "", 0, ""},
        {"negative jump", {"-j", "-1", server.url("/five/book/1/")}, "", "", 2, "\n无法获取指定分块：0\n"},
        // jump + 1 wraps around at the top of the 64-bit range, as it always has: chunk -2^63 is missing.
        {"largest jump", {"-j", "9223372036854775807", server.url("/five/book/1/")}, "", "", 2,
         "\n无法获取指定分块：-9223372036854775808\n"},
    };
    for (const auto& c : cases) {
        TempDir work;
        if (!c.config.empty()) writeFile(work.file("mjf.yml"), c.config);
        RunResult r = mjf(work, c.args, "y\n");
        EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.out;
        std::string title = c.args.back().find("none") != std::string::npos ? "Empty" : "Five";
        if (c.status == 0) {
            EXPECT_EQ(readFile(work.file(title + ".txt")), c.book) << c.label;
            EXPECT_FALSE(exists(work.file("chunks"))) << c.label;
        } else {
            EXPECT_FALSE(exists(work.file(title + ".txt"))) << c.label;
            EXPECT_TRUE(r.out.ends_with(c.outTail)) << c.label << "\n" << r.out;
            // The last chapter's chunk is there, so the downloads were done before the assembly
            // failed, and a failed assembly leaves the chunks in place.
            EXPECT_TRUE(exists(work.file("chunks/5.txt"))) << c.label;
        }
    }
    // No links, or a list selector that does not compile: a failure before any question or download,
    // and no book, where an empty one would replace a good one.
    for (const auto& [url, config] : {std::pair<std::string, std::string>{server.url("/none/book/1/index.html"), ""},
                                      {server.url("/five/book/1/"), "book:\n  contentlist: 'dd >> a'\n"}}) {
        TempDir work;
        if (!config.empty()) writeFile(work.file("mjf.yml"), config);
        RunResult r = mjf(work, {url}, "n\n");
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_TRUE(r.out.ends_with("\n目录页中没有找到章节链接，请检查 book.contentlist\n")) << r.out;
        EXPECT_FALSE(has(r.out, "扩展模式")) << r.out;
        EXPECT_FALSE(exists(work.file("chunks")));
        // Two entries are right in both cases: mjf.yml is written by the run in the first and by
        // the test in the second.
        EXPECT_EQ(std::distance(fs::directory_iterator(work.path), fs::directory_iterator{}), 2)
            << "mjf.yml and the lock file only";
    }

    RunResult r;
    TempDir dry;
    // With --dry the book is assembled as usual but the chunk directory stays, which lets the
    // chunk format be checked: title, blank line, body, one line feed.
    r = mjf(dry, {"--dry", server.url("/five/book/1/")}, "y\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dry.file("Five.txt")), numberedBook(1, 5));
    EXPECT_EQ(readFile(dry.file("chunks/1.txt")), "第1章\n\n正文1\n");
    EXPECT_EQ(readFile(dry.file("chunks/5.txt")), "第5章\n\n正文5\n");
}

// The catalogue path /book/12/book/1/ contains the text "/book/1" twice. "1.html" must become
// /book/12/book/1/1.html, so joining it to a shorter part of the path would miss the pages.
TEST(RunTest, ExtendedModeJoinsLinksToTheCataloguePath) {
    TempDir site;
    writeSite(site.path + "/book/12", "Rel", numberedPages(2), true);  // links "1.html" under /book/12/book/1/
    SiteServer server(site.path);
    TempDir work;
    RunResult r = mjf(work, {server.url("/book/12/book/1/")}, "y\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(work.file("Rel.txt")), numberedBook(1, 2));
}

// The first three runs share a directory and their order matters: the first creates mjf.yml, so
// the notice about it heads only that output.
TEST(RunTest, CatalogueAndThreadFailures) {
    TempDir site;
    SiteServer server(site.path);
    TempDir work;
    RunResult r = mjf(work, {server.url("/missing/")}, "n\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "配置文件已生成\n\n无法获取章节列表 <nil>\n");
    EXPECT_FALSE(exists(work.file("chunks"))) << "nothing to download, no chunk directory";

    r = mjf(work, {"http://127.0.0.1:1/"}, "n\n");
    EXPECT_EQ(r.status, 2);
    // Only the start of the message is compared, because the rest is the connection error's own
    // wording.
    EXPECT_EQ(r.out.rfind("\n无法获取章节列表 Get \"http://127.0.0.1:1/\": ", 0), 0u) << r.out;

    // "%zz" is not a valid percent escape, so the failure comes while the request is built, before
    // anything is sent.
    r = mjf(work, {"http://127.0.0.1/%zz"}, "n\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\n请求构建失败\n");

    // A fresh directory brings the configuration notice back. The exact output has no catalogue
    // error in it, so the thread count is refused before a catalogue failure could be reported.
    TempDir none;
    r = mjf(none, {"-t", "0", server.url("/")}, "n\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "配置文件已生成\n协程数量至少为 1，当前为 0\n");
    EXPECT_FALSE(exists(none.file("chunks")));
}

// Chapter 2 answers 404, so chunks 1 and 3 can be fetched but the book cannot be joined. The run
// must name chunk 2 and leave the older files as they were.
TEST(RunTest, GivenUpChapterStopsTheAssembly) {
    TempDir site;
    writeSite(site.path, "Gap", numberedPages(3));
    writeFile(site.file("rules.json"), R"({"/book/1/2.html": {"status": 404}})");
    SiteServer server(site.path, site.file("rules.json"));
    TempDir work;
    // A chunk of the same number from an earlier run must not stand in for the failed chapter.
    fs::create_directory(work.file("chunks"));
    writeFile(work.file("chunks/2.txt"), "stale chunk");
    writeFile(work.file("Gap.txt"), "an older book");
    auto started = std::chrono::steady_clock::now();
    RunResult r = mjf(work, {"-r", "0", server.url("/book/1/index.html")}, "n\n");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, 2);
    EXPECT_GE(seconds, 5.0);  // one real retry pause
    EXPECT_TRUE(has(r.out, "\n 1 块将重新下载\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\n达到最大重试次数，1 块下载失败！\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n无法获取指定分块：2\n")) << r.out;
    EXPECT_EQ(readFile(work.file("chunks/2.txt")), "stale chunk");
    EXPECT_EQ(readFile(work.file("Gap.txt")), "an older book");
    std::string stats = httpGet(server.port, "/_stats");
    EXPECT_TRUE(has(stats, "\"/book/1/2.html\": 1")) << "one attempt with -r 0: " << stats;
}

// A retry limit of -1 is already exceeded before the first attempt. For the two chapters the
// messages looked for count 0 and 1 failures, and the server must not have seen a request for
// chapter 1.
TEST(RunTest, NegativeRetryGivesUpWithoutRequests) {
    TempDir site;
    writeSite(site.path, "None", numberedPages(2));
    SiteServer server(site.path);
    TempDir work;
    RunResult r = mjf(work, {"-r", "-1", server.url("/book/1/index.html")}, "n\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.out, "\n达到最大重试次数，0 块下载失败！\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\n达到最大重试次数，1 块下载失败！\n")) << r.out;
    EXPECT_FALSE(has(httpGet(server.port, "/_stats"), "/book/1/1.html"));
}

// With a plain file named chunks, opening chunks/N.txt fails with "Not a directory". Exactly three
// messages for three chapters show that a failed write is not tried again, and the bar still
// reaches 100% before the assembly stops at chunk 1.
TEST(RunTest, ChunkDirectoryUnusable) {
    TempDir site;
    writeSite(site.path, "Blocked", numberedPages(3));
    SiteServer server(site.path);
    TempDir work;
    writeFile(work.file("chunks"), "a file where the chunk directory should be");
    RunResult r = mjf(work, {server.url("/book/1/index.html")}, "n\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(countOf(r.out, "\n无法创建文件 chunks/"), 3u) << r.out;
    EXPECT_EQ(countOf(r.out, ".txt: Not a directory\n"), 3u) << r.out;
    EXPECT_TRUE(has(r.out, "| 100.00%\r")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n无法获取指定分块：1\n")) << r.out;
}

TEST(RunTest, ConcurrencyIsBoundedAndOrderKept) {
    TempDir site;
    writeSite(site.path, "Many", numberedPages(200));
    std::string rules = "{";
    // Holding the first 12 chapters for 100 ms gives the requests time to overlap; with instant
    // answers a broken limit could go unnoticed. The comma goes before entries after the first, to
    // keep the JSON valid.
    for (int i = 1; i <= 12; ++i) rules += (i > 1 ? "," : "") + std::string("\"/book/1/") + std::to_string(i) + ".html\": {\"delay_ms\": 100}";
    writeFile(site.file("rules.json"), rules + "}");
    {
        SiteServer server(site.path, site.file("rules.json"));
        TempDir work;
        // Jump 190 of 200 chapters leaves 191 to 200 in the book.
        RunResult r = mjf(work, {"-t", "2", "-j", "190", server.url("/book/1/index.html")}, "n\n");
        EXPECT_EQ(r.status, 0) << r.out;
        std::string stats = httpGet(server.port, "/_stats");
        // The catalogue is fetched alone, so every overlap is between chapters.
        EXPECT_TRUE(has(stats, "\"max_in_flight\": 2,") || has(stats, "\"max_in_flight\": 1,")) << stats;
        EXPECT_EQ(readFile(work.file("Many.txt")), numberedBook(191, 200));
    }
    SiteServer server(site.path);
    TempDir work;
    // Sixteen threads finish chapters in no fixed order, yet the book must run from 1 to 200.
    RunResult r = mjf(work, {"-t", "16", server.url("/book/1/index.html")}, "n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(work.file("Many.txt")), numberedBook(1, 200));
    // Each chapter finished once: the bar reaches 200 of 200 and draws exactly 200 times.
    EXPECT_EQ(countOf(r.out, "进度: |"), 200u);
}

TEST(RunTest, BookNameStaysInTheCurrentDirectory) {
    struct Case {
        std::string title, file;
    };
    const std::vector<Case> cases = {
        {"a/b", "a_b.txt"},
        {"/etc/x", "_etc_x.txt"},
        {"../x", "___x.txt"},
        {"..", "__.txt"},
        {"  spaced \n", "  spaced _.txt"},
        {"\x1b]0;title\x07\u009b2J", "_]0;title__2J.txt"},
        {std::string(90, 'x') + std::string(210, 'y'), std::string(90, 'x') + std::string(161, 'y') + ".txt"},
        {std::string(84, 'x') + "第" + std::string(250, 'y'), std::string(84, 'x') + "第" + std::string(164, 'y') + ".txt"},
        {std::string(249, 'x') + "第", std::string(249, 'x') + ".txt"}};
    for (const auto& c : cases) {
        TempDir site;
        writeSite(site.path, c.title, numberedPages(1));
        SiteServer server(site.path);
        TempDir parent;
        // The run happens one level below `parent`, so a title such as "../x" that climbed out
        // would show up as a second entry there.
        fs::create_directory(parent.file("work"));
        RunResult r = run({.argv = {MJF_BINARY, server.url("/book/1/index.html")}, .cwd = parent.file("work"), .input = "n\n"});
        EXPECT_EQ(r.status, 0) << c.title << "\n" << r.out;
        EXPECT_EQ(readFile(parent.file("work/" + c.file)), numberedBook(1, 1)) << c.title;
        size_t entries = std::distance(fs::directory_iterator(parent.path), fs::directory_iterator{});
        EXPECT_EQ(entries, 1u) << c.title;
    }
    // No title at all: "_.txt", with a word about it.
    TempDir site;
    writeSite(site.path, "", numberedPages(1));
    // Replaces the generated catalogue with one that has a chapter link but no element for the
    // book name.
    writeFile(site.file("book/1/index.html"),
              "<meta charset=utf-8><div id=list><dd><a href=/book/1/1.html>x</a></dd></div>");
    SiteServer server(site.path);
    TempDir work;
    RunResult r = mjf(work, {server.url("/book/1/index.html")}, "n\n");
    EXPECT_EQ(readFile(work.file("_.txt")), numberedBook(1, 1));
    // The warning belongs on standard error, and the next check makes sure it is not on standard
    // output as well.
    EXPECT_TRUE(has(r.err, "书名为空或以“.”开头，文件名改为 _.txt，请检查 book.name\n")) << r.err;
    EXPECT_FALSE(has(r.out, "书名为空")) << r.out;
}

// A run stopped by a signal leaves its chunks and says how many are complete; the next run completes the
// book, fetching only what is missing when resume is set.
TEST(FaultTest, InterruptedRunThenRerun) {
    TempDir site;
    writeSite(site.path, "Stop", numberedPages(20));
    std::string rules = "{";
    // At 300 ms a chapter and two threads, 20 chapters need about 3 seconds, so a signal after
    // 1200 ms lands mid-download with roughly eight done.
    for (int i = 1; i <= 20; ++i) rules += (i > 1 ? "," : "") + ("\"/book/1/" + std::to_string(i) + ".html\": {\"delay_ms\": 300}");
    writeFile(site.file("rules.json"), rules + "}");
    SiteServer server(site.path, site.file("rules.json"));
    std::string url = server.url("/book/1/index.html");
    for (bool resume : {false, true}) {
        TempDir work;
        if (resume) writeFile(work.file("mjf.yml"), "resume: true\n");
        RunResult r = run({.argv = {MJF_BINARY, "-t", "2", url}, .cwd = work.path, .input = "n\n", .signal = SIGINT,
                           .signalAfterMs = 1200});
        // The shell convention for a process ended by a signal: 128 plus its number, 130 for
        // SIGINT.
        EXPECT_EQ(r.status, 128 + SIGINT);
        EXPECT_FALSE(exists(work.file("Stop.txt")));
        // With resume set, the chunks lie in a subdirectory named after the book.
        const std::string dir = resume ? "chunks/Stop" : "chunks";
        int complete = 0;
        // Counts the chunk files on disk, which must agree with the number the program reports
        // below.
        for (int i = 1; i <= 20; ++i) complete += exists(work.file(dir + "/" + std::to_string(i) + ".txt")) ? 1 : 0;
        EXPECT_GT(complete, 0);
        EXPECT_TRUE(has(r.err, "\n已中断：" + std::to_string(complete) + " 章已完整保存在 " + dir + "/")) << r.err;
        EXPECT_EQ(has(r.err, "再次运行将只下载其余的章节"), resume) << r.err;
        EXPECT_EQ(has(r.err, "在 mjf.yml 中设置 resume: true"), !resume) << r.err;
        // The server and its request log serve both rounds of the loop, so the rerun is measured
        // as the difference from this snapshot.
        std::map<std::string, int> before = requestLog(server);
        r = mjf(work, {"-t", "8", url}, "n\n");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(readFile(work.file("Stop.txt")), numberedBook(1, 20));
        int fetched = 0;
        // before[path] yields 0 for a path not requested earlier. The catalogue is left out, since
        // it is not a chapter.
        for (const auto& [path, n] : requestLog(server)) fetched += path != "/book/1/index.html" ? n - before[path] : 0;
        // If 8 chapters were complete, a resumed run fetches the other 12; without resume all 20
        // are fetched again.
        EXPECT_EQ(fetched, resume ? 20 - complete : 20);
    }
}

}  // namespace
