// The text a book gets: charsets and bytes that are not what they claim, paragraphs read from the tree
// (tidy), elements dropped, junk lines and page counters removed, a title given in mjf.yml. Each book byte
// for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string indent = "\u3000\u3000";
const std::string U_FFFD = "\xEF\xBF\xBD";

// A one-chapter site in the default layout whose chapter body is `body`; the run is expected to end with
// `status`. The book, or what the run said on standard error when it made none.
std::string oneChapterBook(const std::string& body, const std::string& config, int status = 0) {
    TempDir site;
    fs::create_directories(site.file("b"));
    writeFile(site.file("b/index.html"), "<meta charset=utf-8><div id=info><h1>书</h1></div><div id=list><dl><dd><a href=/b/1.html>1</a></dd></dl></div>");
    writeFile(site.file("b/1.html"), "<meta charset=utf-8><div class=bookname><h1>第一章 春</h1></div><div id=content>" + body + "</div>");
    SiteServer server(site.path);
    MjfResult r = mjf({.config = config, .args = {"-r", "0", server.url("/b/")}});
    EXPECT_EQ(r.status, status) << r.out << r.err;
    return status == 0 ? r.file("书.txt") : r.err;
}

TEST(TextTest, TidyTextFromParagraphs) {
    const std::string body =
        "\r\n<p>第一章 春</p>\r\n<p>&nbsp;&nbsp;春眠不觉晓，\r\n处处闻啼鸟。</p>\r\n<p>\u3000\u3000夜来风雨声，<b>花落</b>知多少。</p>"
        "<p> </p><div>一秒记住【某某书屋】，精彩小说无弹窗免费阅读！</div><script>ad()</script>";
    const std::string config = defaultLayout + "  text: tidy\n  remove: '^一秒记住【[^】]*】.*$'\n";
    EXPECT_EQ(oneChapterBook(body, config),
              "第一章 春\n\n" + indent + "春眠不觉晓， 处处闻啼鸟。\n" + indent + "夜来风雨声，花落知多少。\n\n");
    // Without the key the same body cleans to nothing: a book of titles alone is no book.
    EXPECT_TRUE(has(oneChapterBook(body, defaultLayout, 2), "所有章节都没有正文，没有生成书籍，请检查 chapter.content"));
}

TEST(TextTest, DropInBothModes) {
    const std::string body = "床前明月光，<br>疑是地上霜。<div class=ad>广告一<br>广告二</div><br>"
                             "<center><a href=/b/>返回目录</a></center><script>ad()</script>";
    const std::string drop = "  drop: div.ad, script, center\n";
    EXPECT_EQ(oneChapterBook(body, defaultLayout + drop), "第一章 春\n\n床前明月光，\n疑是地上霜。\n\n\n");
    EXPECT_EQ(oneChapterBook(body, defaultLayout + drop + "  text: tidy\n"),
              "第一章 春\n\n" + indent + "床前明月光，\n" + indent + "疑是地上霜。\n\n");
    // Without it the ad's lines, split by its <br>, reach the book.
    EXPECT_EQ(oneChapterBook(body, defaultLayout), "第一章 春\n\n床前明月光，\n疑是地上霜。广告一\n广告二\n\n\n");
}

