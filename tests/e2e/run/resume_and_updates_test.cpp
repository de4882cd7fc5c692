// Whole runs, also under the thread sanitizer: a run stopped half-way, and the next one.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;

// A run stopped by a signal leaves its chunks and says how many are complete; the next run completes the
// book, fetching only what is missing when resume is set.
TEST(ResumeAndUpdatesTest, InterruptedRunThenRerun) {
    TempDir site;
    writeSite(site.path, "Stop", numberedPages(20));
    writeFile(site.file("rules.json"), slowChapters(1, 20, 300));
    SiteServer server(site.path, site.file("rules.json"));
    std::string url = server.url("/book/1/index.html");
    for (bool resume : {false, true}) {
        TempDir work;
        MjfResult r = mjf(work, {.config = resume ? std::optional<std::string>("resume: true\nrecheck: 0\n") : std::nullopt,
                                 .args = {"-t", "2", url},
                                 .signal = SIGINT,
                                 // Chapters complete every 300 ms, two at a time: the signal comes
                                 // between two rounds, not as one ends.
                                 .signalAfterMs = 1350});
        EXPECT_EQ(r.status, 128 + SIGINT);
        EXPECT_FALSE(r.holds("Stop.txt"));
        const std::string dir = resume ? "chunks/Stop" : "chunks";
        int complete = 0;
        for (int i = 1; i <= 20; ++i) complete += r.holds(dir + "/" + std::to_string(i) + ".txt") ? 1 : 0;
        EXPECT_GT(complete, 0);
        EXPECT_TRUE(has(r.err, "\n已中断：" + std::to_string(complete) + " 章已完整保存在 " + dir + "/")) << r.err;
        EXPECT_EQ(has(r.err, "再次运行将只下载其余的章节"), resume) << r.err;
        EXPECT_EQ(has(r.err, "在 mjf.yml 中设置 resume: true"), !resume) << r.err;
        r = mjf(work, {.site = &server, .args = {"-t", "8", url}});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.file("Stop.txt"), numberedBook(1, 20));
        EXPECT_EQ(r.requestCount() - r.requestsTo("/book/1/index.html"), resume ? 20 - complete : 20);
    }
}

}  // namespace
