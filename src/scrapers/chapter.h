// The chapter worker: one chapter link turned into one chunk file, with retries.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "scrapers/run_state.h"

namespace scrapers {

// The pause after a failed attempt; only tests shorten it.
extern std::chrono::milliseconds retryDelay;

// Fetches the chapter at catalogue position `id` from the link `subpath`, allowing `retry` more
// attempts, writes chunk id+1 into `tmp` and finishes the chapter exactly once.
void fetchContent(RunContext& run, int64_t id, const std::string& subpath, int64_t retry);

}  // namespace scrapers
