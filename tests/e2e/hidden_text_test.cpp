// Sites that hide their text from simple readers, read with the scripts users write for them; a title
// given in mjf.yml, page counters taken out of titles, and bodies made of every element the content
// selector matches. Each book byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/process.h"
#include "support/server.h"
#include "support/site.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string indent = "\u3000\u3000";

struct Book {
    RunResult run;
    std::string text;
};

// Serves `pages` (UTF-8, each with a <meta charset>) and downloads `catalogue` with `config`.
Book download(const std::map<std::string, std::string>& pages, const std::string& catalogue, const std::string& config,
              const std::string& bookFile, std::vector<std::string> flags = {"-r", "0"}) {
    TempDir site, work;
    for (const auto& [path, body] : pages) {
        fs::create_directories(fs::path(site.file(path)).parent_path());
        writeFile(site.file(path), "<html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>");
    }
    SiteServer server(site.path);
    writeFile(work.file("mjf.yml"), config);
    flags.insert(flags.begin(), MJF_BINARY);
    flags.push_back(server.url(catalogue));
    Book out{run({.argv = flags, .cwd = work.path, .input = "n\n"}), ""};
    if (exists(work.file(bookFile))) out.text = readFile(work.file(bookFile));
    return out;
}

// Every second paragraph base64-encoded; the page's script decodes them.
TEST(HiddenTextTest, EverySecondParagraphEncoded) {
    const std::string config =
        "book:\n  name: h1\n  contentlist: '.list a'\nchapter:\n  chaptername: h2\n  content: .txt\n  text: tidy\n"
        "  script: |\n"
        "    html = html.replace(/<p class=\"e\">([^<]*)<\\/p>/g, (m, s) => `<p>${decodeURIComponent(escape(atob(s)))}</p>`);\n";
    Book b = download({{"n/index.html", "<h1>登高</h1><div class=\"list\"><a href=\"/n/1.html\">一</a></div>"},
                       {"n/1.html", "<h2>第一章</h2><div class=\"txt\"><p>风急天高猿啸哀，</p><p class=\"e\">5ria5riF5rKZ55m96bif6aOe5Zue44CC</p>"
                                    "<p>无边落木萧萧下，</p><p class=\"e\">5LiN5bC96ZW/5rGf5rua5rua5p2l44CC</p></div>"}},
                      "/n/index.html", config, "登高.txt");
    ASSERT_EQ(b.run.status, 0) << b.run.out << b.run.err;
    EXPECT_EQ(b.text, "第一章\n\n" + indent + "风急天高猿啸哀，\n" + indent + "渚清沙白鸟飞回。\n" + indent + "无边落木萧萧下，\n" +
                          indent + "不尽长江滚滚来。\n\n");
}

// A catalogue padded with decoy items that a <style> block hides: book.script takes out what the rule hides.
TEST(HiddenTextTest, DecoyCatalogueItems) {
    const std::string config =
        "book:\n  name: h1\n  contentlist: '#list li > a'\n"
        "  script: |\n"
        "    const rule = html.match(/#list li:nth-child\\((\\d+)n\\+(\\d+)\\)\\s*\\{\\s*display:\\s*none/);\n"
        "    if (rule) {\n"
        "      const [a, b] = [Number(rule[1]), Number(rule[2])];\n"
        "      let i = 0;\n"
        "      html = html.replace(/<li[\\s\\S]*?<\\/li>/g, li => (++i >= b && (i - b) % a === 0 ? '' : li));\n"
        "    }\n"
        "chapter:\n  chaptername: h2\n  content: '#c'\n";
    std::string list = "<style>#list li:nth-child(3n+2) { display: none }</style><h1>秋思</h1><ul id=\"list\">";
    std::map<std::string, std::string> pages;
    for (int i = 1, real = 0; i <= 9; ++i) {
        const bool decoy = i >= 2 && (i - 2) % 3 == 0;
        const std::string href = decoy ? "/d/x" + std::to_string(i) + ".html" : "/d/" + std::to_string(++real) + ".html";
        list += "<li><a href=\"" + href + "\">章</a></li>";
        pages[href.substr(1)] = "<h2>" + std::string(decoy ? "假章" : "第" + std::to_string(real) + "章") +
                                "</h2><div id=\"c\">" + (decoy ? "广告" : "正文" + std::to_string(real)) + "<br></div>";
    }
    pages["d/index.html"] = list + "</ul>";
    Book b = download(pages, "/d/index.html", config, "秋思.txt");
    ASSERT_EQ(b.run.status, 0) << b.run.out << b.run.err;
    std::string want;
    for (int n = 1; n <= 6; ++n) want += "第" + std::to_string(n) + "章\n\n正文" + std::to_string(n) + "\n\n\n";
    EXPECT_EQ(b.text, want);
}

