// Whole runs, also under the thread sanitizer: the chunk directory and the book's file name.
#include <gtest/gtest.h>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;

TEST(LocksAndFilesTest, DryKeepsTheChunks) {
    TempDir site;
    writeSite(site.path + "/five", "Five", numberedPages(5), true);
    SiteServer server(site.path);
    MjfResult r = mjf({.args = {"--dry", server.url("/five/book/1/")}, .input = "y\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.file("Five.txt"), numberedBook(1, 5));
    EXPECT_EQ(r.file("chunks/1.txt"), "第1章\n\n正文1\n");
    EXPECT_EQ(r.file("chunks/5.txt"), "第5章\n\n正文5\n");
}

TEST(LocksAndFilesTest, ChunkDirectoryIsAFile) {
    TempDir site;
    writeSite(site.path, "Blocked", numberedPages(3));
    SiteServer server(site.path);
    TempDir work;
    writeFile(work.file("chunks"), "a file where the chunk directory should be");
    MjfResult r = mjf(work, {.args = {server.url("/book/1/index.html")}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(countOf(r.out, "\n无法创建文件 chunks/"), 3u) << r.out;
    EXPECT_EQ(countOf(r.out, ".txt: Not a directory\n"), 3u) << r.out;
    EXPECT_TRUE(has(r.out, "| 100.00%\r")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n无法获取指定分块：1\n")) << r.out;
}

TEST(LocksAndFilesTest, BookNameStaysInTheCurrentDirectory) {
    struct Case {
        std::string title, file;
    };
    const std::vector<Case> cases = {
        {"a/b", "a_b.txt"},
        {"/etc/x", "_etc_x.txt"},
        {"../x", "___x.txt"},
        {"..", "__.txt"},
        {"  spaced \n", "  spaced _.txt"},
        {"\x1b]0;title\x07\u009b2J", "_]0;title__2J.txt"},
        {std::string(90, 'x') + std::string(210, 'y'), std::string(90, 'x') + std::string(161, 'y') + ".txt"},
        {std::string(84, 'x') + "第" + std::string(250, 'y'), std::string(84, 'x') + "第" + std::string(164, 'y') + ".txt"},
        {std::string(249, 'x') + "第", std::string(249, 'x') + ".txt"}};
    for (const auto& c : cases) {
        TempDir site;
        writeSite(site.path, c.title, numberedPages(1));
        SiteServer server(site.path);
        // Run one level down, so that a name climbing out of its directory would show beside it.
        MjfResult r = mjf({.args = {server.url("/book/1/index.html")}, .subdir = "work"});
        EXPECT_EQ(r.status, 0) << c.title << "\n" << r.out;
        EXPECT_EQ(r.file("work/" + c.file), numberedBook(1, 1)) << c.title;
        EXPECT_EQ(r.names(), std::set<std::string>{"work/"}) << c.title;
    }
    // No title at all: "_.txt", with a word about it.
    TempDir site;
    writeSite(site.path, "", numberedPages(1));
    writeFile(site.file("book/1/index.html"),
              "<meta charset=utf-8><div id=list><dd><a href=/book/1/1.html>x</a></dd></div>");
    SiteServer server(site.path);
    MjfResult r = mjf({.args = {server.url("/book/1/index.html")}});
    EXPECT_EQ(r.file("_.txt"), numberedBook(1, 1));
    EXPECT_TRUE(has(r.err, "书名为空或以“.”开头，文件名改为 _.txt，请检查 book.name\n")) << r.err;
    EXPECT_FALSE(has(r.out, "书名为空")) << r.out;
}

}  // namespace
