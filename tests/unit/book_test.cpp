// The book layer's files: names, chunks and the assembly, in real temporary directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "scrapers/book/book.h"
#include "scrapers/book/store.h"
#include "scrapers/page/url.h"
#include "support/process.h"

using testing_support::writeFile;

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
        scrapers::AssemblyResult r = scrapers::assemble(chunks, "书.txt", 3, 0, {1, 1, 0});
        EXPECT_EQ(r.outcome, scrapers::Assembly::ChunkMissing);
        EXPECT_EQ(r.chunk, 3);
        EXPECT_FALSE(fs::exists(work.file("书.txt")));
        r = scrapers::assemble(chunks, "书.txt", 2, 0, {1, 1});
        ASSERT_EQ(r.outcome, scrapers::Assembly::Done) << r.detail;
        EXPECT_EQ(testing_support::readFile(work.file("书.txt")), "一\n\n甲\n\n\n二\n\n乙\n\n");
        r = scrapers::assemble(chunks, "书.txt", 2, 5, {1, 1});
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

TEST(BookTest, StateFileKeepsWholeLinesOfChunksAsTheyWereWritten) {
    TempDir work;
    scrapers::ChunkDir chunks(work.file("chunks"));
    std::string err, why;
    scrapers::ChunkRecord one{"http://h/1.html"}, two{"http://h/2.html"}, three{"http://h/3.html"};
    ASSERT_TRUE(chunks.write(1, "t", "b", &err, &one));
    ASSERT_TRUE(chunks.write(2, "title", "body", &err, &two));
    ASSERT_TRUE(chunks.write(3, "t", "b", &err, &three));
    EXPECT_EQ(two.titleBytes, 5u);
    EXPECT_EQ(two.size, 11u);
    ASSERT_TRUE(chunks.startState({"http://h/index.html", "y", {{1, one}}}, &why)) << why;
    chunks.record(2, two);
    chunks.record(3, three);
    // Chunk 3 is written again by someone else: its entry no longer stands for it.
    testing_support::writeFile(work.file("chunks/3.txt"), "other\n\nbook");
    // A run stopped in the middle of a line leaves it torn; it is not read back.
    std::string text = testing_support::readFile(work.file("chunks/state.tsv"));
    testing_support::writeFile(work.file("chunks/state.tsv"), text + "x\ty\n4\thttp://h/4.ht");
    std::optional<scrapers::BookState> state = chunks.readState(&why);
    ASSERT_TRUE(state.has_value()) << why;
    EXPECT_EQ(state->catalogue, "http://h/index.html");
    EXPECT_EQ(state->answer, "y");
    ASSERT_EQ(state->chunks.size(), 2u);
    EXPECT_EQ(state->chunks.at(1).page, "http://h/1.html");
    EXPECT_EQ(state->chunks.at(2).titleBytes, 5u);

    // The layout before this one, whose lines lack the flags, is read as it stands.
    testing_support::writeFile(work.file("chunks/state.tsv"),
                               "mjf-state\t2\thttp://h/index.html\tn\n1\thttp://h/1.html\t" + std::to_string(one.size) + "\t" +
                                   std::to_string(one.modified) + "\t1\n");
    state = chunks.readState(&why);
    ASSERT_TRUE(state.has_value()) << why;
    EXPECT_EQ(state->answer, "n");
    ASSERT_EQ(state->chunks.size(), 1u);
    EXPECT_EQ(state->chunks.at(1).page, "http://h/1.html");
    EXPECT_FALSE(state->chunks.at(1).incomplete);

    // What cannot be a state of ours is named, and a run starts afresh: an older layout, a FIFO, a directory.
    testing_support::writeFile(work.file("chunks/state.tsv"), "1\thttp://h/1.html\n");
    why.clear();
    EXPECT_FALSE(chunks.readState(&why).has_value());
    EXPECT_FALSE(why.empty());
    fs::remove(work.file("chunks/state.tsv"));
    ASSERT_EQ(mkfifo(work.file("chunks/state.tsv").c_str(), 0600), 0);
    why.clear();
    EXPECT_FALSE(chunks.readState(&why).has_value());
    EXPECT_EQ(why, "not a regular file");
    fs::remove(work.file("chunks/state.tsv"));
    fs::create_directory(work.file("chunks/state.tsv"));
    why.clear();
    EXPECT_FALSE(chunks.readState(&why).has_value());
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(chunks.startState({}, &why));
    // No state at all is no problem.
    fs::remove(work.file("chunks/state.tsv"));
    why.clear();
    EXPECT_FALSE(chunks.readState(&why).has_value());
    EXPECT_TRUE(why.empty());
}

