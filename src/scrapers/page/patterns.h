// The chapter.remove patterns: RE2 expressions whose matches are cut out of a body, line by line.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace scrapers {

// Compiled once at start-up and then only read, from every download thread
// at once, which RE2 allows.
struct Patterns {
    std::vector<std::shared_ptr<const re2::RE2>> list;
};

struct PatternError {
    std::string pattern;  // as written
    std::string message;  // RE2's
};

// Compiles the texts in order, as UTF-8, with RE2's Perl-like syntax. On the
// first text RE2 refuses, nullopt and that text with RE2's reason in *err (err
// may be null). RE2 itself prints nothing.
std::optional<Patterns> compilePatterns(const std::vector<std::string>& texts, PatternError* err = nullptr);

// s without the white space a line is trimmed of or counted blank by: every
// character of Unicode's White_Space property (U+00A0, U+2003 and U+3000
// among them), at both ends.
std::string_view trimBlank(std::string_view s);

// Removes every match of each pattern in turn from one line, in which "^"
// and "$" match at the ends. False when the line is to be dropped: something
// was removed and what is left is empty or blank. A line without a match is
// left as it is and kept, even a blank one.
bool removeMatches(const Patterns& p, std::string& line);

// Whether one of the patterns matches somewhere in text.
bool anyMatch(const Patterns& p, std::string_view text);

// removeMatches applied to each line of a body (its pieces between '\n'),
// the lines kept joined again by '\n'.
std::string removeMatchesFromBody(const Patterns& p, std::string_view body);

}  // namespace scrapers
