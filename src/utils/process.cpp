/*
 * Ends the process through _Exit, which skips atexit handlers too.
 */
#include "utils/process.h"

#include <cstdlib>

namespace utils {

void exitNow(int status) { std::_Exit(status); }

}  // namespace utils
