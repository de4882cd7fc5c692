// Following a serial: updating a book in place with only its new chapters, and the EPUB a reader expects,
// with the book's facts and cover from the catalogue.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>

#include "support/process.h"
#include "support/server.h"
#include "support/site.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string defaults =
    "book:\n  contentlist: '#list dd>a'\n  name: '#info>h1'\nchapter:\n  chaptername: .bookname h1\n  content: '#content'\n";

RunResult mjf(const TempDir& work, std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
              int signal = 0) {
    args.insert(args.begin(), MJF_BINARY);
    return run({.argv = args, .cwd = work.path, .input = std::move(input), .signal = signal, .signalAfterMs = 1200});
}

// Requests since `before`, by path.
std::map<std::string, int> since(const SiteServer& server, std::map<std::string, int> before) {
    std::map<std::string, int> out;
    for (const auto& [path, n] : requestLog(server))
        if (n > before[path]) out[path] = n - before[path];
    return out;
}

// 20 chapters, then 23: the update fetches the catalogue and the three new chapters, asks nothing, says
// what it reuses, and writes the whole book again; an update stopped half-way is finished by the next.
TEST(SerialBooksTest, UpdateInPlace) {
    TempDir site, work;
    writeSite(site.path, "Serial", numberedPages(20));
    writeFile(site.file("rules.json"), "{}");
    SiteServer server(site.path, site.file("rules.json"));
    const std::string url = server.url("/book/1/index.html");
    writeFile(work.file("mjf.yml"), defaults + "resume: true\n");
    RunResult r = mjf(work, {url}, "n\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "沿用 0 章，需下载 20 章\n")) << r.out;
    EXPECT_EQ(readFile(work.file("Serial.txt")), numberedBook(1, 20));

    writeSite(site.path, "Serial", numberedPages(23));
    std::map<std::string, int> before = requestLog(server);
    r = mjf(work, {url});  // no standard input: the question must not come
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "扩展模式")) << r.out;
    EXPECT_TRUE(has(r.out, "沿用 20 章，需下载 3 章\n")) << r.out;
    EXPECT_EQ(since(server, before), (std::map<std::string, int>{{"/book/1/index.html", 1}, {"/book/1/21.html", 1},
                                                                  {"/book/1/22.html", 1}, {"/book/1/23.html", 1}}));
    EXPECT_EQ(readFile(work.file("Serial.txt")), numberedBook(1, 23));

    // Six more, slow ones; the update is stopped half-way, and the next one fetches only what is missing.
    writeSite(site.path, "Serial", numberedPages(29));
    std::string rules = "{";
    for (int i = 24; i <= 29; ++i) rules += (i > 24 ? "," : "") + ("\"/book/1/" + std::to_string(i) + ".html\": {\"delay_ms\": 500}");
    writeFile(site.file("rules.json"), rules + "}");
    r = mjf(work, {"-t", "1", url}, std::nullopt, SIGINT);
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(readFile(work.file("Serial.txt")), numberedBook(1, 23)) << "the last complete book stays";
    int done = 0;
    for (int i = 24; i <= 29; ++i) done += exists(work.file("chunks/Serial/" + std::to_string(i) + ".txt")) ? 1 : 0;
    before = requestLog(server);
    r = mjf(work, {"-t", "4", url});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "沿用 " + std::to_string(23 + done) + " 章，需下载 " + std::to_string(6 - done) + " 章\n")) << r.out;
    int fetched = 0;
    for (const auto& [path, n] : since(server, before)) fetched += path == "/book/1/index.html" ? 0 : n;
    EXPECT_EQ(fetched, 6 - done);
    EXPECT_EQ(readFile(work.file("Serial.txt")), numberedBook(1, 29));

    // The same book under another catalogue URL is another book's state: asked again, fetched afresh.
    before = requestLog(server);
    r = mjf(work, {server.url("/book/1/")}, "n\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "扩展模式")) << r.out;
    EXPECT_TRUE(has(r.out, "沿用 0 章，需下载 29 章\n")) << r.out;
}

// A 1x1 PNG, whole: epubcheck reads the picture.
const std::string png(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x08\x06\x00\x00\x00\x1F\x15\xC4\x89\x00\x00\x00\x0D\x49\x44\x41\x54\x78\x9C\x63\xF8\xCF\xC0\xF0"
    "\x1F\x00\x05\x00\x01\xFF\x89\x99\x3D\x1D\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
    70);

std::string unzip(const std::string& epub, const std::string& member) {
    return run({.argv = {"/usr/bin/unzip", "-p", epub, member}}).out;
}

// Author, intro and cover from the catalogue, from <meta> elements or from the page's own elements; the
// cover on another host. The EPUB has them, a title page and a stylesheet, and passes epubcheck.
TEST(SerialBooksTest, BookFactsAndCover) {
    TempDir site, images, work;
    writeSite(site.path, "Facts", {{"第1章", "\u3000\u3000第一段。<br>\u3000\u3000第二段。<br>"}});
    writeFile(images.file("c.png"), png);
    writeFile(images.file("big.png"), png + std::string(11 << 20, '\0'));
    writeFile(images.file("page.png"), "<html>not an image</html>");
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

    const std::string fromMeta = defaults + "output:\n  epub: true\nbook.author: 'meta[property=\"og:novel:author\"]'\n"
                                            "book.intro: 'meta[property=\"og:description\"]'\n"
                                            "book.cover: 'meta[property=\"og:image\"]'\n";
    writeFile(work.file("mjf.yml"), fromMeta);
    RunResult r = mjf(work, {server.url("/book/1/index.html")}, "n\n");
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
    EXPECT_TRUE(has(readFile(work.file("Facts.txt")), "\u3000\u3000第二段。")) << "the text book keeps its indentation";
    RunResult check = run({.argv = {"/usr/bin/java", "-jar", "/usr/bin/epubcheck", epub}});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_TRUE(has(check.out, "No errors or warnings detected")) << check.out << check.err;

    // From the page's own elements; a cover that is not there, too large, or no image: a line each, and
    // the book is written all the same.
    writeFile(work.file("mjf.yml"), defaults + "output:\n  epub: true\nbook.author: p.author\nbook.intro: .intro\n"
                                               "book.cover: img.cover\n");
    const std::pair<std::string, std::string> bad[] = {
        {server.url("/missing.jpg"), "封面未能获取（HTTP 404 Not Found）："},
        {imageHost.url("/big.png"), "封面未能获取（大于 10 MiB）："},
        {imageHost.url("/page.png"), "封面未能获取（不是 JPEG、PNG、GIF 或 WebP 图片）："},
        {"data:image/png;base64,AAAA", "封面未能获取（只取 http 或 https 地址的封面）："},
    };
    for (const auto& [cover, why] : bad) {
        std::string page = catalogue;
        page.replace(page.find("COVER"), 5, cover);
        writeFile(site.file("book/1/index.html"), page);
        fs::remove(epub);
        r = mjf(work, {server.url("/book/1/index.html")}, "n\n");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.err, why + cover)) << r.err;
        const std::string facts = unzip(epub, "OEBPS/content.opf");
        EXPECT_TRUE(has(facts, "佚名</dc:creator>")) << facts;
        EXPECT_TRUE(has(facts, "一本诗集。</dc:description>")) << facts;
        EXPECT_FALSE(has(facts, "cover-image")) << facts;
    }
}

}  // namespace
