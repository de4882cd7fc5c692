// The finder's view of a parsed page: what a reader sees of it, how an element can be named in a
// selector a person reads, and whether a selector picks exactly the elements meant.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scrapers/page/html.h"
#include "scrapers/page/selector.h"

namespace scrapers::layout {

// What a page hides: elements with a `hidden` attribute or an inline style that hides them, and the
// elements its own <style> rules hide.
struct Hidden {
    std::unordered_set<const Node*> styled;
    bool hides(const Node* e) const;  // e itself
    bool within(const Node* e) const;  // e or an element around it
};
Hidden hiddenOf(const Document& doc);

bool isTag(const Node* e, std::string_view lowerName);
std::string idOf(const Node* e);
std::vector<std::string> classesOf(const Node* e);

// Names a CSS identifier may be written with as it is ("chapter-list", not "1st" or "a:b").
bool plainIdentifier(std::string_view name);

// The elements of the page in document order, below `root` (the document when null).
std::vector<const Node*> elementsOf(const Document& doc, const Node* root = nullptr);

// The text a reader sees in e: text nodes outside script, style, noscript, template and hidden
// elements, joined with nothing between.
std::string visibleText(const Node* e, const Hidden& hidden);

// Characters of that text, counted as a reader counts them (one a character, white space left out).
size_t visibleLength(const Node* e, const Hidden& hidden);

// How e is named on its own: "#id" where it has a plain id, else its tag with its plain classes
// ("div.read-content"), else its tag.
std::string ownName(const Node* e);

// Names for e that pick it out of the page, shortest and plainest first: "#id", ".class", "tag.class",
// and each of those under the nearest ancestors (up to three) that have a plain id or class ("#main h1",
// ".left ul"). Given what the page hides, also names that pass over hidden copies before e
// (".readtxt:not(.kt)").
std::vector<std::string> namesFor(const Document& doc, const Node* e, const Hidden* hidden = nullptr);

// Whether `selector` selects exactly `nodes`, in that order.
bool selectsExactly(const Document& doc, std::string_view selector, const std::vector<const Node*>& nodes);

// Whether the first element `selector` selects is `e`.
bool selectsFirst(const Document& doc, std::string_view selector, const Node* e);

}  // namespace scrapers::layout
