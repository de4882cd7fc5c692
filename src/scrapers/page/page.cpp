#include "scrapers/page/page.h"

#include <algorithm>
#include <unordered_map>

#include "scrapers/page/clean.h"
#include "scrapers/page/decode.h"
#include "scrapers/page/drop.h"
#include "scrapers/page/html.h"
#include "scrapers/script/script.h"
#include "scrapers/page/tidy.h"
#include "utils/console.h"
#include "utils/utf8.h"

namespace scrapers {

namespace {

Decoded decodePage(PageBytes bytes, bool utf, const std::optional<CharsetSetting>& charset, std::string& buf) {
    if (!charset) return g2u(bytes.raw, utf, buf);
    return decodeAs(pageCharset(*charset, bytes.raw, bytes.contentType, utf ? Charset::Utf8 : Charset::Gbk), bytes.raw,
                    buf);
}

// Reads the keys of the rules one after another and keeps the first error.
struct RuleReader {
    std::string& err;
    std::vector<std::string>& warnings;

    bool charset(const C& config, std::optional<CharsetSetting>& out) {
        if (config.Site.Charset.empty()) return true;
        out = charsetSetting(config.Site.Charset);
        if (!out)
            err = utils::format(utils::msg::BadConfigValue,
                                {std::string_view("site.charset"), std::string_view("应为 auto、gbk、gb18030、big5 或 utf-8")});
        return out.has_value();
    }

    // Patterns from an optional key: null when the key is not set.
    bool patterns(std::string_view key, const std::vector<std::string>& texts, std::shared_ptr<const Patterns>& out) {
        if (texts.empty()) return true;
        PatternError bad;
        std::optional<Patterns> p = compilePatterns(texts, &bad);
        if (!p) {
            err = utils::format(utils::msg::BadPattern, {key, std::string_view(utils::excerpt(bad.pattern)),
                                                         std::string_view(bad.message)});
            return false;
        }
        out = std::make_shared<const Patterns>(std::move(*p));
        return true;
    }

    // A selector of an optional key: one that matches nothing when the key is not set, and an error when
    // it cannot be compiled, since the user wrote it for a purpose it would silently miss.
    bool selector(std::string_view key, const std::string& text, Selector& out) {
        if (text.empty()) return true;
        size_t at = 0;
        out = compileSelector(text, &at);
        if (valid(out)) return true;
        err = utils::format(utils::msg::BadSelector,
                            {key, static_cast<int64_t>(at), std::string_view(utils::excerpt(text))});
        return false;
    }

    // A script is compiled once, at start-up: one that does not compile stops the tool before any request.
    bool script(std::string_view key, const std::string& source, std::shared_ptr<const Script>& out) {
        if (source.empty()) return true;
        std::string why;
        out = compileScript(source, key, &why);
        if (!out) err = utils::format(utils::msg::BadScript, {key, std::string_view(why)});
        return out != nullptr;
    }