TEST(BookTest, RunLockKeepsASecondRunOut) {
    TempDir work;
    const std::string path = work.file(".mjf.lock");
    long holder = 0;
    {
        scrapers::RunLock first;
        ASSERT_EQ(first.take(path, &holder), scrapers::RunLock::Outcome::Taken);
        // flock locks are per open file: a second open in this process is turned away as another run is.
        scrapers::RunLock second;
        EXPECT_EQ(second.take(path, &holder), scrapers::RunLock::Outcome::Busy);
        EXPECT_EQ(holder, static_cast<long>(getpid()));
    }
    scrapers::RunLock again;
    EXPECT_EQ(again.take(path, &holder), scrapers::RunLock::Outcome::Taken);
    scrapers::RunLock nowhere;
    EXPECT_EQ(nowhere.take(work.file("missing/x.lock"), &holder), scrapers::RunLock::Outcome::Unavailable);
    // What stands in the lock's place and is no file: never taken for "no lock".
    ASSERT_EQ(mkfifo(work.file("fifo.lock").c_str(), 0600), 0);
    fs::create_directory(work.file("dir.lock"));
    fs::create_symlink(work.file("nothing"), work.file("dangling.lock"));
    writeFile(work.file("real"), "");
    fs::create_symlink(work.file("real"), work.file("link.lock"));
    for (const char* name : {"fifo.lock", "dir.lock", "dangling.lock", "link.lock"}) {
        scrapers::RunLock odd;
        EXPECT_EQ(odd.take(work.file(name), &holder), scrapers::RunLock::Outcome::NotAFile) << name;
    }
    EXPECT_FALSE(fs::exists(work.file("nothing")));
}

// A book's folder under a "chunks" that is a link is refused as "chunks" itself is: the chunks would be
// written wherever it points.
TEST(BookTest, BookFolderNeverThroughALink) {
    TempDir work, elsewhere;
    fs::create_directory_symlink(elsewhere.path, work.file("chunks"));
    scrapers::ChunkDir dir(work.file("chunks") + "/Book");
    std::string err;
    EXPECT_FALSE(dir.write(1, "t", "b", &err));
    EXPECT_TRUE(err.ends_with("Not a directory")) << err;
    EXPECT_FALSE(fs::exists(elsewhere.file("Book")));
}

}  // namespace

namespace {

// What a followed book takes from its last run: each chunk by its page wherever it stood, and what it
// fetches again: the incomplete ones, a placeholder among the newest, the newest few; a short chapter
// further back is what it is.
TEST(BookTest, ResumeTakesChunksByPage) {
    TempDir work;
    const std::string root = work.file("chunks");
    std::vector<std::string> urls;
    for (int i = 1; i <= 30; ++i) urls.push_back("http://h.example/b/" + std::to_string(i) + ".html");
    const std::string body(300, 'x');
    {
        scrapers::ChunkStore first(true, root);
        first.mustOpenBook("书", "http://h.example/b");
        (void)first.reuse(urls, "n", 0);
        for (int i = 1; i <= 30; ++i) {
            // Chapter 2 is short (a preface) far back; chapter 25 short among the newest; 5 was cut short.
            const std::string text = i == 2 || i == 25 ? "短" : body;
            ASSERT_TRUE(first.write(i, "第" + std::to_string(i) + "章", text, scrapers::samePageKey(*scrapers::parseURL(urls[i - 1])),
                                    i == 5, nullptr));
        }
    }
    // A chapter put in at the start: every other one moves up by one.
    urls.insert(urls.begin(), "http://h.example/b/new.html");
    scrapers::ChunkStore second(true, root);
    second.mustOpenBook("书", "http://h.example/b");
    const scrapers::ChunkStore::Reused reused = second.reuse(urls, "n", 3);
    ASSERT_EQ(reused.titleBytes.size(), 31u);
    EXPECT_LT(reused.titleBytes[0], 0) << "the new chapter";
    for (size_t i = 1; i <= 30; ++i) {
        EXPECT_GE(reused.titleBytes[i], 0) << i;
        const bool again = i == 5 || i == 25 || i >= 28;
        EXPECT_EQ(reused.recheck[i] != 0, again) << i;
    }
    EXPECT_EQ(reused.taken, 30 - 5);
    // The chunks took their new numbers.
    EXPECT_EQ(testing_support::readFile(root + "/书/2.txt"), "第1章\n\n" + body);
    EXPECT_EQ(testing_support::readFile(root + "/书/31.txt"), "第30章\n\n" + body);
}

}  // namespace
