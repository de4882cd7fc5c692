// The chapter worker: one chapter link turned into one chunk file, with retries.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace scrapers {

// The pause after a failed attempt; only tests shorten it.
extern std::chrono::milliseconds retryDelay;

// Fetches the chapter at catalogue position `id` from the link `subpath`, allowing `retry` more
// attempts, writes chunks/<id+1>.txt and finishes the chapter exactly once.
void fetchContent(int64_t id, const std::string& subpath, int64_t retry);

}  // namespace scrapers
