// The downloads: every chapter's attempts on the worker threads, at most `threads` at once.
#pragma once

#include <cstdint>
#include <vector>

#include "scrapers/run/run.h"

namespace scrapers {

struct Downloads {
    // Every first attempt of the first chapters found no page (404 or 410), or only pages with neither
    // the title nor the content element, and no chapter was written: the links or the selectors are
    // wrong, and the rest was not tried.
    bool stoppedEarly = false;
    bool unfit = false;   // stopped for pages the selectors do not fit
    long status = 0;      // the status they answered with (404 or 410)
    int64_t watched = 0;  // how many first attempts that was
};

// Chapters watched for the early end, the same however many threads run: enough that a few missing
// pages do not end a run, few enough that a wrong link form is found within seconds. Only a book with
// nothing of it downloaded before is watched: once a chapter was had with these links, missing chapters
// are missing chapters.
inline constexpr int64_t earlyEndWatch = 8;

// Downloads every chapter of run.urls but those flagged in run.taken (complete from an earlier run,
// counted as finished at once), run.retry more attempts each after the first. New chapters start in
// catalogue order, each attempt on a download slot of run.max; a failed attempt gives its slot back for
// its pause, and the retry takes one again, ahead of new chapters, once the pause is over. What each
// chapter came to is recorded in the run. Returns when every chapter is finished, or once the attempts in
// flight are done after an early end.
Downloads downloadChapters(Run& run);

}  // namespace scrapers
