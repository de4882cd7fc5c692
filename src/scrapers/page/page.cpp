#include "scrapers/page/page.h"

#include <algorithm>
#include <unordered_map>

#include "scrapers/page/clean.h"
#include "scrapers/page/decode.h"
#include "scrapers/page/drop.h"
#include "scrapers/page/html.h"
#include "scrapers/page/tidy.h"
#include "utils/console.h"
#include "utils/utf8.h"

namespace scrapers {

namespace {

std::unique_ptr<Document> parsePage(PageBytes bytes, bool utf, const std::optional<CharsetSetting>& charset,
                                    std::string& buf) {
    const Decoded page = charset ? decodeAs(pageCharset(*charset, bytes.raw, bytes.contentType, utf ? Charset::Utf8 : Charset::Gbk),
                                            bytes.raw, buf)
                                 : g2u(bytes.raw, utf, buf);
    return parseHTML(page.text, page.knownUtf8);
}

bool charsetRule(const C& config, std::optional<CharsetSetting>& out, std::string& err) {
    if (config.Site.Charset.empty()) return true;
    out = charsetSetting(config.Site.Charset);
    if (!out)
        err = utils::format(utils::msg::BadConfigValue,
                            {std::string_view("site.charset"), std::string_view("应为 auto、gbk、gb18030、big5 或 utf-8")});
    return out.has_value();
}

// Patterns from an optional key: null when the key is not set.
bool optionalPatterns(std::string_view key, const std::vector<std::string>& texts,
                      std::shared_ptr<const Patterns>& out, std::string& err) {
    if (texts.empty()) return true;
    PatternError bad;
    std::optional<Patterns> p = compilePatterns(texts, &bad);
    if (!p) {
        err = utils::format(utils::msg::BadPattern, {key, std::string_view(bad.pattern), std::string_view(bad.message)});
        return false;
    }
    out = std::make_shared<const Patterns>(std::move(*p));
    return true;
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

std::optional<CatalogueRules> catalogueRules(const C& config, std::string& err) {
    CatalogueRules out{compileSelector(config.Book.Name), compileSelector(config.Book.ContentList),
                       config.Book.NameAttr, optionalSelector(config.Book.Pages), std::nullopt};
    if (!charsetRule(config, out.charset, err)) return std::nullopt;
    return out;
}

std::optional<ChapterRules> chapterRules(const C& config, std::string& err) {
    ChapterRules out{compileSelector(config.Chapter.ChapterName),
                     compileSelector(config.Chapter.Content),
                     optionalSelector(config.Chapter.Next),
                     optionalSelector(config.Chapter.Drop),
                     config.Chapter.Text,
                     nullptr,
                     nullptr,
                     std::nullopt};
    if (!optionalPatterns("chapter.remove", config.Chapter.Remove, out.remove, err) ||
        !optionalPatterns("site.throttled", config.Site.Throttled, out.throttled, err) ||
        !charsetRule(config, out.charset, err))
        return std::nullopt;
    return out;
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
    if (sel.throttled) {
        const std::string shown = text(content);
        out.throttled = utils::trimSpace(shown).empty() || anyMatch(*sel.throttled, shown);
        if (out.throttled) return out;
    }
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
        for (size_t i = 0; i < out.links.size(); ++i) last[urlString(out.links[i].url)] = i;
        std::vector<ChapterLink> kept;
        for (size_t i = 0; i < out.links.size(); ++i)
            if (last[urlString(out.links[i].url)] == i) kept.push_back(std::move(out.links[i]));
        out.links = std::move(kept);
    }
    if (rules.Reverse) std::reverse(out.links.begin(), out.links.end());
    return out;
}

}  // namespace scrapers