// A catalogue that is a bare list with no title on it, named by book.title; page counters out of titles.
TEST(HiddenTextTest, LiteralTitleAndTitleCounters) {
    const std::string config =
        "book:\n  title: 山居秋暝\n  name: h1\n  contentlist: li a\nchapter:\n  chaptername: h1\n  content: '#c'\n"
        "  titleremove: '\\(\\d+/\\d+\\)'\n";
    Book b = download({{"f/list.html", "<ul><li><a href=\"/f/1.html\">1</a></li><li><a href=\"/f/2.html\">2</a></li></ul>"},
                       {"f/1.html", "<h1>第一章 空山(1/2)</h1><div id=\"c\">空山新雨后，<br></div>"},
                       {"f/2.html", "<h1> (2/2) 第二章 明月 </h1><div id=\"c\">明月松间照，<br></div>"}},
                      "/f/list.html", config, "山居秋暝.txt");
    ASSERT_EQ(b.run.status, 0) << b.run.out << b.run.err;
    EXPECT_EQ(b.text, "第一章 空山\n\n空山新雨后，\n\n\n第二章 明月\n\n明月松间照，\n\n\n");
}

// A content selector that matches every paragraph: with chapter.all each is kept, in either text mode.
TEST(HiddenTextTest, EveryMatchOfTheContentSelector) {
    const std::map<std::string, std::string> pages{
        {"r/index.html", "<h1>鹿柴</h1><div id=\"l\"><a href=\"/r/1.html\">1</a></div>"},
        {"r/1.html", "<h2>第一章</h2><div class=\"read-content\"><p>空山不见人，</p><p> 但闻人语响。</p><div>返景入深林，</div>"
                     "<p>复照青苔上。</p></div>"}};
    const std::string base = "book:\n  name: h1\n  contentlist: '#l a'\nchapter:\n  chaptername: h2\n"
                             "  content: div.read-content > p\n  all: true\n";
    Book plain = download(pages, "/r/index.html", base, "鹿柴.txt");
    ASSERT_EQ(plain.run.status, 0) << plain.run.out << plain.run.err;
    EXPECT_EQ(plain.text, "第一章\n\n空山不见人，\n但闻人语响。\n复照青苔上。\n\n");
    Book tidy = download(pages, "/r/index.html", base + "  text: tidy\n", "鹿柴.txt");
    ASSERT_EQ(tidy.run.status, 0) << tidy.run.out << tidy.run.err;
    EXPECT_EQ(tidy.text, "第一章\n\n" + indent + "空山不见人，\n" + indent + "但闻人语响。\n" + indent + "复照青苔上。\n\n");
    // Without it only the first paragraph is the body, as the selector's first match always was.
    Book first = download(pages, "/r/index.html", base.substr(0, base.find("  all:")), "鹿柴.txt");
    EXPECT_EQ(first.text, "第一章\n\n空山不见人，\n\n");
}

// A script that throws fails the page: the chapter's attempt (the reason on standard error), or the
// catalogue.
TEST(HiddenTextTest, ScriptsThatFail) {
    const std::map<std::string, std::string> pages{
        {"s/index.html", "<div id=\"info\"><h1>书</h1></div><div id=\"list\"><dd><a href=\"/s/1.html\">1</a></dd>"
                         "<dd><a href=\"/s/2.html\">2</a></dd></div>"},
        {"s/1.html", "<div class=\"bookname\"><h1>一</h1></div><div id=\"content\">好</div>"},
        {"s/2.html", "<div class=\"bookname\"><h1>二</h1></div><div id=\"content\">坏</div>"}};
    Book b = download(pages, "/s/index.html",
                      "chapter:\n  script: \"if (html.includes('坏')) throw new Error('看不懂这一页'); html += '！'\"\n",
                      "书.txt");
    EXPECT_EQ(b.run.status, 2) << b.run.out;
    EXPECT_TRUE(has(b.run.err, "第 2 章的页面没能读出：chapter.script: ")) << b.run.err;
    EXPECT_TRUE(has(b.run.err, "看不懂这一页")) << b.run.err;
    EXPECT_TRUE(has(b.run.err, "第 2 章下载失败（chapter.script: ")) << b.run.err;
    EXPECT_TRUE(b.run.out.ends_with("\n无法获取指定分块：2\n")) << b.run.out;

    b = download(pages, "/s/index.html", "book:\n  script: 'while (true) {}'\n", "书.txt");
    EXPECT_EQ(b.run.status, 2);
    EXPECT_TRUE(has(b.run.out, "\n无法获取章节列表 book.script: time limit of 1 s exceeded")) << b.run.out;
}

}  // namespace
