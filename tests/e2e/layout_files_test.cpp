// The layout files shipped in config/, each used as mjf.yml against a small site of its own layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/mjf_run.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string configDir = std::string(MJF_SOURCE_DIR) + "/config";

// Every page declares its charset, so that the catalogue makes the tool read the whole site in it.
std::string page(const std::string& body, const std::string& charset = "utf-8", const std::string& head = "") {
    std::string meta = charset == "utf-8" ? "<meta charset=\"utf-8\">"
                                          : "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset + "\" />";
    return "<!DOCTYPE html>\n<html><head>" + meta + "<title>t</title>" + head + "</head><body>\n" + body +
           "\n</body></html>\n";
}

struct Case {
    const char* config;  // file in config/
    std::map<std::string, std::string> site;  // path under the site root -> page body
    std::string catalogue;                    // path of the catalogue page
    std::string answer;                       // to the extended-mode question
    std::string bookFile;
    std::string book;
    std::string charset = "utf-8";  // the site's: pages are served in it
    std::string head;               // more of the catalogue's <head>
};

const std::string indent = "\u3000\u3000";

// The default layout's catalogue with a block of the newest chapters above the full list.
std::map<std::string, std::string> latestBlockSite(int chapters, int latest) {
    std::string list = "<div id=\"info\"><h1>春晓集</h1><p>作者：无名</p></div>\n<div id=\"list\"><dl>\n<dt>《春晓集》最新章节</dt>\n";
    for (int n = chapters; n > chapters - latest; --n)
        list += "<dd><a href=\"/book/7/" + std::to_string(n) + ".html\">第" + std::to_string(n) + "章</a></dd>\n";
    list += "<dt>《春晓集》正文</dt>\n";
    for (int n = 1; n <= chapters; ++n)
        list += "<dd><a href=\"/book/7/" + std::to_string(n) + ".html\">第" + std::to_string(n) + "章</a></dd>\n";
    std::map<std::string, std::string> site{{"book/7/index.html", list + "</dl></div>"}};
    for (int n = 1; n <= chapters; ++n) {
        site["book/7/" + std::to_string(n) + ".html"] =
            "<div class=\"bookname\"><h1>第" + std::to_string(n) + "章</h1><div class=\"bottem1\"><a href=\"/book/7/\">章节目录</a></div></div>\n"
            "<div id=\"content\">&nbsp;&nbsp;&nbsp;&nbsp;春眠不觉晓，处处闻啼鸟。<br /><br />\n"
            "&nbsp;&nbsp;&nbsp;&nbsp;夜来风雨声，花落知多少。" + std::to_string(n) + "<br /><br />\n"
            "一秒记住【春晓书屋】，精彩小说无弹窗免费阅读！</div>";
    }
    return site;
}

std::string latestBlockBook(int chapters) {
    std::string book;
    for (int n = 1; n <= chapters; ++n)
        book += "第" + std::to_string(n) + "章\n\n" + indent + "春眠不觉晓，处处闻啼鸟。\n" + indent + "夜来风雨声，花落知多少。" +
                std::to_string(n) + "\n\n";
    return book;
}

// The default layout's catalogue over four pages named by a <select> on each, every page with the
// newest three chapters above its own three.
std::map<std::string, std::string> pagedSite() {
    std::map<std::string, std::string> site;
    std::string select = "<select id=\"indexselect\" onchange=\"location.href=this.value\">";
    for (int p = 1; p <= 4; ++p)
        select += "<option value=\"/book/1/index" + (p == 1 ? std::string() : "_" + std::to_string(p)) + ".html\">第" +
                  std::to_string(p * 3 - 2) + " - " + std::to_string(p * 3) + "章</option>";
    select += "</select>";
    for (int p = 1; p <= 4; ++p) {
        std::string list = "<div id=\"info\"><h1>登楼集</h1></div>\n<div id=\"list\"><dl><dt>最新章节</dt>";
        for (int n = 12; n >= 10; --n) list += "<dd><a href=\"/book/1/" + std::to_string(n) + ".html\">第" + std::to_string(n) + "章</a></dd>";
        list += "<dt>正文</dt>";
        for (int n = p * 3 - 2; n <= p * 3; ++n)
            list += "<dd><a href=\"/book/1/" + std::to_string(n) + ".html\">第" + std::to_string(n) + "章</a></dd>";
        site["book/1/index" + (p == 1 ? std::string() : "_" + std::to_string(p)) + ".html"] = list + "</dl></div>\n" + select;
    }
    for (int n = 1; n <= 12; ++n)
        site["book/1/" + std::to_string(n) + ".html"] = "<div class=\"bookname\"><h1>第" + std::to_string(n) +
                                                         "章</h1></div><div id=\"content\">白日依山尽，黄河入海流。" +
                                                         std::to_string(n) + "<br><br>最新网址：www.example.invalid</div>";
    return site;
}

