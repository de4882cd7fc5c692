// The command-line flag parser: long flags with one-letter shorthands, integer flags and switches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cmd {

enum class FlagKind { Int, Bool };

struct Flag {
    std::string name;
    char shorthand = 0;  // 0: none
    FlagKind kind = FlagKind::Bool;
    std::string usage;
    int64_t* intValue = nullptr;
    bool* boolValue = nullptr;
    int64_t intDefault = 0;
};

struct ParseOutcome {
    std::vector<std::string> args;  // positional arguments in order
    std::optional<std::string> error;
};

// Reads the words left to right, setting flag values as it goes; stops at the first error.
ParseOutcome parseFlags(const std::vector<Flag>& flags, const std::vector<std::string>& words);

// The flag list of the usage block, one line a flag in byte order of the long names.
std::string flagUsages(std::vector<Flag> flags);

// Integer and switch syntax; the error is the reason text of an invalid value.
std::optional<int64_t> parseInt(std::string_view s, std::string* reason);
std::optional<bool> parseBool(std::string_view s, std::string* reason);

// Quoted forms used in error messages: a byte in single quotes, a text in double quotes.
std::string quoteChar(unsigned char c);
std::string quoteText(std::string_view s);

}  // namespace cmd
