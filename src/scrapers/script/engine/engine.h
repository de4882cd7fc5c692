// The script helper's engine: SpiderMonkey, one context in the process, answering the requests of
// frames.h. The helper's loop (main.cpp) and the fuzzers, which run it in their own process, call it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scrapers::engine {

// What the C allocator has handed out and not taken back, in bytes; and, when `refuse` is set, a call
// that makes the allocator refuse what would pass `ceiling` (SIZE_MAX: nothing refused). The helper
// counts in its own allocator; without one (a sanitizer's allocator), the engine reads the sanitizer's
// count between its steps.
struct Meter {
    size_t (*allocated)() = nullptr;
    void (*refuse)(size_t ceiling) = nullptr;
    // Whether the allocator refused anything since the last call (and forgets it).
    bool (*refused)() = nullptr;
};
void setMeter(const Meter& meter);

// Starts the engine on the calling thread, which alone calls answer() afterwards; false with *err set.
bool start(std::string* err);

// One request's payload (without its length) to one reply frame (with it), appended to `reply`.
void answer(std::string_view request, std::string& reply);

}  // namespace scrapers::engine