std::string pagedBook() {
    std::string book;
    for (int n = 1; n <= 12; ++n) book += "第" + std::to_string(n) + "章\n\n" + indent + "白日依山尽，黄河入海流。" + std::to_string(n) + "\n\n";
    return book;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"info-list.yml",
         {{"book/7/index.html",
           "<div id=\"info\"><h1>山海行</h1><p>作者：无名</p></div>\n"
           "<div id=\"list\"><dl><dt>正文</dt>\n"
           "<dd><a href=\"/book/7/1.html\">第1章 出山</a></dd>\n"
           "<dd><a href=\"/book/7/2.html\">第2章</a></dd>\n"
           "</dl></div>"},
          {"book/7/1.html",
           "<div class=\"bookname\"><h1>第1章 出山</h1><div class=\"bottem\"><a href=\"2.html\">下一章</a></div></div>\n"
           "<div id=\"content\">\n  正文1<br>\n第二行<br>\n</div>"},
          {"book/7/2.html", "<div class=\"bookname\"><h1>第2章</h1></div><div id=\"content\">正文2<br></div>"}},
         "/book/7/",
         "n\n",
         "山海行.txt",
         "第1章 出山\n\n正文1\n第二行\n\n\n"
         "第2章\n\n正文2\n\n\n"},
        // Twelve newest chapters, newest first, above the fourteen in order: each must appear once, in order.
        {"info-list-latest.yml", latestBlockSite(14, 12), "/book/7/", "n\n", "春晓集.txt", latestBlockBook(14)},
        // Chapter 2 goes on over three pages, the last of which links to chapter 3; chapter 3's second page
        // links to itself.
        {"listmain.yml",
         {{"book/3/index.html",
           "<div class=\"book\"><div class=\"info\"><h1>登楼集</h1><div class=\"small\"><span>作者：佚名</span></div></div></div>\n"
           "<div class=\"listmain\"><dl>\n<dt>《登楼集》最新章节</dt>\n"
           "<dd><a href=\"/book/3/3.html\">第3章</a></dd><dd><a href=\"/book/3/2.html\">第2章</a></dd>\n"
           "<dt>《登楼集》正文卷</dt>\n"
           "<dd><a href=\"/book/3/1.html\">第1章</a></dd><dd><a href=\"/book/3/2.html\">第2章</a></dd>"
           "<dd><a href=\"/book/3/3.html\">第3章</a></dd>\n</dl></div>"},
          {"book/3/1.html",
           "<div class=\"content\"><h1>第1章</h1><div id=\"chaptercontent\">&emsp;&emsp;白日依山尽，黄河入海流。<br><br>"
           "&emsp;&emsp;请收藏本站：https://www.example.invalid</div>"
           "<div class=\"Readpage\"><a id=\"pb_prev\" href=\"/book/3/\">上一章</a><a id=\"pb_mulu\" href=\"/book/3/\">目录</a>"
           "<a id=\"pb_next\" href=\"/book/3/2.html\">下一章</a></div></div>"},
          {"book/3/2.html",
           "<div class=\"content\"><h1>第2章</h1><div id=\"chaptercontent\">&emsp;&emsp;欲穷千里目，<br><br>"
           "&emsp;&emsp;本章未完，请点击下一页继续阅读</div>"
           "<div class=\"Readpage\"><a id=\"pb_next\" href=\"2_2.html\">下一页</a></div></div>"},
          {"book/3/2_2.html",
           "<div class=\"content\"><h1>第2章（2/3）</h1><div id=\"chaptercontent\">&emsp;&emsp;更上一层楼。<br><br>"
           "本章未完，请点击下一页继续阅读</div>"
           "<div class=\"Readpage\"><a id=\"pb_next\" href=\"/book/3/2_3.html\">下一页</a></div></div>"},
          {"book/3/2_3.html",
           "<div class=\"content\"><h1>第2章（3/3）</h1><div id=\"chaptercontent\">&emsp;&emsp;登鹳雀楼。</div>"
           "<div class=\"Readpage\"><a id=\"pb_next\" href=\"/book/3/3.html\">下一章</a></div></div>"},
          {"book/3/3.html",
           "<div class=\"content\"><h1>第3章</h1><div id=\"chaptercontent\">&emsp;&emsp;床前明月光，</div>"
           "<div class=\"Readpage\"><a id=\"pb_next\" href=\"3_2.html\">下一页</a></div></div>"},
          {"book/3/3_2.html",
           "<div class=\"content\"><h1>第3章（2/2）</h1><div id=\"chaptercontent\">&emsp;&emsp;疑是地上霜。</div>"
           "<div class=\"Readpage\"><a id=\"pb_next\" href=\"3_2.html\">下一页</a></div></div>"}},
         "/book/3/",
         "n\n",
         "登楼集.txt",
         "第1章\n\n" + indent + "白日依山尽，黄河入海流。\n\n" +
             "第2章\n\n" + indent + "欲穷千里目，\n" + indent + "更上一层楼。\n" + indent + "登鹳雀楼。\n\n" +
             "第3章\n\n" + indent + "床前明月光，\n" + indent + "疑是地上霜。\n\n"},
        // The newest chapter first, volume headings between; a GBK site.
        {"newest-first.yml",
         {{"book/5/index.html",
           "<dl class=\"jieshao\"><dt><img src=\"/cover/5.jpg\" alt=\"江雪集\"></dt><dd class=\"jieshao_content\">"
           "<h1><a href=\"/book/5/\">江雪集</a></h1><h2>作者：<a href=\"/author/1/\">佚名</a></h2></dd></dl>\n"
           "<ul id=\"chapterList\">\n<li class=\"volume\">第二卷</li>\n"
           "<li><a href=\"/book/5/4.html\">第4章</a></li>\n<li><a href=\"/book/5/3.html\">第3章</a></li>\n"
           "<li class=\"volume\">第一卷</li>\n"
           "<li><a href=\"/book/5/2.html\">第2章</a></li>\n<li><a href=\"/book/5/1.html\">第1章</a></li>\n</ul>"},
          {"book/5/1.html", "<h1>第1章</h1><div id=\"contentbox\"><p>千山鸟飞绝，</p><p>万径人踪灭。</p><p>（本章完）</p></div>"},
          {"book/5/2.html", "<h1>第2章</h1><div id=\"contentbox\"><p>孤舟蓑笠翁，</p><p>独钓寒江雪。</p></div>"},
          {"book/5/3.html", "<h1>第3章</h1><div id=\"contentbox\"><p>第3章</p><p>  远上寒山石径斜，</p></div>"},
          {"book/5/4.html", "<h1>第4章</h1><div id=\"contentbox\">\r\n<p>白云生处有人家。</p>\r\n<p>手机阅读：m.example.invalid</p></div>"}},
         "/book/5/",
         "n\n",
         "江雪集.txt",
         "第1章\n\n" + indent + "千山鸟飞绝，\n" + indent + "万径人踪灭。\n\n" +
             "第2章\n\n" + indent + "孤舟蓑笠翁，\n" + indent + "独钓寒江雪。\n\n" +
             "第3章\n\n" + indent + "远上寒山石径斜，\n\n" +
             "第4章\n\n" + indent + "白云生处有人家。\n\n",
         "gbk"},
        // A table of links relative to the catalogue's path; ads and a script inside the body.
        {"jieqi-table.yml",
         {{"files/article/html/9/9/index.html",
           "<div id=\"title\">枫桥集</div><div id=\"info\">作者：张继</div>\n"
           "<table class=\"css\" cellspacing=\"1\" cellpadding=\"0\">\n"
           "<tr><td class=\"vcss\" colspan=\"4\">正文</td></tr>\n"
           "<tr><td class=\"ccss\"><a href=\"1.html\">第1章</a></td><td class=\"ccss\"><a href=\"2.html\">第2章</a></td>"
           "<td class=\"ccss\">&nbsp;</td><td class=\"ccss\">&nbsp;</td></tr>\n</table>"},
          {"files/article/html/9/9/1.html",
           "<div id=\"title\">第1章</div><div id=\"content\">&nbsp;&nbsp;&nbsp;&nbsp;月落乌啼霜满天，<br />\n<br />\n"
           "&nbsp;&nbsp;&nbsp;&nbsp;江枫渔火对愁眠。<script>show_ad(\"x\");</script><div class=\"adsbygoogle\">广告</div>"
           "<center><a href=\"/\">返回书页</a></center></div>"},
          {"files/article/html/9/9/2.html",
           "<div id=\"title\">第2章</div><div id=\"content\">&nbsp;&nbsp;&nbsp;&nbsp;姑苏城外寒山寺，<br />\n<br />\n"
           "&nbsp;&nbsp;&nbsp;&nbsp;夜半钟声到客船。<br />\n<br />\n—— 本书首发 www.example.invalid</div>"}},
         "/files/article/html/9/9/",
         "y\n",
         "枫桥集.txt",
         "第1章\n\n" + indent + "月落乌啼霜满天，\n" + indent + "江枫渔火对愁眠。\n\n" +
             "第2章\n\n" + indent + "姑苏城外寒山寺，\n" + indent + "夜半钟声到客船。\n\n"},
        {"paged-catalogue.yml", pagedSite(), "/book/1/index.html", "n\n", "登楼集.txt", pagedBook()},
        // The body written by a script as base64 UTF-8; a page counter in the second chapter's title.
        {"base64-writeln.yml",
         {{"b/12/index.html",
           "<div id=\"bookinfo\"><h1>唐诗二首</h1><p>作者：佚名</p></div>\n"
           "<div class=\"chapterlist\"><ul><li><a href=\"/b/12/1.html\">第1章</a></li>"
           "<li><a href=\"/b/12/2.html\">第2章</a></li></ul></div>"},
          {"b/12/1.html",
           "<h1 class=\"chapter-title\">第1章 登鹳雀楼</h1><div id=\"chaptercontent\"><script>document.writeln("
           "decodeText(\"55m95pel5L6d5bGx5bC977yM6buE5rKz5YWl5rW35rWB44CCPGJyPuassuept+WNg+mHjOebru+8jOabtOS4iuS4gOWxgualvOOAgg==\"));"
           "</script></div>"},
          {"b/12/2.html",
           "<h1 class=\"chapter-title\">第2章 春晓（1/1）</h1><div id=\"chaptercontent\"><script>document.writeln("
           "decodeText('5pil55yg5LiN6KeJ5pmT77yM5aSE5aSE6Ze75ZW86bif44CCPGJyPuWknOadpemjjumbqOWjsO+8jOiKseiQveefpeWkmuWwkeOAgg=='));"
           "</script></div>"}},
         "/b/12/",
         "n\n",
         "唐诗二首.txt",
         "第1章 登鹳雀楼\n\n" + indent + "白日依山尽，黄河入海流。\n" + indent + "欲穷千里目，更上一层楼。\n\n" +
             "第2章 春晓\n\n" + indent + "春眠不觉晓，处处闻啼鸟。\n" + indent + "夜来风雨声，花落知多少。\n\n"},
        // Paragraphs in shuffled <dd data-id> that the page's script sorts.
        {"shuffled-paragraphs.yml",
         {{"read/8.html",
           "<div class=\"book-info\"><h1>静夜思</h1></div>\n<dl class=\"catalog\"><dd><a href=\"/read/8/1.html\">第1章</a></dd></dl>"},
          {"read/8/1.html",
           "<div class=\"chapter-head\"><h2>第1章</h2></div><div id=\"article\"><dl>"
           "<dd data-id=\"10\">低头思故乡。</dd><dd data-id=\"2\">疑是地上霜。</dd>"
           "<dd data-id=\"1\">床前明月光，</dd><dd data-id=\"3\">举头望明月，</dd></dl>"
           "<script>sortParagraphs();</script></div>"}},
         "/read/8.html",
         "n\n",
         "静夜思.txt",
         "第1章\n\n" + indent + "床前明月光，\n" + indent + "疑是地上霜。\n" + indent + "举头望明月，\n" + indent + "低头思故乡。\n\n"},
        // The title only in a <meta> of the head; paragraphs.
        {"meta-title.yml",
         {{"novel/42.html",
           "<div class=\"title\"><h1>标题会变</h1></div>\n"
           "<div class=\"catalog\"><ul><li><a href=\"/novel/42/1.html\">第1章</a></li>"
           "<li><a href=\"/novel/42/2.html\">第2章</a></li></ul></div>"},
          {"novel/42/1.html",
           "<div class=\"chapter\"><h1>第1章</h1><div class=\"txt\"><p>第1章</p><p>慈母手中线，游子身上衣。</p>\n"
           "<p>请记住本书首发域名：example.invalid</p></div></div>"},
          {"novel/42/2.html",
           "<div class=\"chapter\"><h1>第2章</h1><div class=\"txt\"><p>临行密密缝，<b>意恐</b>迟迟归。</p><p> </p></div></div>"}},
         "/novel/42.html",
         "n\n",
         "游子吟.txt",
         "第1章\n\n" + indent + "慈母手中线，游子身上衣。\n\n" + "第2章\n\n" + indent + "临行密密缝，意恐迟迟归。\n\n",
         "utf-8",
         "<meta property=\"og:novel:book_name\" content=\"游子吟\">"},
    };
    return all;
}

