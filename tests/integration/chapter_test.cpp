// The chapter worker in-process against a real local server, with a short retry pause.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "scrapers/net/client.h"
#include "scrapers/page/decode.h"
#include "scrapers/run/catalogue.h"
#include "scrapers/run/dispatch.h"
#include "scrapers/run/run.h"
#include "support/process.h"
#include "support/server.h"

namespace {

using namespace testing_support;

class ChapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!scrapers::client) scrapers::InitClient();
        writeFile(site.file("ok.html"),
                  "<meta charset=utf-8><div class=bookname><h1> 第一章 </h1></div><div id=content>"
                  "&nbsp;&nbsp;A&#34;&amp;<br>B</div>");
        writeFile(site.file("rules.json"),
                  R"({"/flaky.html": {"fail": 2}, "/gone.html": {"status": 404}, "/broken.html": {"status": 500}})");
        std::filesystem::copy_file(site.file("ok.html"), site.file("flaky.html"));
        server = std::make_unique<SiteServer>(site.path, site.file("rules.json"));
        base = *scrapers::parseURL(server->url(""));
        tmp = work.file("chunks");
        std::filesystem::create_directory(tmp);
        rules.chapterName = scrapers::compileSelector(".bookname h1");
        rules.content = scrapers::compileSelector("#content");
        scrapers::utf = true;  // as the UTF-8 catalogue of the run would have decided
    }

    // Downloads the links the way the run does and waits for every chapter to finish.
    scrapers::Downloads runWorkers(const std::vector<std::string>& links, int64_t threads, int64_t retry) {
        run = std::make_unique<scrapers::Run>();
        run->threads = threads;
        run->retry = retry;
        run->retryDelay = retryDelay;
        run->rules = &rules;
        store = std::make_unique<scrapers::ChunkStore>(false, tmp);
        std::vector<std::string> urls;
        for (const std::string& link : links) urls.push_back(scrapers::urlString(scrapers::chapterURL(base, link)));
        scrapers::prepareChapters(*run, *store, std::move(urls), "");
        return scrapers::downloadChapters(*run);
    }

    int hits(const std::string& path) {
        std::smatch m;
        std::string stats = httpGet(server->port, "/_stats");
        if (!std::regex_search(stats, m, std::regex("\"" + path + "\": (\\d+)"))) return 0;
        return std::stoi(m[1]);
    }

    TempDir site, work;
    std::unique_ptr<SiteServer> server;
    scrapers::URL base;
    std::string tmp;
    scrapers::ChapterRules rules;
    std::chrono::milliseconds retryDelay{20};
    std::unique_ptr<scrapers::ChunkStore> store;
    std::unique_ptr<scrapers::Run> run;
};

TEST_F(ChapterTest, OutcomesByPage) {
    struct Case {
        const char* label;
        std::string link;
        int64_t retry;
        bool written;
        int requests;
    };
    const std::vector<Case> cases = {
        {"page at once", "ok.html", 0, true, 1},
        {"fails twice, then succeeds", "flaky.html", 2, true, 3},
        {"always 500, one retry", "broken.html", 1, false, 2},
        {"negative allowance makes no request", "/ok.html", -1, false, 0},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(tmp);
        std::filesystem::create_directory(tmp);
        std::string path = c.link[0] == '/' ? c.link : "/" + c.link;
        int before = hits(path);
        runWorkers({c.link}, 1, c.retry);
        EXPECT_EQ(hits(path) - before, c.requests) << c.label;
        EXPECT_EQ(exists(tmp + "/1.txt"), c.written) << c.label;
        EXPECT_EQ(run->written[0] != 0, c.written) << c.label;
        EXPECT_EQ(run->bar->current.load(), 1) << c.label;
        EXPECT_EQ(run->max.free, 1) << c.label;
    }
    // Position 0 is chunk 1; title kept as it is, body trimmed and escaped.
    EXPECT_EQ(readFile(tmp + "/1.txt").size(), 0u);
    runWorkers({"ok.html"}, 1, 0);
    EXPECT_EQ(readFile(tmp + "/1.txt"), " 第一章 \n\nA&#34;&amp;\nB");
}

