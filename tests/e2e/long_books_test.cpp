// Site settings of mjf.yml against local sites: resumed runs, pacing and backoff, cookies files,
// throttle pages and charsets; the server's request log checked.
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

// The text ends inside the chapter block, so what a test appends goes on from there: a line
// indented by two spaces adds to chapter, an unindented one such as "site:" starts a new block.
const std::string defaults = "book:\n  contentlist: '#list dd>a'\n  name: '#info>h1'\nchapter:\n  chaptername: .bookname h1\n  content: '#content'\n";

// An empty config writes nothing, so the run uses the mjf.yml an earlier call left in the same
// directory. The resumed runs below depend on this to keep "resume: true".
RunResult mjf(const TempDir& work, const std::string& config, std::vector<std::string> args) {
    if (!config.empty()) writeFile(work.file("mjf.yml"), config);
    args.insert(args.begin(), MJF_BINARY);
    // Standard input holds one "n" line, which answers the question the tool may ask with no, so
    // that no run waits for a person.
    return run({.argv = args, .cwd = work.path, .input = "n\n"});
}

// Requests to the chapter pages only, by path.
std::map<std::string, int> chapterRequests(const SiteServer& server) {
    std::map<std::string, int> out;
    for (const auto& [path, n] : requestLog(server))
        if (path != "/book/1/index.html") out[path] = n;
    return out;
}

// One request as the server logged it. The times are in seconds and are only compared with each
// other, never with the clock of the test.
struct Entry {
    double at;
    std::string path;
    int status;
};

std::vector<Entry> timedLog(const SiteServer& server) {
    std::string text = httpGet(server.port, "/_log");
    std::vector<Entry> out;
    // Picks the triples out of the log text without parsing it as a whole: [12.5,
    // "/book/1/3.html", 200] gives at 12.5, that path and status 200. The number class also takes
    // a minus sign and an exponent. Text of another shape is passed over silently.
    std::regex entry(R"re(\[([0-9.e-]+), "([^"]*)", ([0-9]+)\])re");
    // The iterator refers to text and entry without copying them, so both must be named variables
    // that outlive the loop.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it)
        out.push_back({std::stod((*it)[1]), (*it)[2], std::stoi((*it)[3])});
    return out;
}

// Four runs share one working directory and one server, each building on the chunks and state of
// the run before, so their order matters. The server's log only grows, so what a run fetched is
// the difference between a count taken before it and one taken after.
TEST(LongBooksTest, ResumeFetchesOnlyWhatIsMissing) {
    TempDir site, work;
    writeSite(site.path, "Resume", numberedPages(10));
    writeFile(site.file("rules.json"), R"({"/book/1/7.html": {"status": 500}, "/book/1/9.html": {"status": 500}})");
    SiteServer server(site.path, site.file("rules.json"));
    const std::string url = server.url("/book/1/index.html");
    const std::string config = defaults + "resume: true\n";

    RunResult r = mjf(work, config, {"-r", "0", url});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.out, "2 章未下载（第 7、9 章），再次运行将只下载这些章节\n")) << r.out;

    // The server is not restarted, so the emptied rules must take effect while it runs; chapters 7
    // and 9 can then be served.
    writeFile(site.file("rules.json"), "{}");
    std::map<std::string, int> before = requestLog(server);
    r = mjf(work, "", {"-r", "0", "--dry", url});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(work.file("Resume.txt")), numberedBook(1, 10));
    std::map<std::string, int> after = requestLog(server);
    for (const auto& [path, n] : after) {
        // A path missing from before is inserted with 0, so one requested for the first time
        // counts in full.
        int added = n - before[path];
        bool wanted = path == "/book/1/index.html" || path == "/book/1/7.html" || path == "/book/1/9.html";
        // The wanted chapters are fetched exactly once and the others not at all. The catalogue is
        // wanted in each run, since only it can show what has changed.
        EXPECT_EQ(added, wanted ? 1 : 0) << path;
    }

    // The catalogue grew by two chapters: only those two are fetched.
    writeSite(site.path, "Resume", numberedPages(12));
    before = requestLog(server);
    r = mjf(work, "", {"--dry", url});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(work.file("Resume.txt")), numberedBook(1, 12));
    after = requestLog(server);
    for (const auto& [path, n] : after)
        EXPECT_EQ(n - before[path], path == "/book/1/index.html" || path == "/book/1/11.html" || path == "/book/1/12.html")
            << path;

    // Chapters 3 and 4 change places in the catalogue: those two places are fetched again.
    std::string catalogue = readFile(site.file("book/1/index.html"));
    // The swap goes through the placeholder X. Changing 3 to 4 and then 4 to 3 directly would
    // leave both entries pointing at chapter 3.
    catalogue = std::regex_replace(catalogue, std::regex("/book/1/3\\.html"), "/book/1/X.html");
    catalogue = std::regex_replace(catalogue, std::regex("/book/1/4\\.html"), "/book/1/3.html");
    catalogue = std::regex_replace(catalogue, std::regex("/book/1/X\\.html"), "/book/1/4.html");
    writeFile(site.file("book/1/index.html"), catalogue);
    before = requestLog(server);
    r = mjf(work, "", {url});
    ASSERT_EQ(r.status, 0) << r.out;
    after = requestLog(server);
    for (const auto& [path, n] : after)
        EXPECT_EQ(n - before[path], path == "/book/1/index.html" || path == "/book/1/3.html" || path == "/book/1/4.html")
            << path;
    std::string book = numberedBook(1, 12);
    std::string three = numberedBook(3, 3), four = numberedBook(4, 4);
    // Chapters 3 and 4 stand next to each other in the book, so one replacement over their joint
    // length puts them in the new order and leaves the rest alone.
    book.replace(book.find(three), three.size() + four.size(), four + three);
    EXPECT_EQ(readFile(work.file("Resume.txt")), book);
    // With resume the book keeps its chunks and state, in a folder of its own, for the next update; the
    // answer to the question is kept there too.
    EXPECT_TRUE(exists(work.file("chunks/Resume/state.tsv")));
    EXPECT_TRUE(exists(work.file("chunks/Resume/12.txt")));
    EXPECT_FALSE(has(r.out, "使用扩展模式")) << r.out;
}

