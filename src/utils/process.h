// The end of the process, for the paths that must not wait for anything.
#pragma once

namespace utils {

// Ends the process at once: nothing is flushed or destroyed, workers are not waited for.
[[noreturn]] void exitNow(int status);

}  // namespace utils
