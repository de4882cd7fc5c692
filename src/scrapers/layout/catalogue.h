// The finder's decisions on a catalogue: its further pages, the chapter list, and what it says of the
// book. Each a pure function of parsed pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scrapers/layout/dom.h"
#include "scrapers/page/url.h"

namespace scrapers::layout {

// A page as the finder read it: where it came from (after redirects) and its tree.
struct PageView {
    URL url;
    const Document* doc = nullptr;
    Hidden hidden;
};

// A link of a page.
struct Anchor {
    const Node* node = nullptr;
    std::string href;  // as written
    URL url;           // resolved against the page
    std::string key;   // samePageKey(url)
    std::string text;  // what a reader sees, trimmed
};

// The links of a page a reader can see and follow: http or https on the page's own host.
std::vector<Anchor> anchorsOf(const PageView& page);

// What a link's URL is like, beside the other links of its page: the digits of its last part (and of
// its query's values) made one placeholder, those of its folders kept where the page's own URL has them,
// so that a book's chapters share one shape and another book's chapters another.
std::string shapeOf(const URL& link, const URL& page);

// The further pages of a catalogue split over several: a <select> of them, or the links of its page
// list ("下一页"). Empty `selector` when the page names none.
struct PagesDecision {
    std::string selector;
    std::string comment;
};
PagesDecision decidePages(const PageView& first, const std::string& chapterShape);

// The shape most of the page's links to chapters have, or empty when no shape has enough of them.
std::string chapterShape(const PageView& page);

// The chapter list of the catalogue's pages (in the order mjf reads them).
struct ListDecision {
    std::string why;  // refused: why no list can be trusted
    std::string selector;  // book.contentlist
    bool unique = false;   // book.unique: copies of the list's end stand above it in the same element
    bool reverse = false;  // book.reverse: the newest chapter comes first
    std::vector<std::string> urls;    // each chapter, in reading order
    std::vector<std::string> titles;  // its link's text
    std::string comment;
};
ListDecision decideChapterList(const std::vector<PageView>& pages, const std::string& shape);

// What the catalogue says of the book, each as the key to write (empty where the page has none).
struct FactsDecision {
    std::string name, nameAttr, title;  // book.name (with book.nameattr), or the title written out
    std::string titleText;               // the bare title, whichever way it is had
    std::string author, intro, cover;    // selectors
    std::string comment;                 // for book.name or book.title
};
FactsDecision decideFacts(const PageView& page);

// "第12章" ... the number of each title in the list, or -1: from the link text, else the last digits of
// its URL's path.
std::vector<int64_t> chapterNumbers(const std::vector<std::string>& urls, const std::vector<std::string>& titles);

// Whether numbers mostly go up (`up`) or down, counting the neighbours that are both known.
bool mostly(const std::vector<int64_t>& numbers, bool up);

}  // namespace scrapers::layout
