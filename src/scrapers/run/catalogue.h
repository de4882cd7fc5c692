// The catalogue step: the catalogue page, and the further pages it names, fetched and read.
#pragma once

#include <string>
#include <vector>

#include "scrapers/net/client.h"
#include "scrapers/page/page.h"

namespace scrapers {

// Catalogue pages one book may have, the first one included.
inline constexpr size_t maxCataloguePages = 1000;

struct FetchedCatalogue {
    std::string title;            // from the first page
    std::vector<LinkPage> pages;  // the first page, then the further ones in the order found
};

// Fetches the catalogue page `first`, applies the charset rule to it, and reads it; then, breadth-first,
// every further page it or a later page names (each URL once, on the first page's host). Ends the
// process with the catalogue message when a page cannot be fetched or read.
FetchedCatalogue fetchCatalogue(const Request& first, const CatalogueRules& sel);

}  // namespace scrapers
