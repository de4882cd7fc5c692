// Where a run keeps its chunks, and what a book followed with resume remembers from run to run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scrapers/book/book.h"

namespace scrapers {

// Without resume every book of the working directory shares "chunks", one run at a time, and a run
// takes its chunks away at its end. With resume each book has its own folder, chunks/<title>/, locked by
// the run that works on it, kept after the run as the book's cache, with a state file that says which
// chunks are complete, for which catalogue, and the answer given to the question.
class ChunkStore {
public:
    // `dir`: the shared chunk directory, and the parent of the books' folders; only tests move it.
    explicit ChunkStore(bool resume, std::string dir = "chunks");
    ChunkStore(const ChunkStore&) = delete;
    ChunkStore& operator=(const ChunkStore&) = delete;

    // Before any request: the lock of the shared "chunks" (resume locks each book's folder instead, once
    // the title is known). Ends the process when another run holds it.
    void mustLockShared();

    // Once the catalogue is read: the book's name, the title as a file name, or where that is another
    // catalogue's book (its text book, its EPUB or its folder), the first "<name> (n)" that is free or
    // this one's, said on standard error; with resume, the book's folder made and locked (ends the
    // process when another run holds it), and what an earlier run of the same catalogue left in it.
    void mustOpenBook(std::string_view title, std::string_view catalogueKey);

    // The book's file of this extension (".txt", ".epub"), in the current directory, and marks one
    // written as this catalogue's.
    std::string bookFile(std::string_view extension) const;
    void markBookFile(const std::string& path) const;

    // The answer given to the question for this catalogue before, which an update asks no more.
    std::optional<bool> rememberedAnswer() const;

    // The chunk directory, made on the first call: a run that fails before it has chapters to fetch
    // leaves no directory behind.
    const ChunkDir& dir();
    const std::string& path() const { return path_; }

    // What an earlier run left, chapter by chapter.
    struct Reused {
        std::vector<int64_t> titleBytes;  // the chunk is there, its title this long; -1: none
        std::vector<char> recheck;        // there, but downloaded again; it stands if that fails
        int64_t taken = 0;                // chapters taken as they are
    };

    // With resume: the chapters of `urls` (one per chapter, in catalogue order) whose chunk an earlier
    // run wrote completely for the same page, wherever it stood in the list then (a chunk takes its
    // chapter's new number, so that a chapter put in or taken out near the start costs one request).
    // Chunks that were incomplete (a page the chapter goes on in was missing, or a body far shorter
    // than the book's usual one, as a placeholder is) and the `recheck` newest are downloaded again.
    // The state file starts again with them and this run's answer ("y", "n" or empty), and the line
    // saying how many are reused is printed. Without resume: none, and nothing is printed.
    Reused reuse(const std::vector<std::string>& urls, const std::string& answer, int64_t recheck);

    // Writes chunk `number`, and records it in the state file when the book is followed; `incomplete`:
    // a page the chapter goes on in was missing. A chunk downloaded again with the same text is left as
    // it was.
    bool write(int64_t number, std::string_view title, std::string_view body, std::string_view pageKey,
               bool incomplete, std::string* err) const;

    // The links were wrong: the answer given this time is not one to keep, and the next run asks again.
    void forgetAnswer();

    // The line for a run that ends with chapters missing: with resume, which ones the next run fetches;
    // without it, how resume would have spared fetching the others again. `written` has a flag per
    // chapter; chapters within the first `jump` are no loss for the book.
    void reportMissing(const std::vector<char>& written, int64_t jump) const;

    // What a rerun after an interruption does, for the interrupt note.
    std::string afterInterrupt() const;

    // After the book is written: the chunks written go, unless `keep` (--dry) or the book is followed.
    // False when one of our own files could not be removed.
    bool cleanUp(const std::vector<char>& written, bool keep) const;

private:
    const bool resume_;
    std::string path_;
    std::string title_;
    int number_ = 1;  // the book's files and folder take " (n)" after the title past 1
    RunLock lock_;
    std::unique_ptr<ChunkDir> dir_;
    std::optional<BookState> earlier_;  // what the state file held for this catalogue
    std::vector<char> rechecked_;       // per chunk number - 1: a chunk there is downloaded again
    BookState state_;                   // what this run records: its catalogue, its answer, its chunks
    bool recording_ = false;            // the state file could be started
};

}  // namespace scrapers
