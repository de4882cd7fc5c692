// State shared between the download run and its chapter workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "scrapers/book/book.h"
#include "scrapers/page/page.h"
#include "scrapers/page/url.h"
#include "utils/load_bar.h"

namespace scrapers {

// Download slots: taking one blocks while all are in use.
struct Slots {
    void reset(int64_t capacity);
    void take();
    void giveBack();

    std::mutex mu;
    std::condition_variable cv;
    int64_t free = 0;
};

// The unfinished-chapter counter.
struct WaitCounter {
    void add(int64_t n);
    void done();
    void wait();

    std::mutex mu;
    std::condition_variable cv;
    int64_t count = 0;
};

extern std::string tmp;    // the chunk directory
extern Slots max;          // the download slots
extern WaitCounter wg;     // chapters not yet finished
extern std::unique_ptr<utils::Bar> bar;
extern std::string basic;  // the base URL chapter links are joined to

// What a written chapter held, as flags, for the end-of-run lines.
enum ChapterOutcome : char {
    NoContent = 1,        // chapter.content matched nothing
    EmptyBody = 2,        // the body came out empty from a content element that holds text,
    EmptyParagraphs = 4,  // and that element holds <p> elements
    NoTitle = 8,
    EmptyContent = 16,    // an empty content under site.throttled on every attempt, written as it came
    HasBody = 32,
};

// What the run works out before the first worker starts and every worker reads, and what the workers
// report back: each only about its own chapter, or under `mu` for what is rare.
struct RunContext {
    const ChunkDir* chunks = nullptr;
    bool resume = false;  // each chunk written is recorded in the chunk directory's state file
    const ChapterRules* rules = nullptr;
    std::vector<std::string> urls;  // each chapter's URL, in catalogue order
    // The page of every chapter, when chapters may go on in further pages: a "next page" link to one of
    // them is the next chapter. The catalogue's pages too: a "next" link there ends the chapter.
    std::unordered_set<std::string> chapterPages;
    std::unordered_set<std::string> cataloguePages;

    // One flag per chapter position, set by its worker once the chunk is completely written.
    std::vector<char> written;
    // ChapterOutcome flags per chapter position.
    std::vector<char> outcomes;
    // How long each chunk's title is, for the EPUB; -1 where no chunk was written.
    std::vector<int64_t> titleBytes;
    // Chapters complete in the chunk directory, for the interrupt note.
    std::atomic<int64_t> complete{0};

    // Rare events, for the end-of-run lines: a continuation page that is gone, a chapter cut at its
    // page limit (chapter position, URL, why).
    struct Note {
        int64_t id;
        std::string url;
        std::string why;
    };
    std::mutex mu;
    std::vector<Note> continuationsGone;
    std::vector<Note> pagesCut;
};

// Decrements wg, gives back a slot and advances the bar, in this order.
void finishChapter();

}  // namespace scrapers
