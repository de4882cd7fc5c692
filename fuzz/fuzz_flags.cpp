// Command-line words (separated by NUL bytes) through the flag parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cmd/root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Starting with one empty word means n NUL bytes give n + 1 words, and empty input still
    // parses one empty word.
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) words.emplace_back();
        else words.back() += static_cast<char>(data[i]);
    }
    cmd::ParseOutcome out = cmd::parseFlags(cmd::rootFlags(), words);
    // An error that is set must carry a message.
    if (out.error && out.error->empty()) __builtin_trap();
    return 0;
}
