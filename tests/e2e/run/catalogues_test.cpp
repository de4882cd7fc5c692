// Whole runs, also under the thread sanitizer: the catalogue, the question of how its links join, the
// chapters a jump skips, and a catalogue that cannot be had.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;

const std::string nbsp4 = "\u00a0\u00a0\u00a0\u00a0";

struct SourceChapter {
    std::string name;
    std::vector<std::string> paragraphs;
};

std::vector<SourceChapter> sampleSource() {
    std::ifstream in(std::string(MJF_SOURCE_DIR) + "/sample/source.txt");
    std::vector<SourceChapter> out;
    std::string line;
    while (std::getline(in, line)) {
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
        for (size_t i = 0; i < ch.paragraphs.size(); ++i) body += (i ? "\n\n" + nbsp4 : "") + ch.paragraphs[i];
        book += ch.name + "\n\n" + body + "\n" + "\n\n";
    }
    return book;
}

std::string question(const std::string& href) {
    return "目录的链接格式为:< " + href + " >，使用扩展模式？[y/n]\n";
}

TEST(CataloguesTest, SampleBookWithEachAnswerToTheQuestion) {
    const std::string want = sampleBook();
    struct Case {
        const char* label;
        std::string site, answer, firstHref;
        bool warning;
    };
    const std::vector<Case> cases = {
        {"gbk, root links, n", "site-gbk", "n\n", "/book/1/1.html", false},
        {"utf-8, relative links, y", "site-utf8", "  y  \n", "1.html", false},
        {"gbk, invalid answer", "site-gbk", "Y\n", "/book/1/1.html", true},
        {"gbk, end of input", "site-gbk", "", "/book/1/1.html", true},
    };
    for (const auto& c : cases) {
        SiteServer server(std::string(MJF_SOURCE_DIR) + "/sample/" + c.site);
        MjfResult r = mjf({.args = {"-t", "4", server.url("/book/1/")}, .input = c.answer});
        EXPECT_EQ(r.status, 0) << c.label << "\n" << r.out;
        EXPECT_TRUE(r.file("道德经.txt") == want) << c.label << ": the book differs";
        EXPECT_EQ(r.out.rfind("配置文件已生成\n" + question(c.firstHref), 0), 0u) << c.label << "\n" << r.out;
        EXPECT_EQ(has(r.out, "无效选项，设定为false!\n"), c.warning) << c.label;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("\n下载完毕（\\d+\\.\\d 秒），正在生成 ...\n生成完毕（\\d+\\.\\d 秒）！\n$")))
            << c.label << "\n" << r.out;
        EXPECT_TRUE(has(r.out, "| 100.00%\r")) << c.label;
        EXPECT_FALSE(r.holds("chunks")) << c.label;
    }
}

TEST(CataloguesTest, JumpSkipsTheFirstChapters) {
    TempDir site;
    writeSite(site.path + "/five", "Five", numberedPages(5), true);
    SiteServer server(site.path);
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string book;
        int status;
        std::string outTail;
    };
    const std::vector<Case> cases = {
        {"jump 2", {"-j", "2", server.url("/five/book/1/")}, numberedBook(3, 5), 0, ""},
        {"jump N", {"--jump=5", server.url("/five/book/1/")}, "", 0, ""},
        {"jump past N", {"-j9", server.url("/five/book/1/")}, "", 0, ""},
        {"negative jump", {"-j", "-1", server.url("/five/book/1/")}, "", 2, "\n无法获取指定分块：0\n"},
        // jump + 1 wraps around at the top of the 64-bit range, as it always has: chunk -2^63 is missing.
        {"largest jump", {"-j", "9223372036854775807", server.url("/five/book/1/")}, "", 2,
         "\n无法获取指定分块：-9223372036854775808\n"},
    };
    for (const auto& c : cases) {
        MjfResult r = mjf({.args = c.args, .input = "y\n"});
        EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.out;
        if (c.status == 0) {
            EXPECT_EQ(r.file("Five.txt"), c.book) << c.label;
            EXPECT_FALSE(r.holds("chunks")) << c.label;
        } else {
            EXPECT_FALSE(r.holds("Five.txt")) << c.label;
            EXPECT_TRUE(r.out.ends_with(c.outTail)) << c.label << "\n" << r.out;
            EXPECT_TRUE(r.holds("chunks/5.txt")) << c.label;
        }
    }
}

