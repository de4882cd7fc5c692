// The layout as the mjf.yml a person reads: the keys it sets, each after a comment that says what was
// found.
#pragma once

#include <map>
#include <string>

#include "scrapers/config.h"

namespace scrapers::layout {

// The file for `layout`: the keys whose values differ from a configuration that sets nothing (the four
// page selectors always), in sections, each value quoted so that YAML reads it back as written, each
// key after the comment `comments` has for it ("book.contentlist" → "142 chapter links, ..."), and
// `header` as comment lines at the top.
std::string layoutYaml(const C& layout, const std::map<std::string, std::string>& comments, const std::string& header);

// Whether reading `text` back gives `layout`'s keys (the ones the finder writes).
bool readsBackAs(const std::string& text, const C& layout);

}  // namespace scrapers::layout
