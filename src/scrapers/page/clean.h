// The cleaning that turns a chapter body's serialised HTML into the text of its chunk.
#pragma once

#include <string>
#include <string_view>

namespace scrapers {

// Turns a chapter body's inner HTML into the text of its chunk: the ends
// trimmed of Unicode white space; "&nbsp;" made a space, source line feeds
// dropped, each "<br/>" made a line feed; then on every line, everything
// from the first "<" to the last ">" removed when at least one character
// stands between them.
std::string cleanBody(std::string_view innerHtml);

}  // namespace scrapers
