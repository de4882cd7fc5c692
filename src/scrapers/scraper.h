// The download run: settings, run state and the one main flow.
#pragma once

#include <cstdint>
#include <string>

namespace scrapers {

// Download settings, written by the command line before the run starts.
extern int64_t Jump;
extern int64_t Threads;
extern int64_t Retry;
extern bool Dry;

// Downloads the book whose catalogue page is at `meta` into "<title>.txt".
void Scrape(const std::string& meta);

}  // namespace scrapers
