// Takes the elements a chapter's drop selector names out of its content element.
#pragma once

#include <cstddef>

#include "scrapers/page/html.h"
#include "scrapers/page/selector.h"

namespace scrapers {

// Removes from d's tree every element matching s that lies strictly inside
// content, with all it holds, so that innerHTML and the tidy walk of content
// no longer see it. content itself stays even when it matches. Returns how
// many subtrees went; a match inside another match goes with it and is not
// counted. Nothing happens for a null content or an invalid selector.
size_t dropMatching(Document& d, const Node* content, const Selector& s);

}  // namespace scrapers
