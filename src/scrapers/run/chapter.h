// The chapter worker: one chapter URL turned into one chunk file, with retries.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "scrapers/run/run_state.h"

namespace scrapers {

// The pause after a failed attempt; only tests shorten it.
extern std::chrono::milliseconds retryDelay;

// Pages one chapter may go on over, its first included.
inline constexpr int maxPagesPerChapter = 50;

// Fetches the chapter at catalogue position `id` from `url`, allowing `retry` more attempts, writes
// chunk id+1 into `tmp` and finishes the chapter exactly once.
void fetchContent(RunContext& run, int64_t id, const URL& url, int64_t retry);

}  // namespace scrapers
