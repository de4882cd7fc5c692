// The finder's reading of short texts: chapter numbers in link texts and titles, titles compared as a
// reader compares them, lines by their shape, and patterns a person can read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrapers::layout {

// The number of a chapter as its title writes it: "第12章", "第一百零三章", "第3回", "Chapter 7",
// "12. ...", "12、..."; nullopt when the text names none.
std::optional<int64_t> chapterNumber(std::string_view text);

// The number of a Chinese numeral ("一百零三", "两千", "十二") or of ASCII or full-width digits;
// nullopt for anything else.
std::optional<int64_t> numeralValue(std::string_view numeral);

// A title as a reader compares it: white space and punctuation gone, ASCII letters lower-cased, and a
// chapter's number written in digits ("第一章 天地" and "第1章天地" are one).
std::string comparable(std::string_view title);

// Whether a line is of a shape that no story line has: an id of hex digits, nothing but zero-width
// characters. The pattern that removes lines of that shape, or empty.
std::string shapePattern(std::string_view line);

// `text` as an RE2 pattern that matches it literally, its metacharacters escaped and nothing else.
std::string literalPattern(std::string_view text);

// Trimmed of Unicode white space at both ends.
std::string trimmed(std::string_view s);

// Characters of `s` as the finder weighs a text: one for each code point above the ASCII space.
size_t characters(std::string_view s);

// The lines of a text, each trimmed, the empty ones left out.
std::vector<std::string> nonEmptyLines(std::string_view text);

}  // namespace scrapers::layout
