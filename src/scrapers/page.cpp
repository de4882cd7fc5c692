#include "scrapers/page.h"

#include "scrapers/clean.h"
#include "scrapers/decode.h"
#include "scrapers/html.h"

namespace scrapers {

namespace {

std::unique_ptr<Document> parsePage(std::string_view raw, bool utf, std::string& buf) {
    const Decoded page = g2u(raw, utf, buf);
    return parseHTML(page.text, page.knownUtf8);
}

}  // namespace

std::optional<Catalogue> readCatalogue(std::string_view raw, bool utf, const CatalogueSelectors& sel) {
    std::string buf;
    std::unique_ptr<Document> doc = parsePage(raw, utf, buf);
    if (!doc) return std::nullopt;
    Catalogue out;
    out.title = text(selectFirst(*doc, sel.name));
    for (const Node* a : selectAll(*doc, sel.contentList)) out.links.push_back(attr(a, "href"));
    return out;
}

std::optional<ChapterText> readChapter(std::string_view raw, bool utf, const ChapterSelectors& sel) {
    std::string buf;
    std::unique_ptr<Document> doc = parsePage(raw, utf, buf);
    if (!doc) return std::nullopt;
    ChapterText out;
    out.title = text(selectFirst(*doc, sel.chapterName));
    out.body = cleanBody(innerHTML(*doc, selectFirst(*doc, sel.content)));
    return out;
}

}  // namespace scrapers