TEST(LongBooksTest, PacingAndBackoff) {
    TempDir site;
    writeSite(site.path, "Rate", numberedPages(12));
    writeFile(site.file("rules.json"), R"({"*": {"rate": 5}})");
    SiteServer server(site.path, site.file("rules.json"));
    const std::string url = server.url("/book/1/index.html");

    // Starts spaced wider than 1/5 s: the site never has to say "too many".
    TempDir paced;
    // Even the shortest gap, 250 ms, allows about four starts a second against the site's limit of
    // five, however many downloads -t 8 would run at once.
    RunResult r = mjf(paced, defaults + "site:\n  delay: 250ms-300ms\n", {"-t", "8", url});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(paced.file("Rate.txt")), numberedBook(1, 12));
    for (const Entry& e : timedLog(server)) EXPECT_NE(e.status, 429) << e.path << " at " << e.at;

    // Backoff alone: 429s come, and while their one-second wait runs no request reaches the site.
    double from = timedLog(server).back().at;
    TempDir backing;
    r = mjf(backing, defaults + "site:\n  backoff: true\n", {"-t", "8", url});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(backing.file("Rate.txt")), numberedBook(1, 12));
    std::vector<Entry> log = timedLog(server);
    int throttled = 0;
    for (const Entry& limit : log) {
        if (limit.at <= from || limit.status != 429) continue;
        ++throttled;
        // Requests already on their way when the 429 was sent may still arrive just after it.
        for (const Entry& e : log)
            EXPECT_FALSE(e.at > limit.at + 0.4 && e.at < limit.at + 0.9) << e.path << " at " << e.at << ", 429 at " << limit.at;
    }
    // Without a single 429 the loop above would check nothing and still pass.
    EXPECT_GT(throttled, 0);
}

