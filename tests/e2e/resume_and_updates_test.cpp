// Resume and updates: a rerun fetches only the chapters it does not have, a serial's book grows in place
// with its new chapters, and the state of one book never lends its chunks to another. The request log of
// each run is checked. A run stopped by a signal, then rerun, is in run/resume_and_updates_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;

TEST(ResumeAndUpdatesTest, ResumeFetchesOnlyWhatIsMissing) {
    TempDir site, work;
    writeSite(site.path, "Resume", numberedPages(10));
    writeFile(site.file("rules.json"), R"({"/book/1/7.html": {"status": 500}, "/book/1/9.html": {"status": 500}})");
    SiteServer server(site.path, site.file("rules.json"));
    const std::string url = server.url("/book/1/index.html");

    // recheck: 0: only what is missing is fetched, not the newest chapters again.
    MjfResult r = mjf(work, {.config = defaultLayout + "resume: true\nrecheck: 0\n", .args = {"-r", "0", url}});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.out, "2 章未下载（第 7、9 章），再次运行将只下载这些章节\n")) << r.out;

    writeFile(site.file("rules.json"), "{}");
    r = mjf(work, {.site = &server, .args = {"-r", "0", "--dry", url}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("Resume.txt"), numberedBook(1, 10));
    EXPECT_EQ(r.requests, (std::map<std::string, int>{{"/book/1/index.html", 1}, {"/book/1/7.html", 1}, {"/book/1/9.html", 1}}));

    // The catalogue grew by two chapters: only those two are fetched.
    writeSite(site.path, "Resume", numberedPages(12));
    r = mjf(work, {.site = &server, .args = {"--dry", url}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("Resume.txt"), numberedBook(1, 12));
    EXPECT_EQ(r.requests, (std::map<std::string, int>{{"/book/1/index.html", 1}, {"/book/1/11.html", 1}, {"/book/1/12.html", 1}}));

    // Chapters 3 and 4 change places in the catalogue: each chunk goes with its page, and only the
    // catalogue is fetched.
    std::string catalogue = readFile(site.file("book/1/index.html"));
    catalogue = std::regex_replace(catalogue, std::regex("/book/1/3\\.html"), "/book/1/X.html");
    catalogue = std::regex_replace(catalogue, std::regex("/book/1/4\\.html"), "/book/1/3.html");
    catalogue = std::regex_replace(catalogue, std::regex("/book/1/X\\.html"), "/book/1/4.html");
    writeFile(site.file("book/1/index.html"), catalogue);
    r = mjf(work, {.site = &server, .args = {url}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.requests, (std::map<std::string, int>{{"/book/1/index.html", 1}}));
    EXPECT_TRUE(has(r.out, "沿用 12 章，需下载 0 章\n")) << r.out;
    std::string book = numberedBook(1, 12);
    std::string three = numberedBook(3, 3), four = numberedBook(4, 4);
    book.replace(book.find(three), three.size() + four.size(), four + three);
    EXPECT_EQ(r.file("Resume.txt"), book);
    // With resume the book keeps its chunks and state, in a folder of its own, for the next update; the
    // answer to the question is kept there too.
    EXPECT_TRUE(r.holds("chunks/Resume/state.tsv"));
    EXPECT_TRUE(r.holds("chunks/Resume/12.txt"));
    EXPECT_FALSE(has(r.out, "使用扩展模式")) << r.out;
}

// 20 chapters, then 23: the update fetches the catalogue and the three new chapters, asks nothing, says
// what it reuses, and writes the whole book again; an update stopped half-way is finished by the next.
TEST(ResumeAndUpdatesTest, UpdateInPlace) {
    TempDir site, work;
    writeSite(site.path, "Serial", numberedPages(20));
    writeFile(site.file("rules.json"), "{}");
    SiteServer server(site.path, site.file("rules.json"));
    const std::string url = server.url("/book/1/index.html");
    MjfResult r = mjf(work, {.config = defaultLayout + "resume: true\nrecheck: 0\n", .args = {url}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "沿用 0 章，需下载 20 章\n")) << r.out;
    EXPECT_EQ(r.file("Serial.txt"), numberedBook(1, 20));

    writeSite(site.path, "Serial", numberedPages(23));
    r = mjf(work, {.site = &server, .args = {url}, .input = std::nullopt});  // no standard input: the question must not come
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "扩展模式")) << r.out;
    EXPECT_TRUE(has(r.out, "沿用 20 章，需下载 3 章\n")) << r.out;
    EXPECT_EQ(r.requests, (std::map<std::string, int>{{"/book/1/index.html", 1}, {"/book/1/21.html", 1},
                                                       {"/book/1/22.html", 1}, {"/book/1/23.html", 1}}));
    EXPECT_EQ(r.file("Serial.txt"), numberedBook(1, 23));

    // Six more, slow ones; the update is stopped half-way, and the next one fetches only what is missing.
    writeSite(site.path, "Serial", numberedPages(29));
    writeFile(site.file("rules.json"), slowChapters(24, 29, 500));
    r = mjf(work, {.args = {"-t", "1", url}, .input = std::nullopt, .signal = SIGINT, .signalAfterMs = 1200});
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(r.file("Serial.txt"), numberedBook(1, 23)) << "the last complete book stays";
    int done = 0;
    for (int i = 24; i <= 29; ++i) done += r.holds("chunks/Serial/" + std::to_string(i) + ".txt") ? 1 : 0;
    r = mjf(work, {.site = &server, .args = {"-t", "4", url}, .input = std::nullopt});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "沿用 " + std::to_string(23 + done) + " 章，需下载 " + std::to_string(6 - done) + " 章\n")) << r.out;
    EXPECT_EQ(r.requestCount() - r.requestsTo("/book/1/index.html"), 6 - done);
    EXPECT_EQ(r.file("Serial.txt"), numberedBook(1, 29));

    // The same book under another catalogue URL is another book's state: asked again, fetched afresh.
    r = mjf(work, {.args = {server.url("/book/1/")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "扩展模式")) << r.out;
    EXPECT_TRUE(has(r.out, "沿用 0 章，需下载 29 章\n")) << r.out;
}