TEST(LayoutFilesTest, EachLayoutFileDownloadsItsSite) {
    for (const auto& c : cases()) {
        TempDir site;
        for (const auto& [path, body] : c.site) {
            fs::create_directories(fs::path(site.file(path)).parent_path());
            writeFile(site.file(path), page(body, c.charset, path == c.catalogue.substr(1) ? c.head : ""));
        }
        writeFile(site.file("rules.json"), c.charset == "utf-8" ? "{}" : "{\"*\": {\"charset\": \"" + c.charset + "\"}}");
        SiteServer server(site.path, site.file("rules.json"));
        MjfResult r = mjf({.config = readFile(configDir + "/" + c.config),
                           .args = {"-t", "2", "-r", "0", server.url(c.catalogue)},
                           .input = c.answer});
        EXPECT_EQ(r.status, 0) << c.config << "\n" << r.out;
        EXPECT_TRUE(r.holds(c.bookFile)) << c.config << ": no " << c.bookFile << "\n" << r.out;
        EXPECT_EQ(r.file(c.bookFile), c.book) << c.config;
        EXPECT_FALSE(r.holds("chunks")) << c.config;
    }
}

// A file added to config/ without a site here would ship untested.
TEST(LayoutFilesTest, EveryShippedFileHasACaseAndSaysWhatItFits) {
    for (const auto& entry : fs::directory_iterator(configDir)) {
        const std::string name = entry.path().filename();
        if (entry.path().extension() != ".yml") continue;
        bool covered = std::any_of(cases().begin(), cases().end(), [&](const Case& c) { return c.config == name; });
        EXPECT_TRUE(covered) << name << " has no case";
        EXPECT_TRUE(readFile(entry.path()).starts_with("# ")) << name << " does not open with a comment";
    }
}

// The default layout file must stay what the tool itself writes, comments aside.
TEST(LayoutFilesTest, DefaultLayoutFileIsTheGeneratedOne) {
    MjfResult r = mjf({.args = {"--version"}, .input = std::nullopt});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string shipped = readFile(configDir + "/info-list.yml");
    std::string settings;
    for (size_t at = 0, next; at < shipped.size(); at = next) {
        next = shipped.find('\n', at);
        next = next == std::string::npos ? shipped.size() : next + 1;
        if (shipped[at] != '#') settings += shipped.substr(at, next - at);
    }
    EXPECT_EQ(settings, r.file("mjf.yml"));
}

}  // namespace