TEST_F(ChapterTest, EveryChapterFinishesOnceUnderConcurrency) {
    std::vector<std::string> links;
    for (int i = 0; i < 40; ++i) links.push_back(i % 4 == 3 ? "gone.html" : "ok.html");
    scrapers::Downloads d = runWorkers(links, 4, 1);
    EXPECT_FALSE(d.stoppedEarly);
    EXPECT_EQ(run->bar->current.load(), 40);
    EXPECT_EQ(run->wg.count, 0);
    EXPECT_EQ(run->max.free, 4);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(exists(tmp + "/" + std::to_string(i + 1) + ".txt"), i % 4 != 3) << "chapter " << i;
}

// A chapter's pause is spent without its slot: with one slot, the chapters after a failing one are
// fetched while it waits, and its retry comes as soon as the pause is over.
TEST_F(ChapterTest, PauseHoldsNoSlot) {
    retryDelay = std::chrono::milliseconds(300);
    std::vector<std::string> links{"flaky.html"};
    for (int i = 0; i < 4; ++i) {
        links.push_back("c" + std::to_string(i) + ".html");
        std::filesystem::copy_file(site.file("ok.html"), site.file(links.back()));
    }
    runWorkers(links, 1, 5);
    // The server logs a request once its answer is written, so the last entry may come a moment after
    // the worker has its answer (under the thread sanitizer, long enough to be missed).
    std::string log;
    std::vector<std::string> order;
    const std::regex entry(R"re("(/[^"]*)")re");
    for (int look = 0; look < 100 && order.size() < 7; ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = httpGet(server->port, "/_log");
        order.clear();
        for (auto it = std::sregex_iterator(log.begin(), log.end(), entry); it != std::sregex_iterator(); ++it)
            order.push_back((*it)[1]);
    }
    ASSERT_EQ(order.size(), 7u) << log;
    EXPECT_EQ(order[0], "/flaky.html");
    // The four other chapters all came before the first retry, each in one request.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], "/c" + std::to_string(i - 1) + ".html") << log;
    EXPECT_EQ(order[5], "/flaky.html");
    EXPECT_EQ(order[6], "/flaky.html");
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(exists(tmp + "/" + std::to_string(i) + ".txt")) << i;
    EXPECT_EQ(run->max.free, 1);
}

// Every first attempt of the first chapters finds no page: the links are wrong, and the rest is not tried.
TEST_F(ChapterTest, WrongLinksEndTheDownloadsEarly) {
    std::vector<std::string> links(30, "gone.html");
    const int before = hits("/gone.html");
    scrapers::Downloads d = runWorkers(links, 2, 5);
    EXPECT_TRUE(d.stoppedEarly);
    EXPECT_EQ(d.status, 404);
    EXPECT_EQ(d.watched, 8);
    // The watched eight, and no more: new chapters wait while the verdict is pending.
    EXPECT_EQ(hits("/gone.html") - before, 8);
    EXPECT_EQ(run->wg.count, 0);
    EXPECT_EQ(run->max.free, 2);
    // One chapter that is there is enough to go on.
    links[5] = "ok.html";
    d = runWorkers(links, 2, 0);
    EXPECT_FALSE(d.stoppedEarly);
}

TEST_F(ChapterTest, ShortChunkIsRemoved) {
    // A file size limit of four bytes cuts the chunk short; the partial chunk must not stay behind.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    tiny.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &tiny);
    runWorkers({"ok.html"}, 1, 0);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(exists(tmp + "/1.txt"));
    EXPECT_EQ(run->written[0], 0);
    EXPECT_EQ(run->bar->current.load(), 1);
}

TEST_F(ChapterTest, LinkedChunkIsReplacedNotFollowed) {
    TempDir elsewhere;
    writeFile(elsewhere.file("mine.txt"), "the user's own file");
    ASSERT_EQ(symlink(elsewhere.file("mine.txt").c_str(), (tmp + "/1.txt").c_str()), 0);
    runWorkers({"ok.html"}, 1, 0);
    EXPECT_EQ(readFile(elsewhere.file("mine.txt")), "the user's own file");
    EXPECT_EQ(readFile(tmp + "/1.txt"), " 第一章 \n\nA&#34;&amp;\nB");
    EXPECT_FALSE(std::filesystem::is_symlink(tmp + "/1.txt"));
}

}  // namespace