TEST(LongBooksTest, ThrottlePagesAreNotChapters) {
    TempDir site, work;
    writeSite(site.path, "Slow", numberedPages(2));
    // This page fits the chapter selectors and has text in it, so only the site.throttled pattern
    // tells it from a real chapter.
    writeFile(site.file("busy.html"), "<meta charset=utf-8><div class=bookname><h1>提示</h1></div><div id=content>访问太频繁了，请30秒过后刷新重试</div>");
    // The pattern does not match this one; it must be turned down because its content is nothing
    // but white space.
    writeFile(site.file("blank.html"), "<meta charset=utf-8><div class=bookname><h1>第2章</h1></div><div id=content> \n</div>");
    // The server answers chapter 2 with these two pages in turn before it sends the real one,
    // which makes the two repeats and three requests checked below.
    writeFile(site.file("rules.json"), R"({"/book/1/2.html": {"before": ["busy.html", "blank.html"]}})");
    SiteServer server(site.path, site.file("rules.json"));
    RunResult r = mjf(work, defaults + "site:\n  throttled: '访问太频繁'\n", {server.url("/book/1/index.html")});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(countOf(r.out, " 1 块将重新下载"), 2u) << r.out;
    EXPECT_EQ(readFile(work.file("Slow.txt")), numberedBook(1, 2));
    EXPECT_EQ(requestLog(server)["/book/1/2.html"], 3);
}

// The two chapters are addresses of the test server that send back the request's cookies and
// headers, so the finished book shows what the tool sent.
TEST(LongBooksTest, CookiesFileAndUserAgent) {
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
    const std::string config = defaults + "  content: body\nsite:\n  cookies: cookies.txt\n  useragent: Reader/1.0\n";
    RunResult r = mjf(work, config, {server.url("/book/1/index.html")});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Cookie 文件 cookies.txt 第 8 行无效，已跳过：")) << r.out;
    EXPECT_TRUE(has(r.out, "Cookie 文件 cookies.txt 第 9 行无效，已跳过：")) << r.out;
    std::string book = readFile(work.file("Jar.txt"));
    // File order and longest path first are both accepted. The blank lines on either side make
    // this the whole chapter text, so an additional cookie would fail the check too.
    EXPECT_TRUE(has(book, "\n\nsession=one; pathed=two; hidden=three\n\n") || has(book, "\n\npathed=two; session=one; hidden=three\n\n"))
        << book;
    EXPECT_TRUE(has(book, "User-Agent: Reader/1.0")) << book;
    EXPECT_FALSE(has(book, "secure=") || has(book, "expired=") || has(book, "other=")) << book;

    // A cookies file that cannot be read stops the tool before any request.
    TempDir none;
    r = mjf(none, defaults + "site:\n  cookies: missing.txt\n", {server.url("/book/1/index.html")});
    EXPECT_EQ(r.status, 2);
    // The whole output is compared, so the run may print nothing besides this reason.
    EXPECT_EQ(r.out, "无法读取 Cookie 文件 missing.txt: No such file or directory\n");
}

