// The reading keys end to end: paragraphs read from the tree, elements dropped, junk lines removed,
// and the EPUB edition checked by epubcheck against the text book.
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

const std::string indent = "\u3000\u3000";
const std::string defaults = "book:\n  contentlist: '#list dd>a'\n  name: '#info>h1'\nchapter:\n  chaptername: .bookname h1\n  content: '#content'\n";

// A one-chapter site in the default layout whose chapter body is `body`; the run is expected to end with
// `status`.
std::string oneChapterBook(const std::string& body, const std::string& config, int status = 0) {
    TempDir site, work;
    fs::create_directories(site.file("b"));
    writeFile(site.file("b/index.html"), "<meta charset=utf-8><div id=info><h1>书</h1></div><div id=list><dl><dd><a href=/b/1.html>1</a></dd></dl></div>");
    writeFile(site.file("b/1.html"), "<meta charset=utf-8><div class=bookname><h1>第一章 春</h1></div><div id=content>" + body + "</div>");
    SiteServer server(site.path);
    writeFile(work.file("mjf.yml"), config);
    RunResult r = run({.argv = {MJF_BINARY, "-r", "0", server.url("/b/")}, .cwd = work.path, .input = "n\n"});
    EXPECT_EQ(r.status, status) << r.out << r.err;
    return status == 0 ? readFile(work.file("书.txt")) : r.err;
}

TEST(ReadableBooksTest, TidyTextFromParagraphs) {
    const std::string body =
        "\r\n<p>第一章 春</p>\r\n<p>&nbsp;&nbsp;春眠不觉晓，\r\n处处闻啼鸟。</p>\r\n<p>\u3000\u3000夜来风雨声，<b>花落</b>知多少。</p>"
        "<p> </p><div>一秒记住【某某书屋】，精彩小说无弹窗免费阅读！</div><script>ad()</script>";
    const std::string config = defaults + "  text: tidy\n  remove: '^一秒记住【[^】]*】.*$'\n";
    EXPECT_EQ(oneChapterBook(body, config),
              "第一章 春\n\n" + indent + "春眠不觉晓， 处处闻啼鸟。\n" + indent + "夜来风雨声，花落知多少。\n\n");
    // Without the key the same body cleans to nothing: a book of titles alone is no book.
    EXPECT_TRUE(has(oneChapterBook(body, defaults, 2), "所有章节都没有正文，没有生成书籍，请检查 chapter.content"));
}

TEST(ReadableBooksTest, DropInBothModes) {
    const std::string body = "床前明月光，<br>疑是地上霜。<div class=ad>广告一<br>广告二</div><br>"
                             "<center><a href=/b/>返回目录</a></center><script>ad()</script>";
    const std::string drop = "  drop: div.ad, script, center\n";
    EXPECT_EQ(oneChapterBook(body, defaults + drop), "第一章 春\n\n床前明月光，\n疑是地上霜。\n\n\n");
    EXPECT_EQ(oneChapterBook(body, defaults + drop + "  text: tidy\n"),
              "第一章 春\n\n" + indent + "床前明月光，\n" + indent + "疑是地上霜。\n\n");
    // Without it the ad's lines, split by its <br>, reach the book.
    EXPECT_EQ(oneChapterBook(body, defaults), "第一章 春\n\n床前明月光，\n疑是地上霜。广告一\n广告二\n\n\n");
}

// Chapter titles and lines as the EPUB holds them: "title\n" + one line per <p> + "---\n", chapter by chapter.
std::string epubChapters(const std::string& epub) {
    const std::string script =
        "import html, re, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.infolist()[0].filename == 'mimetype' and z.infolist()[0].compress_type == zipfile.ZIP_STORED\n"
        "for n in sorted(n for n in z.namelist() if re.match(r'OEBPS/c\\d+\\.xhtml$', n)):\n"
        "    x = z.read(n).decode()\n"
        "    t = html.unescape(re.search(r'<h2[^>]*>(.*?)</h2>', x, re.S).group(1))\n"
        "    ps = [html.unescape(p) for p in re.findall(r'<p[^>]*>(.*?)</p>', x, re.S)]\n"
        "    sys.stdout.write(t + '\\n' + ''.join(p + '\\n' for p in ps) + '---\\n')\n";
    RunResult r = run({.argv = {"/usr/bin/python3", "-c", script, epub}});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The same from the chunk files: the title, then each line of the body that is not blank.
std::string chunkChapters(const std::string& dir, int count) {
    std::string out;
    for (int n = 1; n <= count; ++n) {
        std::string chunk = readFile(dir + "/" + std::to_string(n) + ".txt");
        size_t split = chunk.find("\n\n");
        out += chunk.substr(0, split) + "\n";
        std::string body = chunk.substr(split + 2);
        for (size_t at = 0; at <= body.size();) {
            size_t nl = body.find('\n', at);
            std::string line = body.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            // The EPUB's paragraphs are the lines without their indentation, which its stylesheet gives.
            static const std::regex indentation("^(?: |\u00a0|\u3000)+");
            line = std::regex_replace(line, indentation, "");
            if (!line.empty()) out += line + "\n";
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        out += "---\n";
    }
    return out;
}

TEST(ReadableBooksTest, EpubOfTheSampleBook) {
    SiteServer server(std::string(MJF_SOURCE_DIR) + "/sample/site-utf8");
    TempDir work;
    writeFile(work.file("mjf.yml"), defaults + "output:\n  epub: true\n");
    RunResult r = run({.argv = {MJF_BINARY, "--dry", "-t", "4", server.url("/book/1/")}, .cwd = work.path, .input = "y\n"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(exists(work.file("道德经.txt")));
    ASSERT_TRUE(exists(work.file("道德经.epub"))) << r.out;

    RunResult check = run({.argv = {"/usr/bin/java", "-jar", "/usr/bin/epubcheck", work.file("道德经.epub")}});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_TRUE(has(check.out, "No errors or warnings detected")) << check.out << check.err;

    int chapters = 0;
    while (exists(work.file("chunks/" + std::to_string(chapters + 1) + ".txt"))) ++chapters;
    ASSERT_EQ(chapters, 24);
    EXPECT_EQ(epubChapters(work.file("道德经.epub")), chunkChapters(work.file("chunks"), chapters));
    for (const auto& entry : fs::directory_iterator(work.path)) {
        const std::string name = entry.path().filename();
        EXPECT_TRUE(name == "mjf.yml" || name == ".mjf.lock" || name == "chunks" || name == "道德经.txt" ||
                    name == "道德经.epub")
            << name;
    }
}

}  // namespace
