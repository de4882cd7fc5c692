// Reading pages: a page's bytes in, the catalogue's or a chapter's values out; no I/O, no console.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scrapers/config.h"
#include "scrapers/page/charset.h"
#include "scrapers/page/patterns.h"
#include "scrapers/page/selector.h"
#include "scrapers/page/url.h"

namespace scrapers {

class Script;

// The catalogue's reading rules, compiled once per run.
struct CatalogueRules {
    Selector name;
    Selector contentList;
    std::string nameAttr;  // empty: the title is the name element's text
    Selector pages;        // further catalogue pages; matches nothing unless set
    Selector author, intro, cover;          // book facts; each matches nothing unless set
    std::shared_ptr<const Script> script;   // run on each page's text before it is read; null unless set
    std::optional<CharsetSetting> charset;  // unset: the run's one decision holds for every page
    Selector chapterContent;  // chapter.content: a page without links that matches it is a chapter's
};

// The chapter page's reading rules, compiled once per run and shared by every worker.
struct ChapterRules {
    Selector chapterName;
    Selector content;
    Selector next;  // the link to the page the chapter goes on in; matches nothing unless set
    Selector drop;  // elements taken out of the content first; matches nothing unless set
    TextMode text = TextMode::Plain;
    bool all = false;                             // every element content matches, not the first
    std::shared_ptr<const Patterns> nextText;     // the next link's text must match one; null: any
    std::shared_ptr<const Patterns> remove;       // null unless set
    std::shared_ptr<const Patterns> titleRemove;  // null unless set
    std::shared_ptr<const Patterns> throttled;    // null unless set
    std::shared_ptr<const Script> script;         // null unless set
    std::optional<CharsetSetting> charset;        // unset: the run's one decision holds for every page
};

// The rules a configuration asks for, compiled; nullopt with `err` naming the key when one of its values
// cannot be compiled (a pattern RE2 refuses, a selector of an optional key, a script, an unknown
// charset). `warnings` receives a line for each of the four page selectors that cannot be compiled:
// they match nothing, as they always have, but the user should know why.
std::optional<CatalogueRules> catalogueRules(const C& config, std::string& err, std::vector<std::string>& warnings);
std::optional<ChapterRules> chapterRules(const C& config, std::string& err, std::vector<std::string>& warnings);

// What the catalogue says of the book beyond its title: for the EPUB.
struct BookFacts {
    std::string author;
    std::string intro;
    std::string cover;  // as written on the page: resolve it against the page's URL
    std::string lang;   // <html lang>
};

struct Catalogue {
    std::string title;
    std::vector<std::string> links;  // each link's href, in page order; empty when it has none
    std::vector<std::string> pages;  // further catalogue pages named on this one, as written
    BookFacts facts;
    bool looksLikeChapter = false;  // no chapter links, and chapter.content matches: a chapter's page
};

// Why a chapter page is not the chapter: the page a site gives a client it finds too fast (one of the
// site.throttled patterns matches its content), or, with site.throttled set, an empty content, which may
// be the same thing or a chapter that really is empty.
enum class Throttle : unsigned char { None, Pattern, Empty };

struct ChapterText {
    std::string title;
    std::string body;  // cleaned
    std::string next;  // the href of the page the chapter goes on in; empty when none
    bool titleFound = false;    // chapter.chaptername matched an element
    bool contentFound = false;  // chapter.content matched an element
    // The content element holds text, or <p> elements, whatever the cleaning made of them.
    bool contentHasText = false;
    bool contentHasParagraphs = false;
    Throttle throttled = Throttle::None;
};

// A page as fetched: its bytes, the Content-Type it came with, and its URL (for scripts).
struct PageBytes {
    std::string_view raw;
    std::string_view contentType;
    std::string_view url;
};

// A page that could not be read: the parser ran out of memory, or the script of the rules failed
// (threw, or ran out of time or memory); `error` says which.
struct PageError {
    std::string error;
};

// `utf` is the run's charset decision: UTF-8 when set, GBK otherwise; with a charset rule it is only
// the last resort. A page that cannot be read gives `err` and nullopt.
std::optional<Catalogue> readCatalogue(PageBytes page, bool utf, const CatalogueRules& sel, std::string* err = nullptr);
std::optional<ChapterText> readChapter(PageBytes page, bool utf, const ChapterRules& sel, std::string* err = nullptr);

// Whether a link's text lets the chapter go on there: always without nexttext patterns.
bool followsNext(const ChapterRules& sel, std::string_view linkText);

// The page a chapter goes on in, from the `next` href read off `page`: on the same host, not a page
// `stop` names by its page key (a chapter of the list, a page of the catalogue), not fetched yet
// (`fetched` takes its key).
std::optional<URL> continuation(const URL& page, std::string_view next,
                                const std::function<bool(const std::string&)>& stop,
                                std::unordered_set<std::string>& fetched);

// A chapter's next page read onto what it had: its body after a line feed, its content found where
// any page's was.
void appendContinuation(ChapterText& chapter, const ChapterText& page);

// The most chapter links a book may have: far beyond any real book, and a bound on the memory the list
// can take.
inline constexpr size_t maxChapterLinks = 200000;

// A catalogue page's chapter links, as written, and the URL of the page they are on.
struct LinkPage {
    URL page;
    std::vector<std::string> hrefs;
};

// The book's chapters: each chapter's URL once, written out, in the final order.
struct ChapterList {
    std::vector<std::string> urls;
    std::string firstHref;  // the href of the first chapter, as the question shows it
    int64_t leftOut = 0;    // links resolved to another host or scheme, which are not chapters of this book
    // Without book.unique: the positions, in the final order, of the links whose page comes again later
    // in the list (the ones book.unique would leave out).
    std::vector<size_t> repeated;
};

// The final chapter list: each link joined to `base` (the path join) or resolved against its
// page's URL (LinkMode::Resolve, where links off the first page's host and non-web links are left out);
// then, as the configuration asks, each page kept only at its last place, and the order reversed.
ChapterList chapterList(const std::vector<LinkPage>& pages, const URL& base, const Book& rules);

}  // namespace scrapers
