// The finder's decisions on a site's chapter pages: where the title and the body are, what inside the
// body is not the story, which lines recur as junk, and where a chapter goes on. Pure functions of
// parsed pages, compared across the chapters the finder read.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "scrapers/layout/catalogue.h"

namespace scrapers::layout {

// A chapter the finder read: its first page, the title the catalogue's link gives it, and the pages it
// goes on in.
struct ChapterSample {
    PageView page;
    std::string linkText;
    std::vector<PageView> more;
};

struct TitleDecision {
    std::string why;     // refused
    std::string selector;                // chapter.chaptername
    std::vector<std::string> remove;     // chapter.titleremove
    std::string comment;
};
// The element whose text is the chapter's title on every page, and what it holds beyond it (the book's
// title, a page counter, "最新章节") as patterns to take away.
TitleDecision decideTitle(const std::vector<ChapterSample>& samples, const std::string& bookTitle);

struct ContentDecision {
    std::string why;  // refused
    std::string selector;  // chapter.content
    bool tidy = false;     // chapter.text: tidy, for a body of paragraphs or inline markup
    bool all = false;      // chapter.all: the text stands in several sibling elements
    std::string drop;      // chapter.drop
    std::string comment, dropComment;
};
// The element that holds the story on every page: the one with the most text of its own, never one a
// style hides, named the same way on each page; and the elements inside it that are not the story.
ContentDecision decideContent(const std::vector<ChapterSample>& samples, const std::string& titleSelector);

struct NextDecision {
    std::string selector;  // chapter.next; empty when no chapter goes on over pages
    std::string text;      // chapter.nexttext: the link's text where it leads to the chapter's next page
    std::string comment;
};
// The link to the page a chapter goes on in: not a chapter of the list (`chapters`, by page key) nor a
// page of the catalogue, on the same host, saying "下一页" or leading to the chapter's own address with a
// page number.
NextDecision decideNext(const std::vector<ChapterSample>& samples, const std::unordered_set<std::string>& chapters,
                        const std::unordered_set<std::string>& cataloguePages);
// A page that is a chapter's and not a catalogue: a text with the links a chapter has to its neighbours,
// or a long text alone.
bool looksLikeChapterPage(const PageView& page);


struct RemoveDecision {
    std::vector<std::string> patterns;  // chapter.remove
    std::string comment;
};
// The lines that recur across the chapters' bodies as mjf reads them (`bodies`, one per chapter):
// promotion lines, watermarks, ids; written as the line itself, or its constant start, or its shape.
RemoveDecision decideRemove(const std::vector<std::string>& bodies);

}  // namespace scrapers::layout
