// The book layer's files: names, chunks and the assembly, in real temporary directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scrapers/book/book.h"
#include "support/process.h"

namespace {

using testing_support::TempDir;
namespace fs = std::filesystem;

TEST(BookTest, FileNames) {
    struct Case {
        std::string title, want;
    };
    const Case cases[] = {
        {"山海行", "山海行.txt"},
        {"a/b//c", "a_b__c.txt"},
        {"", "_.txt"},
        {".", "_.txt"},
        {"...x.y", "___x.y.txt"},
        {"a\tb\x7f" "c\u0085d\u00a0e", "a_b_c_d\u00a0e.txt"},
        {std::string(251, 'x'), std::string(251, 'x') + ".txt"},
        {std::string(252, 'x'), std::string(251, 'x') + ".txt"},
        // Cut before a character that would not fit whole.
        {std::string(250, 'x') + "第", std::string(250, 'x') + ".txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(scrapers::bookFileName(c.title), c.want) << c.title;
    EXPECT_EQ(scrapers::bookFileName(std::string(252, 'x'), ".epub"), std::string(250, 'x') + ".epub");
    EXPECT_TRUE(scrapers::titleRenamed(""));
    EXPECT_TRUE(scrapers::titleRenamed(".hidden"));
    EXPECT_FALSE(scrapers::titleRenamed("a.b"));
}

TEST(BookTest, ChunksAssemblyAndCleanUp) {
    TempDir work;
    fs::current_path(work.path);
    {
        scrapers::ChunkDir chunks("chunks");
        std::string err;
        ASSERT_TRUE(chunks.write(1, "一", "甲\n", &err)) << err;
        ASSERT_TRUE(chunks.write(2, "二", "乙", &err)) << err;
        testing_support::writeFile(work.file("chunks/notes.txt"), "mine");
        // An older chunk 3 is never joined for a chapter that failed in this run.
        testing_support::writeFile(work.file("chunks/3.txt"), "old");
        scrapers::AssemblyResult r = scrapers::assemble(chunks, "书", 3, 0, {1, 1, 0});
        EXPECT_EQ(r.outcome, scrapers::Assembly::ChunkMissing);
        EXPECT_EQ(r.chunk, 3);
        EXPECT_FALSE(fs::exists(work.file("书.txt")));
        r = scrapers::assemble(chunks, "书", 2, 0, {1, 1});
        ASSERT_EQ(r.outcome, scrapers::Assembly::Done) << r.detail;
        EXPECT_EQ(testing_support::readFile(work.file("书.txt")), "一\n\n甲\n\n\n二\n\n乙\n\n");
        r = scrapers::assemble(chunks, "书", 2, 5, {1, 1});
        ASSERT_EQ(r.outcome, scrapers::Assembly::Done);
        EXPECT_EQ(testing_support::readFile(work.file("书.txt")), "");
        // Only this run's chunks go; the user's file keeps the directory.
        EXPECT_TRUE(chunks.removeWritten({1, 1}));
        EXPECT_TRUE(fs::exists(work.file("chunks/notes.txt")));
        EXPECT_FALSE(fs::exists(work.file("chunks/1.txt")));
        fs::remove(work.file("chunks/notes.txt"));
        EXPECT_TRUE(chunks.removeWritten({0, 0, 1}));
        EXPECT_FALSE(fs::exists(work.file("chunks")));
    }
    for (const auto& e : fs::directory_iterator(work.path)) EXPECT_EQ(e.path().filename(), "书.txt");
    fs::current_path("/");
}

TEST(BookTest, StateFileKeepsWholeLinesOfChunksThatExist) {
    TempDir work;
    scrapers::ChunkDir chunks(work.file("chunks"));
    std::string err;
    ASSERT_TRUE(chunks.write(1, "t", "b", &err));
    ASSERT_TRUE(chunks.write(2, "t", "b", &err));
    testing_support::writeFile(work.file("chunks/state.tsv"),
                               "1\thttp://h/1.html\n2\thttp://h/2.html\n3\thttp://h/3.html\nx\ty\n2\thttp://h/2b.ht");
    std::map<int64_t, std::string> state = chunks.readState();
    EXPECT_EQ(state, (std::map<int64_t, std::string>{{1, "http://h/1.html"}, {2, "http://h/2.html"}}));
    ASSERT_TRUE(chunks.startState({{1, "http://h/1.html"}}));
    chunks.record(2, "http://h/2c.html");
    EXPECT_EQ(testing_support::readFile(work.file("chunks/state.tsv")), "1\thttp://h/1.html\n2\thttp://h/2c.html\n");
}

}  // namespace
