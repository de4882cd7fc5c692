// Resume and updates: a rerun fetches only the chapters it does not have, a serial's book grows in place
// with its new chapters, and the state of one book never lends its chunks to another. The request log of
// each run is checked. A run stopped by a signal, then rerun, is in run/resume_and_updates_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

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

// The modification time of a file, to the nanosecond.
int64_t modified(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// An update fetches again what may have changed since it was had: a chapter whose next page was not up
// yet, a placeholder far shorter than the book's chapters, and the newest three; a text that came back
// the same leaves its chunk alone. A chapter put in at the start costs one request; a chapter that fails
// when fetched again keeps the text it had.
TEST(ResumeAndUpdatesTest, UpdateFetchesAgainWhatMayHaveChanged) {
    TempDir site, work;
    const std::string text = [] {
        std::string t;
        for (int i = 0; i < 20; ++i) t += "春眠不觉晓。";
        return t;
    }();
    const std::string placeholder = "本章正在更新中，请稍后刷新";
    auto chapter = [](int n, const std::string& body, const std::string& extra = "") {
        return chapterOf("第" + std::to_string(n) + "章", "<div id=\"content\">" + body + "</div>", extra);
    };
    std::vector<std::string> hrefs;
    for (int n = 1; n <= 6; ++n) hrefs.push_back("/b/" + std::to_string(n) + ".html");
    std::map<std::string, std::string> pages{{"b/index.html", catalogueOf(hrefs)}};
    for (int n = 1; n <= 6; ++n) pages["b/" + std::to_string(n) + ".html"] = chapter(n, text + std::to_string(n));
    pages["b/2.html"] = chapter(2, text + "2", "<a id=\"next\" href=\"2_2.html\">下一页</a>");
    pages["b/3.html"] = chapter(3, placeholder);
    writePages(site.path, pages, utf8Page);
    writeFile(site.file("rules.json"), "{}");
    SiteServer server(site.path, site.file("rules.json"));
    const std::string config = defaultLayout + "  next: '#next'\nresume: true\n";
    const std::vector<std::string> args = {"-r", "0", server.url("/b/")};
    auto book = [&](const std::vector<std::string>& bodies) {
        std::string out;
        for (size_t i = 0; i < bodies.size(); ++i) out += "第" + std::to_string(i + 1) + "章\n\n" + bodies[i] + "\n\n";
        return out;
    };

    MjfResult r = mjf(work, {.config = config, .args = args});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.file("书.txt"), book({text + "1", text + "2", placeholder, text + "4", text + "5", text + "6"}));

    // The next page is up, the placeholder is the chapter now, the newest chapter was corrected.
    writePages(site.path, {{"b/2_2.html", "<div id=\"content\">续</div>"}, {"b/3.html", chapter(3, text + "3")},
                           {"b/6.html", chapter(6, text + "六")}},
               utf8Page);
    const int64_t fourBefore = modified(work.file("chunks/书/4.txt"));
    r = mjf(work, {.site = &server, .args = args});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "沿用 1 章，需下载 5 章\n")) << r.out;
    EXPECT_EQ(r.requests, (std::map<std::string, int>{{"/b/", 1}, {"/b/2.html", 1}, {"/b/2_2.html", 1}, {"/b/3.html", 1},
                                                       {"/b/4.html", 1}, {"/b/5.html", 1}, {"/b/6.html", 1}}));
    const std::vector<std::string> now = {text + "1", text + "2\n续", text + "3", text + "4", text + "5", text + "六"};
    EXPECT_EQ(r.file("书.txt"), book(now));
    EXPECT_EQ(modified(work.file("chunks/书/4.txt")), fourBefore) << "the same text leaves the chunk as it was";

    // A chapter put in at the start: the others keep their chunks under their new numbers.
    hrefs.insert(hrefs.begin(), "/b/0.html");
    writePages(site.path, {{"b/index.html", catalogueOf(hrefs)}, {"b/0.html", chapter(0, text + "0")}}, utf8Page);
    r = mjf(work, {.site = &server, .config = config + "recheck: 0\n", .args = args});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.requests, (std::map<std::string, int>{{"/b/", 1}, {"/b/0.html", 1}}));
    const std::string withPreface = "第0章\n\n" + text + "0\n\n" + book(now);
    EXPECT_EQ(r.file("书.txt"), withPreface);

    // Fetched again and failing, the newest chapter keeps its text; the run is a success.
    writeFile(site.file("rules.json"), R"({"/b/6.html": {"status": 500}})");
    r = mjf(work, {.site = &server, .config = config, .args = args});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "沿用 4 章，需下载 3 章\n")) << r.out;
    EXPECT_EQ(r.requests, (std::map<std::string, int>{{"/b/", 1}, {"/b/4.html", 1}, {"/b/5.html", 1}, {"/b/6.html", 1}}));
    EXPECT_TRUE(has(r.err, "1 章重新下载没有成功（第 7 章），沿用了上次下载的内容\n")) << r.err;
    EXPECT_EQ(r.file("书.txt"), withPreface);
}

// The newest chapters of an update are listed but not up yet (404): the book's chunks show the links
// are right, so the run does not end early, names the chapters missing, and keeps the answer; the next
// update, once they are up, asks nothing and fetches only them.
TEST(ResumeAndUpdatesTest, UpdateWhoseNewestChaptersAreNotUpYet) {
    TempDir site, work;
    writeSite(site.path, "Serial", numberedPages(10));
    SiteServer server(site.path);
    const std::string url = server.url("/book/1/index.html");
    MjfResult r = mjf(work, {.config = defaultLayout + "resume: true\nrecheck: 0\n", .args = {url}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Ten more in the catalogue, none of their pages there.
    writeSite(site.path, "Serial", numberedPages(20));
    for (int n = 11; n <= 20; ++n) fs::remove(site.file("book/1/" + std::to_string(n) + ".html"));
    std::map<std::string, int> newOnes{{"/book/1/index.html", 1}};
    for (int n = 11; n <= 20; ++n) newOnes["/book/1/" + std::to_string(n) + ".html"] = 1;
    r = mjf(work, {.site = &server, .args = {"-r", "0", url}, .input = std::nullopt});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_FALSE(has(r.err, "前 8 章的第一次请求")) << r.err;
    EXPECT_TRUE(has(r.out, "10 章未下载（第 11、12、13、14、15、16、17、18、19、20 章），再次运行将只下载这些章节\n")) << r.out;
    EXPECT_EQ(r.requests, newOnes);
    EXPECT_EQ(r.file("Serial.txt"), numberedBook(1, 10)) << "the last complete book stays";

    writeSite(site.path, "Serial", numberedPages(20));
    r = mjf(work, {.site = &server, .args = {url}, .input = std::nullopt});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "扩展模式")) << r.out;
    EXPECT_EQ(r.requests, newOnes);
    EXPECT_EQ(r.file("Serial.txt"), numberedBook(1, 20));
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
