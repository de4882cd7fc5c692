// The download run: its settings and the one main flow that orders the steps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scrapers/net/client.h"
#include "scrapers/page/page.h"

namespace scrapers {

inline constexpr int64_t defaultThreads = 16;
inline constexpr int64_t defaultRetry = 5;

// Download settings, written by the command line before the run starts.
extern int64_t Jump;
extern int64_t Threads;
extern int64_t Retry;
extern bool Dry;

// The GET request for a URL text; ends the process when the text is no URL.
Request mustGetRq(std::string_view uri);

// The configuration's reading rules, compiled once.
struct Rules {
    CatalogueRules catalogue;
    ChapterRules chapter;
};

// Start-up step, after the configuration: its reading rules compiled for the run. Ends the process with
// a message naming the key when a value cannot be compiled.
Rules mustCompileRules();

// Downloads the book whose catalogue page is at `meta` into "<title>.txt".
void Scrape(const std::string& meta, const Rules& rules);

}  // namespace scrapers
