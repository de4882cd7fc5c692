// Locks and files: two runs in one directory, the chunk directory and what is in it, files that are no
// files, permissions, and the temporary book a signal or a killed run leaves. The user's files stay, links
// are never followed. The book's file name and a chunk directory that is a file are in
// run/locks_and_files_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Two runs in one directory: the second ends at once, before any request, and the first makes its book.
TEST(LocksAndFilesTest, TwoRunsInOneDirectory) {
    TempDir siteA, siteB, work;
    writeSite(siteA.path, "BookA", numberedPages(8));
    writeFile(siteA.file("rules.json"), slowChapters(1, 8, 300));
    writeSite(siteB.path, "BookB", {{"B1", "乙<br>"}, {"B2", "乙<br>"}});
    SiteServer a(siteA.path, siteA.file("rules.json")), b(siteB.path);
    writeFile(work.file("mjf.yml"), defaultLayout);
    MjfResult first;
    std::thread runA([&] { first = mjf(work, {.args = {"-t", "2", a.url("/book/1/index.html")}}); });
    while (!exists(work.file("chunks/1.txt"))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    MjfResult second = mjf(work, {.site = &b, .args = {b.url("/book/1/index.html")}});
    runA.join();
    EXPECT_EQ(second.status, 2) << second.out;
    EXPECT_TRUE(has(second.err, "另一个 mjf 正在使用 chunks（进程 ")) << second.err;
    EXPECT_EQ(second.requestCount(), 0);
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(first.file("BookA.txt"), numberedBook(1, 8));
    EXPECT_FALSE(exists(work.file("BookB.txt")));

    // With resume each book has its own folder and lock: two books at once are no trouble, the same book
    // twice is.
    writeFile(work.file("mjf.yml"), defaultLayout + "resume: true\n");
    std::thread again([&] { first = mjf(work, {.args = {"-t", "2", a.url("/book/1/index.html")}}); });
    while (!exists(work.file("chunks/BookA/state.tsv"))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    second = mjf(work, {.args = {b.url("/book/1/index.html")}});
    MjfResult third = mjf(work, {.args = {a.url("/book/1/index.html")}});
    again.join();
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(second.file("BookB.txt"), "B1\n\n乙\n\n\nB2\n\n乙\n\n\n");
    EXPECT_EQ(third.status, 2) << third.out;
    EXPECT_TRUE(has(third.err, "另一个 mjf 正在使用 chunks/BookA（进程 ")) << third.err;
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(first.file("BookA.txt"), numberedBook(1, 8));
}

// Whether files under `dir` keep extended attributes of the user namespace, where a book file carries
// its catalogue.
bool keepsUserAttributes(const TempDir& dir) {
    writeFile(dir.file(".probe"), "");
    const bool kept = setxattr(dir.file(".probe").c_str(), "user.probe", "1", 1, 0) == 0;
    fs::remove(dir.file(".probe"));
    return kept;
}

// Two catalogues whose titles make one file name: the second book takes "<name> (2)" instead of replacing
// the first; a rerun of the first replaces its own book.
TEST(LocksAndFilesTest, TwoCataloguesOneName) {
    TempDir siteA, siteB, work;
    if (!keepsUserAttributes(work)) GTEST_SKIP() << "the file system keeps no user extended attributes";
    writeSite(siteA.path, "A_B", numberedPages(2));
    writeSite(siteB.path, "A/B", {{"乙", "乙<br>"}});
    SiteServer a(siteA.path), b(siteB.path);
    writeFile(work.file("mjf.yml"), defaultLayout);
    MjfResult r = mjf(work, {.args = {a.url("/book/1/index.html")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = mjf(work, {.args = {b.url("/book/1/index.html")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "书名 A_B.txt 已是另一个目录页的书所用，这本书的文件改名为 A_B (2).txt\n");
    EXPECT_EQ(r.file("A_B (2).txt"), "乙\n\n乙\n\n\n");
    EXPECT_EQ(r.file("A_B.txt"), numberedBook(1, 2));

    writeSite(siteA.path, "A_B", numberedPages(3));
    r = mjf(work, {.args = {a.url("/book/1/index.html")}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.file("A_B.txt"), numberedBook(1, 3));
    EXPECT_EQ(r.file("A_B (2).txt"), "乙\n\n乙\n\n\n");
}

// A FIFO, or a directory, where a file is read: never waited on, always named.
TEST(LocksAndFilesTest, FilesThatAreNoFiles) {
    TempDir site;
    writeSite(site.path, "Fifo", numberedPages(2));
    SiteServer server(site.path);
    const std::string url = server.url("/book/1/index.html");

    TempDir config;
    ASSERT_EQ(mkfifo(config.file("mjf.yml").c_str(), 0600), 0);
    MjfResult r = mjf(config, {.args = {url}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "无法读取配置文件\n");

    // A lock file that is a FIFO locks nothing: the run stops before any request.
    TempDir lock;
    ASSERT_EQ(mkfifo(lock.file(".mjf.lock").c_str(), 0600), 0);
    r = mjf(lock, {.site = &server, .config = defaultLayout, .args = {url}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "锁文件 .mjf.lock 不是普通文件（链接、目录或管道），无法加锁；请删除它后再运行\n");
    EXPECT_EQ(r.requestCount(), 0);
    EXPECT_FALSE(r.holds("Fifo.txt"));

    TempDir cookies;
    ASSERT_EQ(mkfifo(cookies.file("cookies.txt").c_str(), 0600), 0);
    r = mjf(cookies, {.config = defaultLayout + "site:\n  cookies: cookies.txt\n", .args = {url}});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.out, "无法读取 Cookie 文件 cookies.txt: not a regular file")) << r.out;

    for (bool fifo : {true, false}) {
        TempDir state;
        fs::create_directories(state.file("chunks/Fifo"));
        if (fifo) ASSERT_EQ(mkfifo(state.file("chunks/Fifo/state.tsv").c_str(), 0600), 0);
        else fs::create_directory(state.file("chunks/Fifo/state.tsv"));
        r = mjf(state, {.config = defaultLayout + "resume: true\n", .args = {url}});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.err, "续传记录 chunks/Fifo/state.tsv 无法使用（")) << r.err;
        EXPECT_EQ(r.file("Fifo.txt"), numberedBook(1, 2));
        EXPECT_FALSE(has(r.out, "清理任务失败")) << r.out;
    }
}

// The chunk directory and what is in it: the user's files stay, links are never followed.
TEST(LocksAndFilesTest, OnlyOurOwnFiles) {
    TempDir site;
    writeSite(site.path, "Own", numberedPages(3));
    SiteServer server(site.path);
    const std::string url = server.url("/book/1/index.html");

    // A file of the user's in chunks: the run's own chunks go, the file and the directory stay.
    TempDir kept;
    fs::create_directory(kept.file("chunks"));
    writeFile(kept.file("chunks/notes.txt"), "mine");
    MjfResult r = mjf(kept, {.args = {url}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.file("chunks/notes.txt"), "mine");
    EXPECT_EQ(r.names("chunks"), std::set<std::string>{"notes.txt"});

    // chunks a link to another directory: nothing is written there, every chunk fails, with resume (whose
    // book folder would be under it) as without.
    for (bool resume : {false, true}) {
        TempDir linked, elsewhere;
        fs::create_directory_symlink(elsewhere.path, linked.file("chunks"));
        r = mjf(linked, {.config = resume ? "resume: true\n" : "", .args = {url}});
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_EQ(countOf(r.out, "\n无法创建文件 chunks/"), 3u) << r.out;
        EXPECT_EQ(countOf(r.out, ".txt: Not a directory\n"), 3u) << r.out;
        EXPECT_TRUE(fs::is_empty(elsewhere.path)) << "resume: " << resume;
    }

    // A chunk linked to a file elsewhere: the file is untouched, the link replaced by the chunk.
    TempDir chunkLink, other;
    writeFile(other.file("precious.txt"), "precious");
    fs::create_directory(chunkLink.file("chunks"));
    fs::create_symlink(other.file("precious.txt"), chunkLink.file("chunks/2.txt"));
    r = mjf(chunkLink, {.args = {"--dry", url}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readFile(other.file("precious.txt")), "precious");
    EXPECT_EQ(r.file("Own.txt"), numberedBook(1, 3));

    // A run that made chunks and wrote nothing into it leaves no directory behind.
    writeFile(site.file("rules.json"), R"({"*": {"status": 404}, "/book/1/index.html": {}})");
    SiteServer failing(site.path, site.file("rules.json"));
    r = mjf({.args = {"-r", "0", failing.url("/book/1/index.html")}});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_FALSE(r.holds("chunks"));
}

TEST(LocksAndFilesTest, ChunkDirectoryWithoutWritePermission) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run mjf as an unprivileged user";
    TempDir site, work;
    writeSite(site.path, "Locked", numberedPages(3));
    SiteServer server(site.path);
    chmod(work.path.c_str(), 0777);
    fs::create_directory(work.file("chunks"));
    chmod(work.file("chunks").c_str(), 0555);
    MjfResult r = mjf(work, {.args = {server.url("/book/1/index.html")}, .under = asNobody});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(countOf(r.out, "\n无法创建文件 chunks/"), 3u) << r.out;
    EXPECT_EQ(countOf(r.out, ".txt: Permission denied\n"), 3u) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n无法获取指定分块：1\n")) << r.out;
    EXPECT_FALSE(r.holds("Locked.txt"));

    // A working directory where nothing can be made: the chunk directory's own reason, not "Not a directory".
    TempDir locked;
    writeFile(locked.file("mjf.yml"), "");
    chmod(locked.path.c_str(), 0555);
    r = mjf(locked, {.args = {server.url("/book/1/index.html")}, .under = asNobody});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(countOf(r.out, "\n无法创建文件 chunks/"), 3u) << r.out;
    // The book is named by its own name, not the temporary one it would have been written under.
    EXPECT_TRUE(r.out.ends_with("\n无法创建文件 Locked.txt: Permission denied\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Not a directory")) << r.out;
    chmod(locked.path.c_str(), 0755);
}

bool anyTemporaryBook(const MjfResult& r) {
    for (const std::string& name : r.names())
        if (name.starts_with(".mjf-")) return true;
    return false;
}

// A signal in the middle of the assembly takes the temporary book with it; one left by a killed run
// goes with the next run in that directory.
TEST(LocksAndFilesTest, SignalDuringTheAssembly) {
    TempDir site, work;
    std::vector<Page> pages;
    for (int i = 1; i <= 24; ++i) pages.push_back({"c" + std::to_string(i), std::string(2 << 20, 'a' + i % 26) + "<br>"});
    writeSite(site.path, "Long", pages);
    SiteServer server(site.path);
    const std::string url = server.url("/book/1/index.html");
    MjfResult r = mjf(work, {.args = {"-t", "4", url}, .signal = SIGTERM, .signalOnOutput = "正在生成"});
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
    EXPECT_FALSE(anyTemporaryBook(r));
    EXPECT_FALSE(r.holds("Long.txt"));

    // A run killed outright leaves its temporary book; the next run removes it, and only it.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    writeFile(work.file(".mjf-" + std::to_string(gone) + "-0.tmp"), "left by a killed run");
    writeFile(work.file(".mjf-notes.tmp"), "not ours");
    r = mjf(work, {.args = {"-t", "4", url}});
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 300);
    EXPECT_FALSE(r.holds(".mjf-" + std::to_string(gone) + "-0.tmp"));
    EXPECT_TRUE(r.holds(".mjf-notes.tmp"));
    size_t want = 0;
    for (const Page& p : pages) want += p.name.size() + 2 + (p.body.size() - 4) + 1 + 2;  // "<br>" is one line feed
    EXPECT_EQ(r.file("Long.txt").size(), want);
}

}  // namespace
