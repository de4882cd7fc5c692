// The EPUB edition: checked by epubcheck, chapter by chapter against the text book, with the book's facts
// and cover from the catalogue. A disk too full for it is in faults_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

std::string unzip(const std::string& epub, const std::string& member) {
    return run({.argv = {"/usr/bin/unzip", "-p", epub, member}}).out;
}

RunResult epubcheck(const std::string& epub) {
    return run({.argv = {"/usr/bin/java", "-jar", "/usr/bin/epubcheck", epub}});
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
std::string chunkChapters(const MjfResult& run, int count) {
    std::string out;
    for (int n = 1; n <= count; ++n) {
        std::string chunk = run.file("chunks/" + std::to_string(n) + ".txt");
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

TEST(EpubTest, EpubOfTheSampleBook) {
    SiteServer server(std::string(MJF_SOURCE_DIR) + "/sample/site-utf8");
    TempDir work;
    MjfResult r = mjf(work, {.config = defaultLayout + "output:\n  epub: true\n",
                             .args = {"--dry", "-t", "4", server.url("/book/1/")},
                             .input = "y\n"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(r.holds("道德经.txt"));
    ASSERT_TRUE(r.holds("道德经.epub")) << r.out;

    RunResult check = epubcheck(work.file("道德经.epub"));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_TRUE(has(check.out, "No errors or warnings detected")) << check.out << check.err;

    int chapters = 0;
    while (r.holds("chunks/" + std::to_string(chapters + 1) + ".txt")) ++chapters;
    ASSERT_EQ(chapters, 24);
    EXPECT_EQ(epubChapters(work.file("道德经.epub")), chunkChapters(r, chapters));
    for (const std::string& name : r.names())
        EXPECT_TRUE(name == "mjf.yml" || name == ".mjf.lock" || name == "chunks/" || name == "道德经.txt" ||
                    name == "道德经.epub")
            << name;
}

// A 1x1 PNG, whole: epubcheck reads the picture.
const std::string png(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x08\x06\x00\x00\x00\x1F\x15\xC4\x89\x00\x00\x00\x0D\x49\x44\x41\x54\x78\x9C\x63\xF8\xCF\xC0\xF0"
    "\x1F\x00\x05\x00\x01\xFF\x89\x99\x3D\x1D\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
    70);

// Author, intro and cover from the catalogue, from <meta> elements or from the page's own elements; the
// cover on another host. The EPUB has them, a title page and a stylesheet, and passes epubcheck.
TEST(EpubTest, BookFactsAndCover) {
    TempDir site, images, work;
    writeSite(site.path, "Facts", {{"第1章", "\u3000\u3000第一段。<br>\u3000\u3000第二段。<br>"}});
    writeFile(images.file("c.png"), png);
    writeFile(images.file("big.png"), png + std::string(11 << 20, '\0'));
    writeFile(images.file("page.png"), "<html>not an image</html>");
    writeFile(images.file("magic.png"), png.substr(0, 8));
    writeFile(images.file("empty.gif"), std::string("GIF89a\x00\x00\x00\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF\x3B", 20));
    SiteServer server(site.path), imageHost(images.path);
    const std::string head = "<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                             "<meta property=\"og:novel:author\" content=\"王维\">"
                             "<meta property=\"og:description\" content=\"山水之间的诗。\">"
                             "<meta property=\"og:image\" content=\"" + imageHost.url("/c.png") + "\"></head><body>";
    std::string catalogue = readFile(site.file("book/1/index.html"));
    catalogue.replace(0, catalogue.find("<body>") + 6, head);
    catalogue.replace(catalogue.find("</h1>"), 5, "</h1><p class=\"author\">作者：佚名</p><div class=\"intro\">一本诗集。</div>"
                                                   "<img class=\"cover\" src=\"COVER\">");
    writeFile(site.file("book/1/index.html"), catalogue);

    const std::string fromMeta = defaultLayout + "output:\n  epub: true\nbook.author: 'meta[property=\"og:novel:author\"]'\n"
                                                 "book.intro: 'meta[property=\"og:description\"]'\n"
                                                 "book.cover: 'meta[property=\"og:image\"]'\n";
    MjfResult r = mjf(work, {.config = fromMeta, .args = {server.url("/book/1/index.html")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string epub = work.file("Facts.epub");
    const std::string opf = unzip(epub, "OEBPS/content.opf");
    EXPECT_TRUE(has(opf, "<dc:creator")) << opf;
    EXPECT_TRUE(has(opf, "王维</dc:creator>")) << opf;
    EXPECT_TRUE(has(opf, "山水之间的诗。</dc:description>")) << opf;
    EXPECT_TRUE(has(opf, "properties=\"cover-image\"")) << opf;
    EXPECT_TRUE(has(opf, "<dc:language>zh-CN</dc:language>")) << opf;
    EXPECT_EQ(unzip(epub, "OEBPS/cover.png"), png);
    EXPECT_TRUE(has(unzip(epub, "OEBPS/title.xhtml"), "王维")) << unzip(epub, "OEBPS/title.xhtml");
    EXPECT_TRUE(has(unzip(epub, "OEBPS/style.css"), "text-indent: 2em"));
    const std::string chapter = unzip(epub, "OEBPS/c00001.xhtml");
    EXPECT_TRUE(has(chapter, "<p>第一段。</p>")) << chapter;
    EXPECT_FALSE(has(chapter, "\u3000")) << chapter;
    EXPECT_TRUE(has(r.file("Facts.txt"), "\u3000\u3000第二段。")) << "the text book keeps its indentation";
    RunResult check = epubcheck(epub);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_TRUE(has(check.out, "No errors or warnings detected")) << check.out << check.err;

    // From the page's own elements, the language from mjf.yml over the page's own, the author without its
    // "作者：" label; a cover that is not there, too large, no image, or an image that does not decode: a line
    // each, and the book is written all the same, without a cover, as epubcheck accepts it.
    const MjfRun fromElements{.config = defaultLayout + "output:\n  epub: true\n  language: zh-Hant\nbook.author: p.author\n"
                                                        "book.intro: .intro\nbook.cover: img.cover\n",
                              .args = {server.url("/book/1/index.html")}};
    const struct {
        std::string cover, why;
        bool check;  // by epubcheck too, for one picture that does not decode: each check takes seconds
    } bad[] = {
        {server.url("/missing.jpg"), "封面未能获取（HTTP 404 Not Found）：", false},
        {imageHost.url("/big.png"), "封面未能获取（大于 10 MiB）：", false},
        {imageHost.url("/page.png"), "封面未能获取（不是 JPEG、PNG、GIF 或 WebP 图片）：", false},
        {"data:image/png;base64,AAAA", "封面未能获取（只取 http 或 https 地址的封面）：", false},
        {imageHost.url("/magic.png"), "封面未能获取（PNG 数据有误）：", true},
        {imageHost.url("/empty.gif"), "封面未能获取（图片的宽或高为 0）：", false},
    };
    for (const auto& [cover, why, check] : bad) {
        std::string page = catalogue;
        page.replace(page.find("COVER"), 5, cover);
        writeFile(site.file("book/1/index.html"), page);
        fs::remove(epub);
        r = mjf(work, fromElements);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.err, why + cover)) << r.err;
        const std::string facts = unzip(epub, "OEBPS/content.opf");
        EXPECT_TRUE(has(facts, ">佚名</dc:creator>")) << facts;
        EXPECT_TRUE(has(facts, "一本诗集。</dc:description>")) << facts;
        EXPECT_TRUE(has(facts, "<dc:language>zh-Hant</dc:language>")) << facts;
        EXPECT_FALSE(has(facts, "cover-image")) << facts;
        if (check) {
            RunResult verdict = epubcheck(epub);
            EXPECT_EQ(verdict.status, 0) << cover << "\n" << verdict.out << verdict.err;
        }
    }
}

// A chapter title holding a blank line keeps it in the EPUB's heading.
TEST(EpubTest, TitleWithABlankLineInTheEpub) {
    TempDir site, work;
    writeSite(site.path, "Titles", {{"第一章\n\n上", "正文<br>"}});
    SiteServer server(site.path);
    MjfResult r = mjf(work, {.config = defaultLayout + "output:\n  epub: true\n", .args = {server.url("/book/1/index.html")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string chapter = unzip(work.file("Titles.epub"), "OEBPS/c00001.xhtml");
    EXPECT_TRUE(has(chapter, "上</h2>")) << chapter;
    EXPECT_FALSE(has(chapter, "<p>上</p>")) << chapter;
}

}  // namespace