// No links, or a list selector that does not compile: a failure before any question or download,
// and no book, where an empty one would replace a good one. A chapter's URL given for the catalogue's has
// no links either, but its content element says what it is.
TEST(CataloguesTest, NoLinksStopBeforeTheQuestion) {
    TempDir site;
    writeSite(site.path + "/five", "Five", numberedPages(5), true);
    writeSite(site.path + "/none", "Empty", {});
    SiteServer server(site.path);
    const std::string noLinks = "\n目录页中没有找到章节链接，请检查 book.contentlist\n";
    const struct {
        std::string url;
        std::optional<std::string> config;
        std::string message;
    } cases[] = {
        {server.url("/none/book/1/index.html"), std::nullopt, noLinks},
        {server.url("/five/book/1/"), "book:\n  contentlist: 'dd >> a'\n", noLinks},
        {server.url("/five/book/1/2.html"), std::nullopt, "\n这个网址像是章节页而不是目录页，请改用列出全部章节的目录页的网址\n"},
    };
    for (const auto& [url, config, message] : cases) {
        MjfResult r = mjf({.config = config, .args = {url}});
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_TRUE(r.out.ends_with(message)) << r.out;
        EXPECT_FALSE(has(r.out, "扩展模式")) << r.out;
        EXPECT_FALSE(r.holds("chunks"));
        EXPECT_EQ(r.names(), (std::set<std::string>{".mjf.lock", "mjf.yml"})) << "mjf.yml and the lock file only";
    }
}

TEST(CataloguesTest, ExtendedModeJoinsLinksToTheCataloguePath) {
    TempDir site;
    writeSite(site.path + "/book/12", "Rel", numberedPages(2), true);  // links "1.html" under /book/12/book/1/
    SiteServer server(site.path);
    MjfResult r = mjf({.args = {server.url("/book/12/book/1/")}, .input = "y\n"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("Rel.txt"), numberedBook(1, 2));
}

// Runs in one directory: only the first writes mjf.yml and says so. A status other than 200 keeps the
// line on standard output as it was; standard error names the status and the URL, and for the anti-bot
// answers what to do.
TEST(CataloguesTest, CatalogueThatCannotBeFetched) {
    TempDir site, work;
    writeFile(site.file("rules.json"), R"({"/guarded/": {"status": 403}})");
    SiteServer server(site.path, site.file("rules.json"));
    MjfResult r = mjf(work, {.args = {server.url("/missing/")}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "配置文件已生成\n\n无法获取章节列表 <nil>\n");
    EXPECT_EQ(r.err, "目录页的请求得到 HTTP 404 Not Found：" + server.url("/missing/") + "\n");
    EXPECT_FALSE(r.holds("chunks")) << "nothing to download, no chunk directory";

    r = mjf(work, {.args = {server.url("/guarded/")}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\n无法获取章节列表 <nil>\n");
    EXPECT_EQ(r.err, "目录页的请求得到 HTTP 403 Forbidden：" + server.url("/guarded/") +
                         "；网站可能在拦截程序访问，可在浏览器中打开目录页后导出 cookies.txt，设置 site.cookies（必要时一并设置 "
                         "site.useragent）\n");

    r = mjf(work, {.args = {"http://127.0.0.1:1/"}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.rfind("\n无法获取章节列表 Get \"http://127.0.0.1:1/\": ", 0), 0u) << r.out;

    r = mjf(work, {.args = {"http://127.0.0.1/%zz"}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\n请求构建失败\n");
}

}  // namespace
