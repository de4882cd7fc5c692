// The lines at the end of the downloads: what the chapters met on the way, and the verdict on a run
// whose chapters came out without text.
#pragma once

#include "scrapers/run/run.h"

namespace scrapers {

// Lines on standard error for content elements not found, bodies that came out empty, pages a limit cut
// off and continuation pages that are gone; `catalogueCut`: the catalogue named more pages than are read.
void reportOnChapters(Run& run, bool catalogueCut);

// Chapters were written, and not one of them had a body (or, worse, a title either): the selectors do
// not fit the site, and a book of titles or empty lines must not replace a good one. Ends the process
// then. Chapters taken from an earlier run had what it took then.
void mustHaveText(const Run& run);

}  // namespace scrapers
