// Reading pages: a page's bytes in, the catalogue's or a chapter's values out; no I/O, no console.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scrapers/selector.h"

namespace scrapers {

// The catalogue's selectors, compiled once per run.
struct CatalogueSelectors {
    Selector name;
    Selector contentList;
};

// The chapter page's selectors, compiled once per run and shared by every worker.
struct ChapterSelectors {
    Selector chapterName;
    Selector content;
};

struct Catalogue {
    std::string title;
    std::vector<std::string> links;  // each link's href, in catalogue order; empty when it has none
};

struct ChapterText {
    std::string title;
    std::string body;  // cleaned
};

// `utf` is the run's charset decision: UTF-8 when set, GBK otherwise. Nullopt when the page could not
// be parsed.
std::optional<Catalogue> readCatalogue(std::string_view raw, bool utf, const CatalogueSelectors& sel);
std::optional<ChapterText> readChapter(std::string_view raw, bool utf, const ChapterSelectors& sel);

}  // namespace scrapers