// A catalogue that is a bare list with no title on it, named by book.title; page counters out of titles.
TEST(TextTest, LiteralTitleAndTitleCounters) {
    TempDir site;
    writePages(site.path,
               {{"f/list.html", "<ul><li><a href=\"/f/1.html\">1</a></li><li><a href=\"/f/2.html\">2</a></li></ul>"},
                {"f/1.html", "<h1>第一章 空山(1/2)</h1><div id=\"c\">空山新雨后，<br></div>"},
                {"f/2.html", "<h1> (2/2) 第二章 明月 </h1><div id=\"c\">明月松间照，<br></div>"}},
               utf8Page);
    SiteServer server(site.path);
    MjfResult r = mjf({.config = "book:\n  title: 山居秋暝\n  name: h1\n  contentlist: li a\nchapter:\n  chaptername: h1\n"
                                 "  content: '#c'\n  titleremove: '\\(\\d+/\\d+\\)'\n",
                       .args = {"-r", "0", server.url("/f/list.html")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.file("山居秋暝.txt"), "第一章 空山\n\n空山新雨后，\n\n\n第二章 明月\n\n明月松间照，\n\n\n");
}

TEST(TextTest, CharsetPerPage) {
    struct Case {
        const char* label;
        std::string charset;      // the site's pages are sent in it
        std::string meta;         // what the pages declare
        std::string contentType;  // the header sent with them
        std::string setting;      // site.charset; empty: not set, the catalogue decides
        std::string said;         // on standard error
        bool readRight = true;
    };
    const Case cases[] = {
        {"Big5", "big5", "<meta charset=big5>", "text/html", "big5"},
        {"GB18030 with four-byte characters", "gb18030", "<meta charset=gb18030>", "text/html", "gb18030"},
        {"META CHARSET in capitals", "utf-8", "<META CHARSET=\"UTF-8\">", "text/html", "auto"},
        {"charset only in the header", "gbk", "", "text/html; charset=GBK", "auto"},
        {"Big5 found by auto", "big5", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">",
         "text/html", "auto"},
        // A list page made for a script, no <meta>: the catalogue rule would take it for GBK.
        {"UTF-8 only in the header, no setting", "utf-8", "", "text/html; charset=utf-8", "",
         "目录页的 Content-Type 声明为 UTF-8，其内容也是有效的 UTF-8：整个网站按 UTF-8 读取\n"},
        {"UTF-8 declared nowhere, no setting", "utf-8", "", "text/html", "",
         "目录页没有声明字符集，内容像是 UTF-8，将按 GBK 解码；如果书中的文字是乱码，请在 mjf.yml 中设置 site.charset: auto\n", false},
    };
    // Traditional characters (Big5 has them), and U+20000 (GB18030 95 32 82 36) for its case only.
    for (const Case& c : cases) {
        const std::string text = c.charset == "gb18030" ? "\U00020000春眠不覺曉" : "春眠不覺曉，處處聞啼鳥";
        TempDir site;
        fs::create_directories(site.file("book/1"));
        writeFile(site.file("book/1/index.html"),
                  c.meta + "<div id=info><h1>書</h1></div><div id=list><dd><a href=/book/1/1.html>1</a></dd></div>");
        writeFile(site.file("book/1/1.html"),
                  c.meta + "<div class=bookname><h1>第一章</h1></div><div id=content>" + text + "<br></div>");
        writeFile(site.file("rules.json"), "{\"*\": {\"charset\": \"" + c.charset + "\", \"content_type\": \"" + c.contentType + "\"}}");
        SiteServer server(site.path, site.file("rules.json"));
        const std::string setting = c.setting.empty() ? "" : "site:\n  charset: " + c.setting + "\n";
        MjfResult r = mjf({.config = defaultLayout + setting, .args = {server.url("/book/1/index.html")}});
        ASSERT_EQ(r.status, 0) << c.label << "\n" << r.out;
        const std::string book = "第一章\n\n" + text + "\n\n\n";
        if (c.readRight) {
            EXPECT_EQ(r.file("書.txt"), book) << c.label;
        } else {
            EXPECT_FALSE(r.holds("書.txt")) << c.label << ": garbled, under another name";
        }
        EXPECT_EQ(r.err, c.said) << c.label;
    }
}

// Control characters of a page (a terminal's title sequence, a bell, U+0001) never reach the text book:
// `cat` of the book must not drive the terminal. Line feeds and tabs stay.
TEST(TextTest, ControlCharactersNeverReachTheBook) {
    const std::string book = oneChapterBook("春眠&#x1b;]0;owned&#x07;不觉晓，\x1b[2J<br>处处\t闻啼鸟。\x01", defaultLayout);
    EXPECT_EQ(book, "第一章 春\n\n春眠]0;owned不觉晓，[2J\n处处\t闻啼鸟。\n\n");
}

TEST(TextTest, BytesThatAreNotWhatTheyClaim) {
    TempDir site;
    writeSite(site.path, "Bytes", numberedPages(2));
    // A GBK site whose chapter holds bytes no GBK text has: each becomes U+FFFD.
    fs::create_directory(site.file("gbk"));
    writeFile(site.file("gbk/index.html"),
              "<div id=info><h1>GBK</h1></div><div id=list><dd><a href=/gbk/1.html>1</a></dd></div>");
    writeFile(site.file("gbk/1.html"), "<div class=bookname><h1>\xd6\xd0</h1></div><div id=content>a\xff\xa1\x40z</div>");
    MjfResult r;
    {
        SiteServer server(site.path);
        r = mjf({.args = {server.url("/gbk/index.html")}});
    }
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("GBK.txt"), "中\n\na" + U_FFFD + U_FFFD + "z\n\n");

    // A UTF-8 catalogue with GBK chapters: the chapter bytes are taken as UTF-8 and do not decode.
    writeFile(site.file("book/1/2.html"), "<div class=bookname><h1>\xd6\xd0</h1></div><div id=content>\xd6\xd0</div>");
    SiteServer server(site.path);
    r = mjf({.args = {server.url("/book/1/index.html")}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.file("Bytes.txt").ends_with(U_FFFD + U_FFFD + "\n\n" + U_FFFD + U_FFFD + "\n\n")) << r.file("Bytes.txt");
}

}  // namespace
