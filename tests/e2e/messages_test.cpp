// What the tool prints: the command line's texts, streams and statuses, colour, the bar, and the lines
// that say what a run lost. Standard output keeps the tool's own lines; what is added for people goes to
// standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "support/texts.h"
#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;
using namespace cli_texts;

std::string failure(const std::string& msg) { return "Error: " + msg + "\n" + usage + "\n"; }

TEST(MessagesTest, CommandLineTextsStreamsAndStatuses) {
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    const std::vector<Case> cases = {
        {"no word", {}, "accepts 1 arg(s), received 0\n", failure("accepts 1 arg(s), received 0"), 1},
        {"two urls", {"http://a/", "http://b/"}, "accepts 1 arg(s), received 2\n",
         failure("accepts 1 arg(s), received 2"), 1},
        {"help", {"--help"}, help, "", 0},
        {"help with urls", {"http://a/", "-h", "http://b/", "x"}, help, "", 0},
        {"help and version", {"-v", "-h"}, help, "", 0},
        {"version", {"--version"}, version, "", 0},
        {"version with urls", {"a", "b", "-v"}, version, "", 0},
        {"help then unknown flag", {"-h", "--nope"}, "unknown flag: --nope\n", failure("unknown flag: --nope"), 1},
        {"unknown flag then help", {"--nope", "-h"}, "unknown flag: --nope\n", failure("unknown flag: --nope"), 1},
        {"-help", {"-help"}, "unknown shorthand flag: 'e' in -elp\n", failure("unknown shorthand flag: 'e' in -elp"), 1},
        {"--h", {"--h"}, "unknown flag: --h\n", failure("unknown flag: --h"), 1},
        {"missing shorthand value", {"http://a/", "-t"}, "flag needs an argument: 't' in -t\n",
         failure("flag needs an argument: 't' in -t"), 1},
        {"missing long value", {"http://a/", "--retry"}, "flag needs an argument: --retry\n",
         failure("flag needs an argument: --retry"), 1},
        {"invalid value", {"--threads=abc", "http://a/"},
         "invalid argument \"abc\" for \"-t, --threads\" flag: ParseInt: parsing \"abc\": invalid syntax\n",
         failure("invalid argument \"abc\" for \"-t, --threads\" flag: ParseInt: parsing \"abc\": invalid syntax"), 1},
        {"out of range", {"-j", "99999999999999999999", "http://a/"},
         "invalid argument \"99999999999999999999\" for \"-j, --jump\" flag: ParseInt: parsing "
         "\"99999999999999999999\": value out of range\n",
         failure("invalid argument \"99999999999999999999\" for \"-j, --jump\" flag: ParseInt: parsing "
                 "\"99999999999999999999\": value out of range"),
         1},
        {"dry takes no value", {"--dry", "false", "http://a/"}, "accepts 1 arg(s), received 2\n",
         failure("accepts 1 arg(s), received 2"), 1},
        {"version stops at a bad flag", {"-v", "--bad"}, "unknown flag: --bad\n", failure("unknown flag: --bad"), 1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        MjfResult r = mjf(dir, {.config = "", .args = c.args, .input = std::nullopt, .env = xterm});
        EXPECT_EQ(r.out, c.out) << c.label;
        EXPECT_EQ(r.err, c.err) << c.label;
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_EQ(r.names(), std::set<std::string>{"mjf.yml"}) << c.label << ": nothing written";
    }
}

TEST(MessagesTest, RenamedProgramStillSaysMjf) {
    TempDir dir;
    std::filesystem::copy_file(MJF_BINARY, dir.file("novels"));
    chmod(dir.file("novels").c_str(), 0755);
    MjfResult r = runProgram(dir.file("novels"), dir, {.config = "", .args = {"--version"}, .input = std::nullopt});
    EXPECT_EQ(r.out, version);
    r = runProgram(dir.file("novels"), dir, {.input = std::nullopt});
    EXPECT_EQ(r.err, failure("accepts 1 arg(s), received 0"));
}

TEST(MessagesTest, ColourOnlyOnATerminal) {
    MjfResult r = mjf({.args = {"-v"}, .input = std::nullopt, .env = xterm, .pty = true});
    // The terminal turns "\n" into "\r\n".
    EXPECT_EQ(r.out, "\x1b[33m配置文件已生成\r\n\x1b[0mmjf version " + std::string(mjfVersion) + "\r\n");
    r = mjf({.args = {"-v"}, .input = std::nullopt, .env = {{"TERM", "dumb"}}, .pty = true});
    EXPECT_EQ(r.out, "配置文件已生成\r\nmjf version " + std::string(mjfVersion) + "\r\n");
    r = mjf({.args = {"-v"}, .input = std::nullopt, .env = xterm});
    EXPECT_EQ(r.out, generated + version);
}

// On a terminal of 40 columns no draw of the bar wraps; with colour off the done cells are drawn.
TEST(MessagesTest, BarOnANarrowTerminal) {
    TempDir site;
    writeSite(site.path, "Bar", numberedPages(5));
    SiteServer server(site.path);
    for (bool dumb : {false, true}) {
        MjfResult r = mjf({.config = defaultLayout,
                           .args = {server.url("/book/1/index.html")},
                           .env = {{"TERM", dumb ? "dumb" : "xterm"}},
                           .pty = true,
                           .ptyColumns = 40});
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
    // Under 17 columns no bar fits: none is drawn, and the run is the same.
    MjfResult r = mjf({.config = defaultLayout, .args = {server.url("/book/1/index.html")}, .pty = true, .ptyColumns = 10});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(has(r.out, "进度")) << r.out;
    EXPECT_EQ(r.file("Bar.txt"), numberedBook(1, 5));
}

// Each chapter given up gets one line on standard error: its number, the cause of its last attempt, its
// URL; the run ends with how many are missing and what resume would do. site.timeout shortens the limit
// of one exchange.
TEST(MessagesTest, WhyChaptersFailed) {
    TempDir site;
    writeSite(site.path, "Causes", numberedPages(6));
    writeFile(site.file("rules.json"), R"({"/book/1/2.html": {"status": 404}, "/book/1/3.html": {"status": 500},
                                           "/book/1/4.html": {"location": "http://127.0.0.1:1/gone.html"},
                                           "/book/1/5.html": {"delay_ms": 2000}})");
    SiteServer server(site.path, site.file("rules.json"));
    MjfResult r = mjf({.config = defaultLayout + "site:\n  timeout: 1s\n", .args = {"-r", "0", server.url("/book/1/index.html")}});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.err, "第 2 章下载失败（HTTP 404 Not Found）：" + server.url("/book/1/2.html") + "\n")) << r.err;
    EXPECT_TRUE(has(r.err, "第 3 章下载失败（HTTP 500 Internal Server Error）：" + server.url("/book/1/3.html") + "\n"))
        << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("第 4 章下载失败（[^）]*Couldn't connect to server[^）]*）：")))
        << r.err;
    // curl counts the time it waited by its own clock: the one-second limit reads 999 ms as often as 1000.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("第 5 章下载失败（Operation timed out after (99[0-9]|100[0-9]) milliseconds[^）]*）：")))
        << r.err;
    EXPECT_EQ(countOf(r.err, "下载失败"), 4u) << r.err;
    EXPECT_TRUE(has(r.err, "4 章未下载；在 mjf.yml 中设置 resume: true，再次运行时将只下载缺少的章节\n")) << r.err;
    // Standard output has the tool's own lines only.
    EXPECT_FALSE(has(r.out, "下载失败（")) << r.out;
    EXPECT_TRUE(has(r.out, "\n达到最大重试次数，1 块下载失败！\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n无法获取指定分块：2\n")) << r.out;
}

