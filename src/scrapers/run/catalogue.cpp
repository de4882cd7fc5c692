#include "scrapers/run/catalogue.h"

#include <deque>
#include <functional>

#include "scrapers/page/charset.h"
#include "scrapers/page/decode.h"
#include "utils/console.h"
#include "utils/utf8.h"

namespace scrapers {

bool utf = false;

void applyCharsetRule(std::string_view raw, std::string_view contentType, bool warn) {
    const CatalogueCharset decided = catalogueCharset(raw, contentType);
    if (decided.utf) utf = true;
    if (!warn) return;
    if (!decided.declaredBy.empty()) utils::warn(utils::msg::DeclaredUtf8, {decided.declaredBy});
    if (decided.looksUtf8) utils::warn(utils::msg::LooksUtf8);
}

namespace {

struct CataloguePage {
    Catalogue page;
    URL url;  // where it came from, after redirects: its links are relative to this
    // Equal for equal bytes; fetchCatalogue compares this alone instead of keeping earlier bodies.
    size_t bodyHash = 0;
};

// The specified line says "<nil>" for an answer that is not 200; the reader learns the status here.
[[noreturn]] void failOnStatus(const Request& rq, long status) {
    const std::string shown = utils::excerpt(publicURL(rq.url));
    const bool blocked = status == 403 || status == 503;
    utils::complain(blocked ? utils::msg::CatalogueBlocked : utils::msg::CatalogueStatus,
                    {std::string_view(statusText(status)), std::string_view(shown)});
    utils::fatal(utils::msg::CatalogueFailed, {utils::ErrorValue{}});
}

CataloguePage fetchPage(const Request& rq, bool first, const CatalogueRules& sel) {
    std::string err;
    std::optional<Response> resp = client->send(rq, &err);
    if (!resp) utils::fatal(utils::msg::CatalogueFailed, {utils::errorOf(utils::escapeControls(err))});
    if (resp->status != 200) failOnStatus(rq, resp->status);
    if (resp->readError) utils::fatal(utils::msg::CatalogueFailed, {utils::errorOf(utils::escapeControls(*resp->readError))});
    if (first) {
        // The first page alone decides the charset, for every page of the run; and whether the run may
        // reach internal addresses: only when the catalogue is on one itself.
        applyCharsetRule(resp->body, resp->contentType, !sel.charset);
        client->keepPublicAfter(*resp);
    }
    const std::string url = urlString(resp->url);
    std::optional<Catalogue> page = readCatalogue({resp->body, resp->contentType, url}, utf, sel, &err);
    if (!page) utils::fatal(utils::msg::CatalogueFailed, {utils::errorOf(utils::escapeControls(err))});
    return {std::move(*page), std::move(resp->url), std::hash<std::string_view>{}(resp->body) ^ resp->body.size()};
}

// An empty find leaves the fact open, so a later page can still fill it.
void keepFirst(std::string& fact, std::string& found) {
    if (fact.empty()) fact = std::move(found);
}

}  // namespace

FetchedCatalogue fetchCatalogue(const Request& first, const CatalogueRules& sel) {
    FetchedCatalogue out;
    CataloguePage page = fetchPage(first, true, sel);
    out.title = std::move(page.page.title);
    out.looksLikeChapter = page.page.looksLikeChapter;
    // Links are relative to where the page came from, as a browser reads them: after a redirect to
    // another host, the book is on that one.
    out.url = page.url;
    for (URL firstPage : {first.url, page.url}) {
        firstPage.hasFragment = false;
        firstPage.fragment.clear();
        out.pageKeys.insert(samePageKey(firstPage));
    }
    // A page served under two URLs (the catalogue's own and the one its page list names) is read once.
    std::unordered_set<size_t> bodies;
    std::deque<URL> queue;
    URL current = page.url;
    size_t links = 0;
    for (;;) {
        if (bodies.insert(page.bodyHash).second) {
            for (const std::string& target : page.page.pages) {
                std::optional<URL> u = linkOnSite(current, target, out.url);
                if (!u) continue;
                std::string key = samePageKey(*u);
                if (out.pageKeys.contains(key)) continue;
                if (out.pageKeys.size() >= maxCataloguePages) {
                    out.cut = true;
                    continue;
                }
                out.pageKeys.insert(std::move(key));
                queue.push_back(std::move(*u));
            }
            BookFacts& f = page.page.facts;
            if (out.facts.cover.empty() && !f.cover.empty())
                if (std::optional<URL> cover = resolveReference(current, f.cover)) out.facts.cover = urlString(*cover);
            keepFirst(out.facts.author, f.author);
            keepFirst(out.facts.intro, f.intro);
            keepFirst(out.facts.lang, f.lang);
            links += page.page.links.size();
            if (links > maxChapterLinks) utils::fail(utils::msg::TooManyLinks, {static_cast<int64_t>(maxChapterLinks)});
            out.pages.push_back({std::move(current), std::move(page.page.links)});
        }
        if (queue.empty()) break;
        page = fetchPage(requestFor(std::move(queue.front())), false, sel);
        queue.pop_front();
        current = page.url;
    }
    return out;
}

Cover fetchCover(const std::string& url) {
    std::optional<URL> u = parseURL(url);
    const std::string shown = utils::excerpt(u ? publicURL(*u) : url);
    auto none = [&](std::string_view why) {
        utils::warn(utils::msg::CoverFailed, {why, std::string_view(shown)});
        return Cover{};
    };
    if (!u || (u->scheme != "http" && u->scheme != "https")) return none("只取 http 或 https 地址的封面");
    std::string err, cause;
    std::optional<Response> resp = client->send(requestFor(*u), &err, &cause);
    if (!resp) return none(cause);
    if (resp->status != 200) return none(statusText(resp->status));
    if (resp->readError) return none(utils::escapeControls(*resp->readError));
    if (resp->body.size() > maxCoverBytes) return none("大于 10 MiB");
    std::string why;
    std::optional<Cover> cover = acceptCover(resp->body, &why);
    if (!cover) return none(why);
    return std::move(*cover);
}

}  // namespace scrapers