    // One of the four page selectors: one that cannot be compiled matches nothing, as it always has;
    // the warning says why the book will miss what it selects.
    Selector pageSelector(std::string_view key, const std::string& text) {
        size_t at = 0;
        Selector s = compileSelector(text, &at);
        if (!valid(s))
            warnings.push_back(utils::format(utils::msg::PageSelectorUnusable,
                                             {key, static_cast<int64_t>(at), std::string_view(utils::excerpt(text))}));
        return s;
    }
};

bool isHtmlElement(const Node* e, std::string_view name) {
    return isElement(e) && namespaceOf(e) == Namespace::Html && tagOf(e) == tagNamed(name);
}

bool holdsParagraph(const Node* content) {
    for (const Node* n = firstChild(content) ? nextInTree(content, content) : nullptr; n; n = nextInTree(n, content)) {
        if (isHtmlElement(n, "p")) return true;
    }
    return false;
}

// A book fact from the first element a selector finds: a <meta>'s content, an <img>'s src, else its
// text, trimmed.
std::string factOf(const Document& doc, const Selector& s) {
    if (!valid(s)) return {};
    const Node* e = selectFirst(doc, s);
    if (!e) return {};
    std::string value = isHtmlElement(e, "meta") ? attr(e, "content") : isHtmlElement(e, "img") ? attr(e, "src") : text(e);
    return std::string(utils::trimSpace(value));
}

// A fact as pages often write it, after a label ("作者：某某"): the label goes.
std::string withoutLabel(std::string fact, std::initializer_list<std::string_view> labels) {
    for (std::string_view label : labels)
        if (fact.starts_with(label)) return std::string(utils::trimSpace(std::string_view(fact).substr(label.size())));
    return fact;
}

std::string documentLanguage(const Document& doc) {
    for (const Node* n = firstChild(documentNode(doc)); n; n = nextSibling(n))
        if (isHtmlElement(n, "html")) return std::string(utils::trimSpace(attr(n, "lang")));
    return {};
}

}  // namespace

std::optional<CatalogueRules> catalogueRules(const C& config, std::string& err, std::vector<std::string>& warnings) {
    RuleReader r{err, warnings};
    CatalogueRules out;
    out.name = r.pageSelector("book.name", config.Book.Name);
    out.contentList = r.pageSelector("book.contentlist", config.Book.ContentList);
    out.chapterContent = compileSelector(config.Chapter.Content);
    out.nameAttr = config.Book.NameAttr;
    if (!r.selector("book.pages", config.Book.Pages, out.pages) || !r.selector("book.author", config.Book.Author, out.author) ||
        !r.selector("book.intro", config.Book.Intro, out.intro) || !r.selector("book.cover", config.Book.Cover, out.cover) ||
        !r.script("book.script", config.Book.Script, out.script) || !r.charset(config, out.charset))
        return std::nullopt;
    return out;
}

std::optional<ChapterRules> chapterRules(const C& config, std::string& err, std::vector<std::string>& warnings) {
    RuleReader r{err, warnings};
    ChapterRules out;
    out.chapterName = r.pageSelector("chapter.chaptername", config.Chapter.ChapterName);
    out.content = r.pageSelector("chapter.content", config.Chapter.Content);
    out.text = config.Chapter.Text;
    out.all = config.Chapter.All;
    if (!r.selector("chapter.next", config.Chapter.Next, out.next) ||
        !r.patterns("chapter.nexttext", config.Chapter.NextText, out.nextText) ||
        !r.selector("chapter.drop", config.Chapter.Drop, out.drop) ||
        !r.patterns("chapter.remove", config.Chapter.Remove, out.remove) ||
        !r.patterns("chapter.titleremove", config.Chapter.TitleRemove, out.titleRemove) ||
        !r.patterns("site.throttled", config.Site.Throttled, out.throttled) ||
        !r.script("chapter.script", config.Chapter.Script, out.script) || !r.charset(config, out.charset))
        return std::nullopt;
    return out;
}

std::optional<Catalogue> readCatalogue(PageBytes page, bool utf, const CatalogueRules& sel, std::string* err) {
    std::string buf;
    Decoded text = decodePage(page, utf, sel.charset, buf);
    ScriptValues scripted;
    if (sel.script) {
        // The page's text as the site's own script would leave it, before anything reads it.
        scripted = {std::string(text.text), std::nullopt, std::string(page.url)};
        std::string why;
        if (!runScript(*sel.script, scripted, &why)) {
            if (err) *err = why;
            return std::nullopt;
        }
        text = {scripted.html, false};
    }
    std::unique_ptr<Document> doc = parseHTML(text.text, text.knownUtf8);
    if (!doc) {
        if (err) *err = "the catalogue page could not be parsed";
        return std::nullopt;
    }
    Catalogue out;
    const Node* name = selectFirst(*doc, sel.name);
    out.title = sel.nameAttr.empty() ? scrapers::text(name) : attr(name, sel.nameAttr);
    for (const Node* a : selectAll(*doc, sel.contentList)) out.links.push_back(attr(a, "href"));
    if (valid(sel.pages)) {
        for (const Node* e : selectAll(*doc, sel.pages)) {
            std::string_view target;
            if (!findAttribute(e, "href", target) || target.empty()) findAttribute(e, "value", target);
            if (!target.empty()) out.pages.emplace_back(target);
        }
    }
    out.facts = {withoutLabel(factOf(*doc, sel.author), {"作者：", "作者:"}), factOf(*doc, sel.intro),
                 factOf(*doc, sel.cover), documentLanguage(*doc)};
    out.looksLikeChapter = out.links.empty() && valid(sel.chapterContent) && selectFirst(*doc, sel.chapterContent);
    return out;
}

bool followsNext(const ChapterRules& sel, std::string_view linkText) {
    return !sel.nextText || anyMatch(*sel.nextText, linkText);
}

std::optional<URL> continuation(const URL& page, std::string_view next,
                                const std::function<bool(const std::string&)>& stop,
                                std::unordered_set<std::string>& fetched) {
    if (next.empty()) return std::nullopt;
    std::optional<URL> u = linkOnSite(page, next, page);
    if (!u) return std::nullopt;
    std::string key = samePageKey(*u);
    if (stop(key) || !fetched.insert(std::move(key)).second) return std::nullopt;
    return u;
}

void appendContinuation(ChapterText& chapter, const ChapterText& page) {
    chapter.contentFound = chapter.contentFound || page.contentFound;
    if (page.body.empty()) return;
    if (!chapter.body.empty()) chapter.body += '\n';
    chapter.body += page.body;
}

namespace {

// A chapter page on its way through the stages of reading: the tree, the content elements in it, and
// the values found so far.
struct ChapterPage {
    std::unique_ptr<Document> doc;
    std::unique_ptr<Document> rewritten;  // the content as the script left it, when it changed it
    std::vector<const Node*> contents;
    std::string asSeen;  // the single content element serialised, when the script left it unchanged
    ChapterText out;

