// The chapter worker in-process against a real local server, with a short retry pause.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "scrapers/run/chapter.h"
#include "scrapers/net/client.h"
#include "scrapers/page/decode.h"
#include "scrapers/run/run_state.h"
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
        writeFile(site.file("rules.json"), R"({"/flaky.html": {"fail": 2}, "/gone.html": {"status": 404}})");
        std::filesystem::copy_file(site.file("ok.html"), site.file("flaky.html"));
        server = std::make_unique<SiteServer>(site.path, site.file("rules.json"));
        run.base = *scrapers::parseURL(server->url(""));
        scrapers::tmp = work.file("chunks");
        std::filesystem::create_directory(scrapers::tmp);
        run.selectors = {scrapers::compileSelector(".bookname h1"), scrapers::compileSelector("#content")};
        scrapers::retryDelay = std::chrono::milliseconds(20);
        scrapers::utf = true;  // as the UTF-8 catalogue of the run would have decided
    }
    void TearDown() override { scrapers::retryDelay = std::chrono::milliseconds(5000); }

    // Runs `count` workers the way the run does and waits for every chapter to finish.
    void runWorkers(const std::vector<std::pair<std::string, int64_t>>& links, int64_t threads) {
        scrapers::max.reset(threads);
        scrapers::wg.count = 0;
        scrapers::bar = utils::NewBar(static_cast<int32_t>(links.size()), 50);
        const scrapers::ChunkDir chunks(scrapers::tmp);
        run.chunks = &chunks;
        run.written.assign(links.size(), 0);
        run.emptyBodies.assign(links.size(), scrapers::BodyFine);
        std::vector<std::thread> workers;
        for (size_t i = 0; i < links.size(); ++i) {
            scrapers::wg.add(1);
            scrapers::max.take();
            workers.emplace_back(scrapers::fetchContent, std::ref(run), static_cast<int64_t>(i),
                                 scrapers::chapterURL(run.base, links[i].first), links[i].second);
        }
        scrapers::wg.wait();
        for (auto& t : workers) t.join();
    }

    int hits(const std::string& path) {
        std::smatch m;
        std::string stats = httpGet(server->port, "/_stats");
        if (!std::regex_search(stats, m, std::regex("\"" + path + "\": (\\d+)"))) return 0;
        return std::stoi(m[1]);
    }

    TempDir site, work;
    std::unique_ptr<SiteServer> server;
    scrapers::RunContext run;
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
        {"always 404, one retry", "gone.html", 1, false, 2},
        {"negative allowance makes no request", "/ok.html", -1, false, 0},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(scrapers::tmp);
        std::filesystem::create_directory(scrapers::tmp);
        std::string path = c.link[0] == '/' ? c.link : "/" + c.link;
        int before = hits(path);
        runWorkers({{c.link, c.retry}}, 1);
        EXPECT_EQ(hits(path) - before, c.requests) << c.label;
        EXPECT_EQ(exists(scrapers::tmp + "/1.txt"), c.written) << c.label;
        EXPECT_EQ(run.written[0] != 0, c.written) << c.label;
        EXPECT_EQ(scrapers::bar->current.load(), 1) << c.label;
        EXPECT_EQ(scrapers::max.free, 1) << c.label;
    }
    // Position 0 is chunk 1; title kept as it is, body trimmed and escaped.
    EXPECT_EQ(readFile(scrapers::tmp + "/1.txt").size(), 0u);
    runWorkers({{"ok.html", 0}}, 1);
    EXPECT_EQ(readFile(scrapers::tmp + "/1.txt"), " 第一章 \n\nA&#34;&amp;\nB");
}

TEST_F(ChapterTest, EveryChapterFinishesOnceUnderConcurrency) {
    std::vector<std::pair<std::string, int64_t>> links;
    for (int i = 0; i < 40; ++i) links.push_back({i % 4 == 3 ? "gone.html" : "ok.html", i % 8 == 3 ? -1 : 1});
    runWorkers(links, 4);
    EXPECT_EQ(scrapers::bar->current.load(), 40);
    EXPECT_EQ(scrapers::wg.count, 0);
    EXPECT_EQ(scrapers::max.free, 4);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(exists(scrapers::tmp + "/" + std::to_string(i + 1) + ".txt"), i % 4 != 3) << "chapter " << i;
}

TEST_F(ChapterTest, ShortChunkIsRemoved) {
    // A file size limit of four bytes cuts the chunk short; the partial chunk must not stay behind.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    tiny.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &tiny);
    runWorkers({{"ok.html", 0}}, 1);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(exists(scrapers::tmp + "/1.txt"));
    EXPECT_EQ(run.written[0], 0);
    EXPECT_EQ(scrapers::bar->current.load(), 1);
}

TEST_F(ChapterTest, LinkedChunkIsReplacedNotFollowed) {
    TempDir elsewhere;
    writeFile(elsewhere.file("mine.txt"), "the user's own file");
    ASSERT_EQ(symlink(elsewhere.file("mine.txt").c_str(), (scrapers::tmp + "/1.txt").c_str()), 0);
    runWorkers({{"ok.html", 0}}, 1);
    EXPECT_EQ(readFile(elsewhere.file("mine.txt")), "the user's own file");
    EXPECT_EQ(readFile(scrapers::tmp + "/1.txt"), " 第一章 \n\nA&#34;&amp;\nB");
    EXPECT_FALSE(std::filesystem::is_symlink(scrapers::tmp + "/1.txt"));
}

}  // namespace
