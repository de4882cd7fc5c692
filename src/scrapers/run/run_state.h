// State shared between the download run and its chapter workers.
#pragma once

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

// What the run works out before the first worker starts and every worker reads: `basic` parsed, the
// chapter selectors compiled; and the one value workers write, each only its own flag.
struct RunContext {
    const ChunkDir* chunks = nullptr;
    bool resume = false;  // each chunk written is recorded in the chunk directory's state file
    URL base;
    ChapterRules selectors;
    // Every chapter URL of the catalogue, written out, when chapters may go on in further pages: a
    // "next page" link to one of them is the next chapter.
    std::unordered_set<std::string> chapterURLs;
    // One flag per chapter position, set by its worker once the chunk is completely written.
    std::vector<char> written;
    // One per chapter position: the body came out empty from a content element that holds text
    // (EmptyBody) or <p> elements (EmptyParagraphs); or the page had neither title nor body.
    std::vector<char> emptyBodies;
};

enum BodyOutcome : char { BodyFine = 0, EmptyBody = 1, EmptyParagraphs = 2, NoTitleNoBody = 3 };

// Decrements wg, gives back a slot and advances the bar, in this order.
void finishChapter();

}  // namespace scrapers
