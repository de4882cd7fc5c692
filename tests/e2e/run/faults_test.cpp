// Whole runs, also under the thread sanitizer: a chapter the site never gives.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;

TEST(FaultsTest, GivenUpChapterStopsTheAssembly) {
    TempDir site;
    writeSite(site.path, "Gap", numberedPages(3));
    writeFile(site.file("rules.json"), R"({"/book/1/2.html": {"status": 404}})");
    SiteServer server(site.path, site.file("rules.json"));
    TempDir work;
    // A chunk of the same number from an earlier run must not stand in for the failed chapter.
    std::filesystem::create_directory(work.file("chunks"));
    writeFile(work.file("chunks/2.txt"), "stale chunk");
    writeFile(work.file("Gap.txt"), "an older book");
    MjfResult r = mjf(work, {.site = &server, .args = {"-r", "0", server.url("/book/1/index.html")}});
    EXPECT_EQ(r.status, 2);
    EXPECT_GE(r.seconds, 5.0);  // one real retry pause
    EXPECT_TRUE(has(r.out, "\n 1 块将重新下载\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\n达到最大重试次数，1 块下载失败！\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n无法获取指定分块：2\n")) << r.out;
    EXPECT_EQ(r.file("chunks/2.txt"), "stale chunk");
    EXPECT_EQ(r.file("Gap.txt"), "an older book");
    EXPECT_EQ(r.requestsTo("/book/1/2.html"), 1) << "one attempt with -r 0";
}

}  // namespace
