// The proof of a layout on the pages the finder read, through mjf's own reading: what mjf will do.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scrapers/config.h"
#include "scrapers/layout/catalogue.h"
#include "scrapers/page/page.h"

namespace scrapers::layout {

// A page as fetched: its bytes as they came, and the tree the finder reads it by.
struct FetchedPage {
    PageView view;
    std::string raw;
    std::string contentType;
};

// A chapter read for the proof: its pages in order, and the title its link in the catalogue gives it.
struct ProofChapter {
    std::vector<const FetchedPage*> pages;
    std::string linkText;
};

struct Proof {
    std::vector<std::string> problems;  // empty: proved
    std::string title;                  // the book's title, as mjf reads it
    std::vector<std::string> urls, titles;  // the chapter list mjf reads with the layout, and its link texts
    std::vector<ChapterText> chapters;      // each chapter read, its pages joined as mjf joins them
};

// The chapter list `layout` gives over the catalogue's pages, as mjf makes it (joined to the site root,
// or to the catalogue's address when `extended`, where the layout joins links). Empty `why` and no
// list when a value cannot be compiled.
Proof listOf(const C& layout, const std::vector<const FetchedPage*>& catalogue, bool utf, bool extended);

// The list and the chapters read with `layout`: each chapter's title found and agreeing with its link
// (up to numbering and spacing), its body found, holding the page's main text and no line of its
// navigation; after the layout's remove and drop, no line recurring across chapters; the list without
// a repeat, in reading order.
Proof prove(const C& layout, const std::vector<const FetchedPage*>& catalogue, const std::vector<ProofChapter>& chapters,
            bool utf, bool extended);

// The chapter list the finder itself reads off the catalogue's pages, where it trusts one.
std::optional<std::vector<std::string>> ownList(const std::vector<const FetchedPage*>& catalogue);

// Whether two chapter lists name the same pages in the same order.
bool sameChapters(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Whether two layouts read the same story off the chapters read, whatever the indentation and the
// empty lines between its paragraphs.
bool sameStory(const Proof& a, const Proof& b);

// One selector of `key` on one page, as a person checks it in the browser's console: a line with how
// many elements it picks and the text (or `attribute`) of the first three. Empty for no selector.
std::string selectorMatches(const PageView& page, std::string_view key, const std::string& selector,
                            const std::string& attribute = "");

}  // namespace scrapers::layout
