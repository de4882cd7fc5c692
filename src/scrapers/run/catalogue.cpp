#include "scrapers/run/catalogue.h"

#include <deque>
#include <unordered_set>

#include "scrapers/page/decode.h"
#include "utils/console.h"
#include "utils/utf8.h"

namespace scrapers {

namespace {

Catalogue fetchPage(const Request& rq, bool first, const CatalogueRules& sel) {
    std::string err;
    std::optional<Response> resp = client->send(rq, &err);
    if (!resp || resp->status != 200)
        utils::fatal(utils::msg::CatalogueFailed, {resp ? utils::ErrorValue{} : utils::errorOf(utils::escapeControls(err))});
    if (resp->readError) utils::fatal(utils::msg::CatalogueFailed, {utils::errorOf(utils::escapeControls(*resp->readError))});
    // The first page alone decides the charset, for every page of the run.
    if (first) applyCharsetRule(resp->body);
    std::optional<Catalogue> page = readCatalogue({resp->body, resp->contentType}, utf, sel);
    if (!page) utils::fatal(utils::msg::CatalogueFailed, {utils::errorOf("the catalogue page could not be parsed")});
    return std::move(*page);
}

}  // namespace

FetchedCatalogue fetchCatalogue(const Request& first, const CatalogueRules& sel) {
    FetchedCatalogue out;
    Catalogue page = fetchPage(first, true, sel);
    out.title = std::move(page.title);
    URL firstPage = first.url;
    firstPage.hasFragment = false;
    firstPage.fragment.clear();
    std::unordered_set<std::string> seen{urlString(firstPage)};
    std::deque<URL> queue;
    URL current = first.url;
    for (;;) {
        for (const std::string& target : page.pages) {
            std::optional<URL> u = linkOnSite(current, target, first.url);
            if (!u) continue;
            if (seen.size() >= maxCataloguePages || !seen.insert(urlString(*u)).second) continue;
            queue.push_back(std::move(*u));
        }
        out.pages.push_back({std::move(current), std::move(page.links)});
        if (queue.empty()) break;
        current = std::move(queue.front());
        queue.pop_front();
        page = fetchPage(requestFor(current), false, sel);
    }
    return out;
}

}  // namespace scrapers
