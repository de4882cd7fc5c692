// The tidy text mode: a chapter body built paragraph by paragraph from the parsed tree.
#pragma once

#include <string>
#include <string_view>

#include "scrapers/page/html.h"

namespace scrapers {

// The text of content's subtree, as paragraphs. p, div, h1-h6, li, tr,
// blockquote and pre (HTML elements) end a paragraph where they start and
// where they end, br and each line break inside a pre where they stand;
// script, style, noscript, template and comments give no text. A paragraph
// is trimmed of white space (Unicode's White_Space, U+00A0 and U+3000 among it) at both ends, each run
// of ASCII white space inside it becomes one space, and an empty one
// vanishes. A first paragraph equal to the chapter title (trimmed and
// collapsed the same way) is dropped. The result is the paragraphs joined by
// '\n' with none after the last (no paragraph holds one); empty for a null
// content.
std::string tidyParagraphs(const Node* content, std::string_view chapterTitle);

// Each paragraph after two U+3000, as the tidy text shows them.
std::string indentParagraphs(std::string_view paragraphs);

// The tidy text of content: its paragraphs, indented.
std::string tidyText(const Node* content, std::string_view chapterTitle);

}  // namespace scrapers
