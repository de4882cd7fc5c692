// Reading pages: a page's bytes in, the catalogue's or a chapter's values out; no I/O, no console.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scrapers/page/charset.h"
#include "scrapers/config.h"
#include "scrapers/page/patterns.h"
#include "scrapers/page/selector.h"
#include "scrapers/page/url.h"

namespace scrapers {

// The catalogue's reading rules, compiled once per run.
struct CatalogueRules {
    Selector name;
    Selector contentList;
    std::string nameAttr;  // empty: the title is the name element's text
    Selector pages;        // further catalogue pages; matches nothing unless set
    std::optional<CharsetSetting> charset;  // unset: the run's one decision holds for every page
};

// The chapter page's reading rules, compiled once per run and shared by every worker.
struct ChapterRules {
    Selector chapterName;
    Selector content;
    Selector next;  // the link to the page the chapter goes on in; matches nothing unless set
    Selector drop;  // elements taken out of the content first; matches nothing unless set
    TextMode text = TextMode::Plain;
    std::shared_ptr<const Patterns> remove;     // null unless set
    std::shared_ptr<const Patterns> throttled;  // null unless set
    std::optional<CharsetSetting> charset;      // unset: the run's one decision holds for every page
};

// The rules a configuration asks for, compiled; nullopt with `err` naming the key when one of its values
// cannot be compiled (a pattern RE2 refuses, an unknown charset).
std::optional<CatalogueRules> catalogueRules(const C& config, std::string& err);
std::optional<ChapterRules> chapterRules(const C& config, std::string& err);

struct Catalogue {
    std::string title;
    std::vector<std::string> links;  // each link's href, in page order; empty when it has none
    std::vector<std::string> pages;  // further catalogue pages named on this one, as written
};

struct ChapterText {
    std::string title;
    std::string body;  // cleaned
    std::string next;  // the href of the page the chapter goes on in; empty when none
    // The content element holds text, or <p> elements, whatever the cleaning made of them.
    bool contentHasText = false;
    bool contentHasParagraphs = false;
    // The page is the one a site gives a client it finds too fast, not the chapter.
    bool throttled = false;
};

// A page as fetched: its bytes and the Content-Type it came with.
struct PageBytes {
    std::string_view raw;
    std::string_view contentType;
};

// `utf` is the run's charset decision: UTF-8 when set, GBK otherwise; with a charset rule it is only
// the last resort. Nullopt when the page could not be parsed.
std::optional<Catalogue> readCatalogue(PageBytes page, bool utf, const CatalogueRules& sel);
std::optional<ChapterText> readChapter(PageBytes page, bool utf, const ChapterRules& sel);

// A chapter link as written and the URL it stands for.
struct ChapterLink {
    std::string href;
    URL url;
};

// A catalogue page's chapter links, and the URL of the page they are on.
struct LinkPage {
    URL page;
    std::vector<std::string> hrefs;
};

struct ChapterList {
    std::vector<ChapterLink> links;
    int64_t leftOut = 0;  // links resolved to another host or scheme, which are not chapters of this book
};

// The final chapter list: each link joined to `base` (the path join) or resolved against its
// page's URL (LinkMode::Resolve, where links off the first page's host and non-web links are left out);
// then, as the configuration asks, each URL kept only at its last place, and the order reversed.
ChapterList chapterList(const std::vector<LinkPage>& pages, const URL& base, const Book& rules);

}  // namespace scrapers