TEST(LongBooksTest, CharsetPerPage) {
    struct Case {
        const char* label;
        std::string charset;      // the site's pages are sent in it
        std::string meta;         // what the pages declare
        std::string contentType;  // the header sent with them
        std::string setting;      // site.charset
    };
    // With "auto" the charset has to come from what the page or its header declares; the first two
    // cases name it in the setting instead.
    const Case cases[] = {
        {"Big5", "big5", "<meta charset=big5>", "text/html", "big5"},
        {"GB18030 with four-byte characters", "gb18030", "<meta charset=gb18030>", "text/html", "gb18030"},
        {"META CHARSET in capitals", "utf-8", "<META CHARSET=\"UTF-8\">", "text/html", "auto"},
        {"charset only in the header", "gbk", "", "text/html; charset=GBK", "auto"},
        {"Big5 found by auto", "big5", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">",
         "text/html", "auto"},
    };
    // Traditional characters (Big5 has them), and U+20000 (GB18030 95 32 82 36) for its case only.
    for (const Case& c : cases) {
        const std::string text = c.charset == "gb18030" ? "\U00020000春眠不覺曉" : "春眠不覺曉，處處聞啼鳥";
        TempDir site, work;
        fs::create_directories(site.file("book/1"));
        // The title becomes the book's file name, so a catalogue decoded wrongly fails as well:
        // 書.txt would not be found.
        writeFile(site.file("book/1/index.html"),
                  c.meta + "<div id=info><h1>書</h1></div><div id=list><dd><a href=/book/1/1.html>1</a></dd></div>");
        writeFile(site.file("book/1/1.html"),
                  c.meta + "<div class=bookname><h1>第一章</h1></div><div id=content>" + text + "<br></div>");
        // The JSON is put together without escaping, so a charset or content type added to the
        // table must not contain quotes or backslashes.
        writeFile(site.file("rules.json"), "{\"*\": {\"charset\": \"" + c.charset + "\", \"content_type\": \"" + c.contentType + "\"}}");
        SiteServer server(site.path, site.file("rules.json"));
        RunResult r = mjf(work, defaults + "site:\n  charset: " + c.setting + "\n", {server.url("/book/1/index.html")});
        ASSERT_EQ(r.status, 0) << c.label << "\n" << r.out;
        // Of the three line feeds at the end, one comes from the page's <br> and two close the
        // chapter.
        EXPECT_EQ(readFile(work.file("書.txt")), "第一章\n\n" + text + "\n\n\n") << c.label;
    }
}

TEST(LongBooksTest, BadValuesStopBeforeAnyRequest) {
    struct Case {
        std::string yaml, message;
    };
    // Each message is only the beginning of the expected output. Those that stop at a colon or an
    // opening bracket leave the detail after it open.
    const Case cases[] = {
        {"resume: maybe\n", "配置项 resume 的值无效：应为 true 或 false"},
        {"site:\n  delay: fast\n", "配置项 site.delay 的值无效："},
        {"site:\n  delay: 2s-1s\n", "配置项 site.delay 的值无效："},
        {"site:\n  delay: [1s]\n", "配置项 site.delay 的值无效：应为文本"},
        {"site:\n  backoff: often\n", "配置项 site.backoff 的值无效：应为 true 或 false"},
        {"site:\n  cookies: {a: 1}\n", "配置项 site.cookies 的值无效：应为文本"},
        {"site:\n  throttled: [[x]]\n", "配置项 site.throttled 的值无效：应为文本或文本列表"},
        {"site:\n  throttled: '(unclosed'\n", "配置项 site.throttled 的正则表达式无效：(unclosed（"},
        {"site:\n  useragent: [a, b]\n", "配置项 site.useragent 的值无效：应为文本"},
        {"site:\n  charset: latin1\n", "配置项 site.charset 的值无效：应为 auto、gbk、gb18030、big5 或 utf-8"},
        {"chapter:\n  remove: ['a(']\n", "配置项 chapter.remove 的正则表达式无效：a(（"},
        // A value that becomes a header line must not be able to start another one.
        {"site:\n  useragent: \"UA1\\r\\nX-Injected: yes\"\n", "配置项 site.useragent 的值无效：不能含控制字符"},
    };
    // The site is a working one, so a run that wrongly accepted its value would have something to
    // request.
    TempDir site;
    writeSite(site.path, "Never", numberedPages(1));
    SiteServer server(site.path);
    for (const Case& c : cases) {
        TempDir work;
        RunResult r = mjf(work, c.yaml, {server.url("/book/1/index.html")});
        EXPECT_EQ(r.status, 2) << c.yaml;
        // Searching backwards from position 0 can match only at the very start, so nothing may be
        // printed before the message.
        EXPECT_EQ(r.out.rfind(c.message, 0), 0u) << c.yaml << "\n" << r.out;
    }
    // One server serves all the cases, so a request made by any of them shows up here.
    EXPECT_TRUE(requestLog(server).empty());
}

}  // namespace
