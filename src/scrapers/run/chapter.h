// The chapter worker: one attempt at turning a chapter URL into its chunk file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "scrapers/run/run.h"

namespace scrapers {

// Pages one chapter may go on over, its first included.
inline constexpr int maxPagesPerChapter = 50;

// A chapter's next attempt, and what the attempts before it found.
struct ChapterJob {
    int64_t id = 0;         // the chapter's catalogue position
    int64_t retry = 0;      // attempts allowed after this one; below zero: the chapter is given up now
    bool first = true;      // no attempt was made yet
    bool allEmpty = true;   // every earlier attempt found an empty content under site.throttled
    std::string lastCause;  // why the last attempt failed
};

// What one attempt came to. The worker reports; the dispatcher alone records it in the run and finishes
// the chapter.
struct AttemptResult {
    bool finished = false;  // the chapter is finished: written, given up, or its chunk could not be made
    bool written = false;   // its chunk was written
    char outcome = 0;       // written: ChapterOutcome flags
    int64_t titleBytes = -1;  // written: how long the chunk's title is
    std::vector<ChapterNote> continuationsGone;  // pages the chapter named that are not there
    std::vector<ChapterNote> pagesCut;           // the chapter went on past maxPagesPerChapter
    std::chrono::milliseconds pause{0};  // not finished: the wait before `next`
    long status = 0;        // the HTTP status the chapter's page answered with when that failed the attempt
    bool unfit = false;     // the page was empty, or had neither the title nor the content element
    ChapterJob next;        // not finished: the attempt to make after the pause
};

// One attempt at the chapter of `job`: its page, and the pages it goes on in, fetched and read, and its
// chunk written; or, on a failure, the retry notice and the attempt to make next. A job whose allowance
// is used up gives the chapter up: its message, and one line on standard error with the chapter's
// number, URL and the cause of its last attempt.
AttemptResult fetchContent(const Run& run, const ChapterJob& job);

}  // namespace scrapers
