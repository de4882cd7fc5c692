// Whole runs, also under the thread sanitizer: command-line values that leave nothing to download.
#include <gtest/gtest.h>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;

TEST(MessagesTest, ZeroThreadsAreRefused) {
    TempDir site;
    SiteServer server(site.path);
    MjfResult r = mjf({.args = {"-t", "0", server.url("/")}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "配置文件已生成\n协程数量至少为 1，当前为 0\n");
    EXPECT_FALSE(r.holds("chunks"));
}

TEST(MessagesTest, NegativeRetryGivesUpWithoutRequests) {
    TempDir site;
    writeSite(site.path, "None", numberedPages(2));
    SiteServer server(site.path);
    MjfResult r = mjf({.site = &server, .args = {"-r", "-1", server.url("/book/1/index.html")}});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.out, "\n达到最大重试次数，0 块下载失败！\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\n达到最大重试次数，1 块下载失败！\n")) << r.out;
    EXPECT_EQ(r.requestsTo("/book/1/1.html"), 0);
}

}  // namespace
