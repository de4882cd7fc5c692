// Whole runs, also under the thread sanitizer: how many requests the threads have in flight at once.
#include <gtest/gtest.h>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;

TEST(PacingTest, ConcurrencyIsBoundedAndOrderKept) {
    TempDir site;
    writeSite(site.path, "Many", numberedPages(200));
    writeFile(site.file("rules.json"), slowChapters(1, 12, 100));
    {
        SiteServer server(site.path, site.file("rules.json"));
        MjfResult r = mjf({.args = {"-t", "2", "-j", "190", server.url("/book/1/index.html")}});
        EXPECT_EQ(r.status, 0) << r.out;
        std::string stats = httpGet(server.port, "/_stats");
        // The catalogue is fetched alone, so every overlap is between chapters.
        EXPECT_TRUE(has(stats, "\"max_in_flight\": 2,") || has(stats, "\"max_in_flight\": 1,")) << stats;
        EXPECT_EQ(r.file("Many.txt"), numberedBook(191, 200));
    }
    SiteServer server(site.path);
    MjfResult r = mjf({.args = {"-t", "16", server.url("/book/1/index.html")}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.file("Many.txt"), numberedBook(1, 200));
    // Each chapter finished once: the bar reaches 200 of 200 and draws exactly 200 times.
    EXPECT_EQ(countOf(r.out, "进度: |"), 200u);
}

}  // namespace