// A selector that misses on every page, a value YAML took for a comment, the newest chapters read with the
// list: the book comes out as before (status 0), and one line on standard error names the key and the
// remedy, and no other of these lines comes.
TEST(MessagesTest, SilentMistakesAreNamed) {
    TempDir site;
    writeSite(site.path, "Named", numberedPages(4));
    writeFile(site.file("book/1/latest.html"), "<meta charset=utf-8>" +
                                                   catalogueOf({"/book/1/4.html", "/book/1/3.html", "/book/1/1.html",
                                                                "/book/1/2.html", "/book/1/3.html", "/book/1/4.html"}));
    SiteServer server(site.path);
    const std::string titleLine = "4 章没有找到标题元素（第 1、2、3、4 章），请检查 chapter.chaptername\n";
    const std::string emptyLine = "chapter.drop 的值为空：以 # 开头的选择器要加引号\n";
    const std::string repeatLine =
        "目录中有 2 个重复的章节链接（第 1、2 章），可设置 book.unique: true，或让 book.contentlist 跳过最新章节一栏\n";
    struct Case {
        const char* label;
        std::string config, page, line, book;
    };
    const Case cases[] = {
        {"a title selector that matches nothing", defaultLayout + "  chaptername: h2\n", "index.html", titleLine, "Named.txt"},
        {"an unquoted '#' value", defaultLayout + "  drop: #txtright, .ad\n", "index.html", emptyLine, "Named.txt"},
        {"the newest chapters above the list", defaultLayout, "latest.html", repeatLine, "书.txt"},
    };
    for (const Case& c : cases) {
        MjfResult r = mjf({.config = c.config, .args = {server.url("/book/1/" + c.page)}});
        EXPECT_EQ(r.status, 0) << c.label << "\n" << r.out << r.err;
        EXPECT_TRUE(r.holds(c.book)) << c.label;
        for (const std::string& line : {titleLine, emptyLine, repeatLine})
            EXPECT_EQ(countOf(r.err, line), line == c.line ? 1u : 0u) << c.label << "\n" << r.err;
        EXPECT_FALSE(has(r.out, c.line)) << c.label;
    }
}