    Document& tree() { return rewritten ? *rewritten : *doc; }
};

// Select: the title, the content elements and the next page's link. The link is looked up before
// anything is dropped: sites put it in the navigation a drop rule removes. True when the page is the
// one a too-fast client gets, which is all there is to say of it.
bool selectParts(ChapterPage& p, const ChapterRules& sel) {
    ChapterText& out = p.out;
    const Node* title = selectFirst(*p.doc, sel.chapterName);
    out.titleFound = title != nullptr;
    out.title = text(title);
    if (sel.all) p.contents = selectAll(*p.doc, sel.content);
    else if (const Node* first = selectFirst(*p.doc, sel.content)) p.contents.push_back(first);
    out.contentFound = !p.contents.empty();
    if (valid(sel.next)) {
        const Node* link = selectFirst(*p.doc, sel.next);
        if (link && followsNext(sel, text(link))) out.next = attr(link, "href");
    }
    if (!sel.throttled) return false;
    std::string shown;
    for (const Node* c : p.contents) shown += text(c);
    if (anyMatch(*sel.throttled, shown)) {
        out.throttled = Throttle::Pattern;
        return true;
    }
    if (utils::trimSpace(shown).empty()) out.throttled = Throttle::Empty;
    return false;
}

// Script: it sees the content as HTML and may rewrite it and the title; what it leaves is read as the
// content from here on. Content it left as it was is read as it stands, without a second parse.
bool runChapterScript(ChapterPage& p, const ChapterRules& sel, std::string_view url, std::string* err) {
    ScriptValues v{"", p.out.title, std::string(url)};
    for (const Node* c : p.contents) v.html += innerHTML(*p.doc, c);
    const std::string before = v.html;
    std::string why;
    if (!runScript(*sel.script, v, &why)) {
        if (err) *err = why;
        return false;
    }
    p.out.title = std::move(*v.title);
    if (v.html != before) {
        p.rewritten = parseFragment(v.html);
        if (!p.rewritten) {
            if (err) *err = "the script's HTML could not be parsed";
            return false;
        }
        p.contents = {fragmentRoot(*p.rewritten)};
    } else if (p.contents.size() == 1 && !valid(sel.drop)) {
        p.asSeen = std::move(v.html);
    }
    return true;
}

// Drop: the elements that are not the story, out of each content element.
void dropJunk(ChapterPage& p, const ChapterRules& sel) {
    if (!valid(sel.drop)) return;
    for (const Node* c : p.contents) dropMatching(p.tree(), c, sel.drop);
}

// Text: one content element's text, as lines; paragraphs not yet indented in tidy mode.
std::string contentText(ChapterPage& p, const Node* content, const ChapterRules& sel) {
    if (sel.text == TextMode::Tidy) return tidyParagraphs(content, p.out.title);
    return cleanBody(!p.asSeen.empty() ? p.asSeen : innerHTML(p.tree(), content));
}

// Remove: the junk lines the patterns name.
std::string removeJunk(std::string text, const ChapterRules& sel) {
    if (!sel.remove) return text;
    return removeMatchesFromBody(*sel.remove, text);
}

// The body: each content element through the text and remove stages, the parts that are left joined by
// line feeds. When nothing is left, what the content held, for the end-of-run lines.
void readBody(ChapterPage& p, const ChapterRules& sel) {
    std::string body;
    for (const Node* c : p.contents) {
        std::string part = removeJunk(contentText(p, c, sel), sel);
        if (sel.text == TextMode::Tidy) part = indentParagraphs(part);
        if (part.empty()) continue;
        if (!body.empty()) body += '\n';
        body += part;
    }
    p.out.body = std::move(body);
    if (!p.out.body.empty()) return;
    for (const Node* c : p.contents) {
        p.out.contentHasText = p.out.contentHasText || !utils::trimSpace(text(c)).empty();
        // Paragraphs are what the plain cleaning cannot read; the tidy mode reads them.
        p.out.contentHasParagraphs = p.out.contentHasParagraphs || (sel.text == TextMode::Plain && holdsParagraph(c));
    }
}

// Title clean-up: what the title element holds beyond the title.
void cleanTitle(std::string& title, const ChapterRules& sel) {
    if (!sel.titleRemove) return;
    removeMatches(*sel.titleRemove, title);
    title = std::string(utils::trimSpace(title));
}

}  // namespace

std::optional<ChapterText> readChapter(PageBytes page, bool utf, const ChapterRules& sel, std::string* err) {
    std::string buf;
    const Decoded decoded = decodePage(page, utf, sel.charset, buf);
    ChapterPage p;
    p.doc = parseHTML(decoded.text, decoded.knownUtf8);
    if (!p.doc) {
        if (err) *err = "the chapter page could not be parsed";
        return std::nullopt;
    }
    if (selectParts(p, sel)) return std::move(p.out);
    if (sel.script && !runChapterScript(p, sel, page.url, err)) return std::nullopt;
    dropJunk(p, sel);
    readBody(p, sel);
    cleanTitle(p.out.title, sel);
    // What a page may hold that has no place in a text book, as the EPUB leaves it out too.
    utils::dropControls(p.out.title);
    utils::dropControls(p.out.body);
    return std::move(p.out);
}

ChapterList chapterList(const std::vector<LinkPage>& pages, const URL& base, const Book& rules) {
    struct Found {
        std::string url;
        const std::string* href;
    };
    std::vector<Found> found;
    ChapterList out;
    const URL* first = pages.empty() ? nullptr : &pages.front().page;
    for (const LinkPage& page : pages) {
        for (const std::string& href : page.hrefs) {
            if (rules.Links == LinkMode::Join) {
                found.push_back({urlString(chapterURL(base, href)), &href});
                continue;
            }
            std::optional<URL> u = linkOnSite(page.page, href, *first);
            if (!u) {
                ++out.leftOut;
                continue;
            }
            found.push_back({urlString(*u), &href});
        }
    }
    // A page met again keeps only its last place: a "latest chapters" block above the full list is a
    // copy of the list's end. Without book.unique the copies stay, and are counted for the reader.
    std::vector<std::string> keys;
    keys.reserve(found.size());
    for (const Found& f : found) {
        std::optional<URL> u = parseURL(f.url);
        keys.push_back(u ? samePageKey(*u) : f.url);
    }
    std::unordered_map<std::string_view, size_t> last;
    for (size_t i = 0; i < keys.size(); ++i) last[keys[i]] = i;
    size_t kept = 0;
    std::vector<size_t> copies;
    for (size_t i = 0; i < found.size(); ++i) {
        const bool copy = last[keys[i]] != i;
        if (copy && !rules.Unique) copies.push_back(i);
        if (copy && rules.Unique) continue;
        // A link that keeps its place stays as it is: moving a string onto itself empties it.
        if (kept != i) found[kept] = std::move(found[i]);
        ++kept;
    }
    found.resize(kept);
    for (size_t i : copies) out.repeated.push_back(rules.Reverse ? found.size() - 1 - i : i);
    if (rules.Reverse) std::reverse(out.repeated.begin(), out.repeated.end());
    if (rules.Reverse) std::reverse(found.begin(), found.end());
    if (!found.empty()) out.firstHref = *found.front().href;
    out.urls.reserve(found.size());
    for (Found& f : found) out.urls.push_back(std::move(f.url));
    return out;
}

}  // namespace scrapers
