// The end by SIGINT or SIGTERM: what the process still does in its signal handler before it ends as the
// signal ends it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace utils {

// Installs the handler once (a signal the process was started ignoring stays ignored). It runs the
// hooks, writes the interrupt note, then ends the process by the signal.
void installTerminationHandler();

// A function for the handler to call; it may only do what a signal handler may. At most four.
void addTerminationHook(void (*hook)());

// The line written to standard error when the process is ended by one of the signals: `before`, the
// value `count` has at that moment, then `after`. The texts are copied now (at most 1 KiB each), since
// the handler may neither allocate nor lock. Replaced by the next call; cleared by clearInterruptNote.
void setInterruptNote(std::string_view before, const std::atomic<int64_t>* count, std::string_view after);
void clearInterruptNote();

}  // namespace utils