// Bodies that the cleaning empties are named once at the end, with a hint when they hold paragraphs.
TEST(MessagesTest, EmptyBodiesAreReported) {
    TempDir site;
    std::map<std::string, std::string> pages;
    std::string list = "<div id=\"info\"><h1>书</h1></div><div id=\"list\"><dl>";
    for (int n = 1; n <= 13; ++n) {
        list += "<dd><a href=\"/b/" + std::to_string(n) + ".html\">x</a></dd>";
        std::string body = n == 2 ? "正文<br>" : n == 3 ? "" : "\n<p>一</p>\n<p>二</p>\n";
        pages["b/" + std::to_string(n) + ".html"] =
            "<div class=\"bookname\"><h1>第" + std::to_string(n) + "章</h1></div><div id=\"content\">" + body + "</div>";
    }
    // A page without title and body is one the selectors do not fit, not a body the cleaning emptied:
    // a failed attempt, and with -r 0 the chapter is given up.
    list += "<dd><a href=\"/b/14.html\">x</a></dd>";
    pages["b/14.html"] = "<p>页面不存在</p>";
    pages["b/index.html"] = list + "</dl></div>";
    writePages(site.path, pages, titledPage);
    SiteServer server(site.path);
    MjfResult r = mjf({.config = defaultLayout, .args = {"-t", "3", "-r", "0", server.url("/b/")}});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.err, "第 14 章下载失败（页面中既没有标题元素也没有正文元素（chapter.chaptername、chapter.content））：" +
                           server.url("/b/14.html") + "\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "11 章正文为空（第 1、4、5、6、7、8、9、10、11、12… 章），请检查 chapter.content"
                           "（正文为 <p> 段落时请设置 chapter.text: tidy）\n"))
        << r.err;
    EXPECT_EQ(countOf(r.err, "正文为空"), 1u);
    EXPECT_FALSE(has(r.out, "正文为空")) << r.out;
}

// Escape sequences from a site never reach the terminal: the question's link is shown escaped.
TEST(MessagesTest, SiteTextShownSafely) {
    TempDir site;
    writeSite(site.path, "Esc", numberedPages(1));
    writeFile(site.file("book/1/index.html"),
              "<meta charset=utf-8><div id=info><h1>Esc</h1></div><div id=list><dd>"
              "<a href=\"/book/1/1.html&#x1b;]0;owned&#x07;&#x1b;[2J\u009b1m\">x</a></dd></div>");
    SiteServer server(site.path);
    MjfResult r = mjf({.args = {"-r", "0", server.url("/book/1/index.html")}});
    EXPECT_TRUE(has(r.out, "< /book/1/1.html\\x1b]0;owned\\x07\\x1b[2J\\x9b1m >")) << r.out;
    EXPECT_FALSE(has(r.out, "\x1b")) << r.out;
}

}  // namespace
