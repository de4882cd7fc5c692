/*
 * Compiles the configuration's selectors and patterns into rule sets, reads catalogue and chapter
 * pages with them, and builds the ordered chapter list from the hrefs collected. Both readers take
 * the same path: raw bytes are decoded, parsed into a document and queried with the rules, and a
 * failed parse gives nullopt. Hrefs leave the readers as written in the page; chapterList turns
 * the catalogue's into URLs later, when the page each came from is known.
 */
#include "scrapers/page.h"

#include <algorithm>
#include <unordered_map>

#include "scrapers/clean.h"
#include "scrapers/decode.h"
#include "scrapers/drop.h"
#include "scrapers/html.h"
#include "scrapers/tidy.h"
#include "utils/utf8.h"

namespace scrapers {

namespace {

// The decoded text can be a view of `buf` or of the page's own bytes, so callers declare `buf`
// before the document and it is destroyed after it.
std::unique_ptr<Document> parsePage(PageBytes bytes, bool utf, const std::optional<CharsetSetting>& charset,
                                    std::string& buf) {
    // With a charset setting, `utf` is just Auto's fallback: a page with no byte-order mark,
    // header charset or <meta> label and `utf` false is read as GBK.
    const Decoded page = charset ? decodeAs(pageCharset(*charset, bytes.raw, bytes.contentType, utf ? Charset::Utf8 : Charset::Gbk),
                                            bytes.raw, buf)
                                 : g2u(bytes.raw, utf, buf);
    return parseHTML(page.text, page.knownUtf8);
}

std::optional<CharsetSetting> charsetRule(const C& config) {
    if (config.Site.Charset.empty()) return std::nullopt;
    return charsetSetting(config.Site.Charset);
}

// Patterns from an optional key; checked when the configuration was read.
std::shared_ptr<const Patterns> optionalPatterns(const std::vector<std::string>& texts) {
    if (texts.empty()) return nullptr;
    std::optional<Patterns> p = compilePatterns(texts);
    return p ? std::make_shared<const Patterns>(std::move(*p)) : nullptr;
}

// A selector from an optional key: one that matches nothing when the key is not set.
Selector optionalSelector(const std::string& text) { return text.empty() ? Selector{} : compileSelector(text); }

bool holdsParagraph(const Node* content) {
    for (const Node* n = firstChild(content) ? nextInTree(content, content) : nullptr; n; n = nextInTree(n, content)) {
        if (isElement(n) && namespaceOf(n) == Namespace::Html && tagOf(n) == tagNamed("p")) return true;
    }
    return false;
}

}  // namespace

// Values are matched to fields by position, so their order here must follow the struct's.
CatalogueRules catalogueRules(const C& config) {
    return {compileSelector(config.Book.Name), compileSelector(config.Book.ContentList), config.Book.NameAttr,
            optionalSelector(config.Book.Pages), charsetRule(config)};
}

ChapterRules chapterRules(const C& config) {
    return {compileSelector(config.Chapter.ChapterName),
            compileSelector(config.Chapter.Content),
            optionalSelector(config.Chapter.Next),
            optionalSelector(config.Chapter.Drop),
            config.Chapter.Text,
            optionalPatterns(config.Chapter.Remove),
            optionalPatterns(config.Site.Throttled),
            charsetRule(config)};
}

std::optional<Catalogue> readCatalogue(PageBytes page, bool utf, const CatalogueRules& sel) {
    std::string buf;
    std::unique_ptr<Document> doc = parsePage(page, utf, sel.charset, buf);
    if (!doc) return std::nullopt;
    Catalogue out;
    const Node* name = selectFirst(*doc, sel.name);
    out.title = sel.nameAttr.empty() ? text(name) : attr(name, sel.nameAttr);
    for (const Node* a : selectAll(*doc, sel.contentList)) out.links.push_back(attr(a, "href"));
    if (valid(sel.pages)) {
        for (const Node* e : selectAll(*doc, sel.pages)) {
            std::string_view target;
            // An <option value="/list_2.html"> has no href, so its value is taken; an empty href
            // falls back the same way.
            if (!findAttribute(e, "href", target) || target.empty()) findAttribute(e, "value", target);
            if (!target.empty()) out.pages.emplace_back(target);
        }
    }
    return out;
}

std::optional<ChapterText> readChapter(PageBytes page, bool utf, const ChapterRules& sel) {
    std::string buf;
    std::unique_ptr<Document> doc = parsePage(page, utf, sel.charset, buf);
    if (!doc) return std::nullopt;
    ChapterText out;
    out.title = text(selectFirst(*doc, sel.chapterName));
    const Node* content = selectFirst(*doc, sel.content);
    // Judged before anything is dropped or cleaned. Blank content counts as throttled just when
    // patterns are configured; otherwise it goes on to the empty-body checks below.
    if (sel.throttled) {
        const std::string shown = text(content);
        out.throttled = utils::trimSpace(shown).empty() || anyMatch(*sel.throttled, shown);
        if (out.throttled) return out;
    }
    // Must precede the body and the next link, which are both read from the tree as this leaves
    // it.
    if (valid(sel.drop)) dropMatching(*doc, content, sel.drop);
    if (sel.text == TextMode::Tidy) {
        out.body = tidyText(content, out.title, sel.remove.get());
    } else {
        out.body = cleanBody(innerHTML(*doc, content));
        if (sel.remove) out.body = removeMatchesFromBody(*sel.remove, out.body);
    }
    if (out.body.empty() && content) {
        out.contentHasText = !utils::trimSpace(text(content)).empty();
        // Paragraphs are what the plain cleaning cannot read; the tidy mode reads them.
        out.contentHasParagraphs = sel.text == TextMode::Plain && holdsParagraph(content);
    }
    if (valid(sel.next)) out.next = attr(selectFirst(*doc, sel.next), "href");
    return out;
}

ChapterList chapterList(const std::vector<LinkPage>& pages, const URL& base, const Book& rules) {
    ChapterList out;
    const URL* first = pages.empty() ? nullptr : &pages.front().page;
    for (const LinkPage& page : pages) {
        for (const std::string& href : page.hrefs) {
            if (rules.Links == LinkMode::Join) {
                out.links.push_back({href, chapterURL(base, href)});
                continue;
            }
            // Each href is resolved against the page it stood on, but checked against the first
            // page. `first` is null just when there are no pages, and then this loop does not run.
            std::optional<URL> u = linkOnSite(page.page, href, *first);
            if (!u) {
                ++out.leftOut;
                continue;
            }
            out.links.push_back({href, std::move(*u)});
        }
    }
    if (rules.Unique) {
        // Keep each URL at its last place: a "latest chapters" block above the full list goes.
        std::unordered_map<std::string, size_t> last;
        // Later indexes overwrite earlier ones: for c3, c1, c2, c3 the map ends with c3 at 3, so
        // index 0 is skipped and c1, c2, c3 remain.
        for (size_t i = 0; i < out.links.size(); ++i) last[urlString(out.links[i].url)] = i;
        std::vector<ChapterLink> kept;
        for (size_t i = 0; i < out.links.size(); ++i)
            if (last[urlString(out.links[i].url)] == i) kept.push_back(std::move(out.links[i]));
        out.links = std::move(kept);
    }
    // Reversing before the duplicates go would keep the wrong copy: c3, c1, c2, c3 would end as
    // c2, c1, c3 instead of c3, c2, c1.
    if (rules.Reverse) std::reverse(out.links.begin(), out.links.end());
    return out;
}

}  // namespace scrapers