// A with resume and --dry, then B without resume, then A again: A's book holds A's text.
TEST(ResumeAndUpdatesTest, StateNeverTakesAnotherBooksChunks) {
    TempDir siteA, siteB, work;
    writeSite(siteA.path, "BookA", numberedPages(5));
    std::vector<Page> other;
    for (int i = 1; i <= 5; ++i) other.push_back({"第" + std::to_string(i) + "章", "乙" + std::to_string(i) + "<br>"});
    writeSite(siteB.path, "BookB", other);
    SiteServer a(siteA.path), b(siteB.path);
    ASSERT_EQ(mjf(work, {.config = defaultLayout + "resume: true\n", .args = {"--dry", a.url("/book/1/index.html")}}).status, 0);
    ASSERT_EQ(mjf(work, {.config = defaultLayout, .args = {b.url("/book/1/index.html")}}).status, 0);
    MjfResult r = mjf(work, {.config = defaultLayout + "resume: true\n", .args = {a.url("/book/1/index.html")}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("BookA.txt"), numberedBook(1, 5));
    // Another catalogue under the same title neither uses A's state nor replaces A's book: the question
    // comes back, and B's book and folder take a name of their own. The folder's state says whose it is
    // whether or not the file system keeps the book file's mark.
    writeSite(siteB.path, "BookA", other);
    r = mjf(work, {.args = {b.url("/book/1/index.html")}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "沿用 0 章，需下载 5 章")) << r.out;
    EXPECT_TRUE(has(r.out, "使用扩展模式")) << r.out;
    EXPECT_TRUE(has(r.err, "书名 BookA.txt 已是另一个目录页的书所用，这本书的文件改名为 BookA (2).txt\n")) << r.err;
    EXPECT_TRUE(has(r.file("BookA (2).txt"), "乙1")) << "B's own text";
    EXPECT_EQ(r.file("BookA.txt"), numberedBook(1, 5)) << "A's book stays";
    EXPECT_TRUE(r.holds("chunks/BookA (2)/state.tsv"));
    EXPECT_TRUE(r.holds("chunks/BookA/state.tsv"));
}

}  // namespace
