// The record of one download run: what the run works out before the first chapter starts, the shared
// parts the dispatcher and the workers use, and what each chapter came to.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "scrapers/book/store.h"
#include "scrapers/page/page.h"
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

// The pause after a failed attempt.
inline constexpr std::chrono::milliseconds defaultRetryDelay{5000};

// What a written chapter held, as flags, for the end-of-run lines.
enum ChapterOutcome : char {
    NoContent = 1,        // chapter.content matched nothing
    EmptyBody = 2,        // the body came out empty from a content element that holds text,
    EmptyParagraphs = 4,  // and that element holds <p> elements
    NoTitle = 8,
    EmptyContent = 16,    // an empty content under site.throttled on every attempt, written as it came
    HasBody = 32,
    NoTitleElement = 64,  // chapter.chaptername matched nothing
};

// Something rare a chapter met, for the end-of-run lines: a continuation page that is gone, or a chapter
// cut at its page limit.
struct ChapterNote {
    int64_t id = 0;  // the chapter's catalogue position
    std::string url;
    std::string why;
};

// One run. Written by the main flow before the first chapter is dispatched and only read while workers
// run, but for the slots, the counter and the bar, each safe for concurrent use, and what the dispatcher
// records as attempts end.
struct Run {
    // The download settings as the run started.
    int64_t jump = 0;
    int64_t threads = 0;
    int64_t retry = 0;
    bool dry = false;
    int64_t recheck = 0;  // with resume, the newest chapters an update downloads again
    std::chrono::milliseconds retryDelay = defaultRetryDelay;  // only tests shorten it

    std::string tmp = "chunks";   // the chunk directory
    Slots max;                    // the download slots, `threads` of them
    WaitCounter wg;               // chapters dispatched and not yet finished
    std::unique_ptr<utils::Bar> bar;
    std::string basic;            // the base URL chapter links are joined to

    const ChapterRules* rules = nullptr;
    ChunkStore* store = nullptr;  // where chunks are written

    std::vector<std::string> urls;  // each chapter's URL, in catalogue order
    // The page of every chapter, when chapters may go on in further pages: a "next page" link to one of
    // them is the next chapter. The catalogue's pages too: a "next" link there ends the chapter.
    std::unordered_set<std::string> chapterPages;
    std::unordered_set<std::string> cataloguePages;

    // Per chapter position, recorded by the dispatcher as each chapter ends.
    std::vector<char> taken;    // complete from an earlier run, not downloaded again
    std::vector<char> fallback;  // from an earlier run too, but downloaded again; it stands if that fails
    std::vector<char> written;  // its chunk is completely written
    std::vector<char> outcomes;  // ChapterOutcome flags
    std::vector<int64_t> titleBytes;  // how long its chunk's title is, for the EPUB; -1 where none
    // Chapters complete in the chunk directory, for the interrupt note: workers count their own.
    mutable std::atomic<int64_t> complete{0};
    std::vector<ChapterNote> continuationsGone;
    std::vector<ChapterNote> pagesCut;
    std::vector<size_t> repeatedLinks;  // positions of the links whose page comes again later in the list
    std::vector<int64_t> keptOld;       // chapters downloaded again that failed, kept as they were
};

// Readies `run`, its settings and rules in place, for the downloads of `urls`: the slots, the bar, a
// record per chapter, the store's directory made, and the chapters an earlier run left complete (with
// resume) taken as written. `answer` is the answer to the question as the store keeps it.
void prepareChapters(Run& run, ChunkStore& store, std::vector<std::string> urls, const std::string& answer);

}  // namespace scrapers
