// The catalogue step: the catalogue page, and the further pages it names, fetched and read.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "scrapers/book/epub.h"
#include "scrapers/net/client.h"
#include "scrapers/page/page.h"

namespace scrapers {

// Whether the site's pages are UTF-8: decided once per run from the catalogue page, before any chapter
// worker starts; never cleared.
extern bool utf;

// Sets `utf` when the catalogue page is to be read as UTF-8 (catalogueCharset); leaves it as it is
// otherwise. `warn`: say on standard error when its declaration overruled the rule, or when it looks
// like UTF-8 that will be read as GBK.
void applyCharsetRule(std::string_view raw, std::string_view contentType = {}, bool warn = false);

// Catalogue pages one book may have, the first one included.
inline constexpr size_t maxCataloguePages = 1000;

struct FetchedCatalogue {
    std::string title;            // from the first page
    URL url;                      // the first page's, after redirects: what chapter links are joined to
    bool looksLikeChapter = false;  // the first page has no chapter links, and holds a chapter's content
    std::vector<LinkPage> pages;  // the first page, then the further ones in the order found
    BookFacts facts;              // the first of each fact the pages give, in that order; the cover as a URL
    std::unordered_set<std::string> pageKeys;  // every catalogue page read, by samePageKey
    bool cut = false;             // pages past maxCataloguePages were named and left out
};

// Fetches the catalogue page `first`, applies the charset rule to it, and reads it; then, breadth-first,
// every further page it or a later page names (each page once, on the first page's host; a page whose
// bytes are those of one already read is not read again). Ends the process with the catalogue message
// when a page cannot be fetched or read, and with a message of its own when the pages name more than
// maxChapterLinks chapter links.
FetchedCatalogue fetchCatalogue(const Request& first, const CatalogueRules& sel);

// Covers larger than this are no cover: a few hundred kilobytes is usual.
inline constexpr size_t maxCoverBytes = size_t{10} << 20;

// The cover the catalogue names, fetched once through the client. It may sit on another host (covers
// often do), but only http or https, at most maxCoverBytes, and a picture readers show (acceptCover). A
// cover that cannot be had is one line on standard error and no cover; it never fails the book.
Cover fetchCover(const std::string& url);

}  // namespace scrapers
