// Sites that hide their text from simple readers, read with the scripts users write for them in
// book.script and chapter.script, and scripts that fail. Each book byte for byte.
#include <gtest/gtest.h>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;

const std::string indent = "\u3000\u3000";

// Serves `pages` (UTF-8, each with a <meta charset>) and downloads `catalogue` with `config`.
MjfResult download(const std::map<std::string, std::string>& pages, const std::string& catalogue, const std::string& config) {
    TempDir site;
    writePages(site.path, pages, utf8Page);
    SiteServer server(site.path);
    return mjf({.config = config, .args = {"-r", "0", server.url(catalogue)}});
}

// Every second paragraph base64-encoded; the page's script decodes them.
TEST(ScriptsTest, EverySecondParagraphEncoded) {
    const std::string config =
        "book:\n  name: h1\n  contentlist: '.list a'\nchapter:\n  chaptername: h2\n  content: .txt\n  text: tidy\n"
        "  script: |\n"
        "    html = html.replace(/<p class=\"e\">([^<]*)<\\/p>/g, (m, s) => `<p>${decodeURIComponent(escape(atob(s)))}</p>`);\n";
    MjfResult r = download({{"n/index.html", "<h1>登高</h1><div class=\"list\"><a href=\"/n/1.html\">一</a></div>"},
                            {"n/1.html", "<h2>第一章</h2><div class=\"txt\"><p>风急天高猿啸哀，</p><p class=\"e\">5ria5riF5rKZ55m96bif6aOe5Zue44CC</p>"
                                         "<p>无边落木萧萧下，</p><p class=\"e\">5LiN5bC96ZW/5rGf5rua5rua5p2l44CC</p></div>"}},
                           "/n/index.html", config);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.file("登高.txt"), "第一章\n\n" + indent + "风急天高猿啸哀，\n" + indent + "渚清沙白鸟飞回。\n" + indent +
                                     "无边落木萧萧下，\n" + indent + "不尽长江滚滚来。\n\n");
}

// A catalogue padded with decoy items that a <style> block hides: book.script takes out what the rule hides.
TEST(ScriptsTest, DecoyCatalogueItems) {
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
    MjfResult r = download(pages, "/d/index.html", config);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.file("秋思.txt"), numberedBook(1, 6));
}

// A script that throws fails the page: the chapter's attempt (the reason on standard error), or the
// catalogue.
TEST(ScriptsTest, ScriptsThatFail) {
    const std::map<std::string, std::string> pages{
        {"s/index.html", "<div id=\"info\"><h1>书</h1></div><div id=\"list\"><dd><a href=\"/s/1.html\">1</a></dd>"
                         "<dd><a href=\"/s/2.html\">2</a></dd></div>"},
        {"s/1.html", "<div class=\"bookname\"><h1>一</h1></div><div id=\"content\">好</div>"},
        {"s/2.html", "<div class=\"bookname\"><h1>二</h1></div><div id=\"content\">坏</div>"}};
    MjfResult r = download(pages, "/s/index.html",
                           "chapter:\n  script: \"if (html.includes('坏')) throw new Error('看不懂这一页'); html += '！'\"\n");
    EXPECT_EQ(r.status, 2) << r.out;
    // The engine's reason begins with the script's name and where it threw; the line does not repeat it.
    EXPECT_TRUE(has(r.err, "第 2 章的页面没能读出：chapter.script:1:31: Error: 看不懂这一页\n")) << r.err;
    EXPECT_TRUE(has(r.err, "第 2 章下载失败（chapter.script:1:31: Error: 看不懂这一页）：")) << r.err;
    EXPECT_EQ(countOf(r.err, "chapter.script"), 2u) << r.err;
    EXPECT_TRUE(r.out.ends_with("\n无法获取指定分块：2\n")) << r.out;

    r = download(pages, "/s/index.html", "book:\n  script: 'while (true) {}'\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.out, "\n无法获取章节列表 book.script: time limit of 1 s CPU exceeded")) << r.out;
}

}  // namespace
