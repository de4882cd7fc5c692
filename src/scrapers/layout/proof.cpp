/*
 * Runs a layout over fetched pages through the reading functions and records each disagreement as
 * a problem text. prove starts from listOf, gives up when the list fails, then reads the chapters,
 * joins their pages and checks titles, bodies and recurring lines. ownList supplies a list made
 * without the layout, for sameChapters to compare, while sameStory sets two proofs side by side.
 * selectorMatches stands apart and describes a selector's picks for a person.
 */
#include "scrapers/layout/proof.h"

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "scrapers/layout/text.h"
#include "utils/utf8.h"

namespace scrapers::layout {

namespace {

// The most text any one element of the page holds, as a reader sees it: what a body must come near.
size_t mainText(const PageView& page) {
    // An element is credited with its direct text and that of its direct p, br, span and font
    // children. A div of 20 paragraphs of 50 characters scores 1000, while a div wrapped around it
    // scores nothing for them, so outer containers do not win by enclosing the whole page.
    size_t best = 0;
    for (const Node* e : elementsOf(*page.doc)) {
        if (isTag(e, "html") || isTag(e, "body") || isTag(e, "script") || isTag(e, "style") || page.hidden.within(e))
            continue;
        size_t own = 0;
        for (const Node* c = firstChild(e); c != nullptr; c = nextSibling(c)) {
            if (kindOf(c) == NodeKind::Text) own += characters(nodeText(c));
            else if (isElement(c) && (isTag(c, "p") || isTag(c, "br") || isTag(c, "span") || isTag(c, "font")) &&
                     !page.hidden.hides(c))
                own += visibleLength(c, page.hidden);
        }
        best = std::max(best, own);
    }
    return best;
}

}  // namespace

Proof listOf(const C& layout, const std::vector<const FetchedPage*>& catalogue, bool utf, bool extended) {
    Proof out;
    std::string err;
    std::vector<std::string> warnings;
    std::optional<CatalogueRules> rules = catalogueRules(layout, err, warnings);
    if (!rules || catalogue.empty()) {
        // An empty err here means the rules compiled and it is the catalogue that has no pages.
        out.problems.push_back(err.empty() ? "没有目录页" : err);
        return out;
    }
    std::vector<LinkPage> pages;
    std::unordered_map<std::string, std::string> textOf;
    for (const FetchedPage* p : catalogue) {
        const std::string url = urlString(p->view.url);
        std::optional<Catalogue> read = readCatalogue({p->raw, p->contentType, url}, utf, *rules, &err);
        if (!read) {
            out.problems.push_back(err);
            return out;
        }
        // An empty pages marks the first catalogue page, so this must run before the push below. A
        // title set in the layout wins over the one read from the page.
        if (pages.empty()) out.title = layout.Book.Title.empty() ? read->title : layout.Book.Title;
        pages.push_back({p->view.url, std::move(read->links)});
        // emplace does not overwrite, so where several links lead to one page the first text met
        // is kept.
        for (const Anchor& a : anchorsOf(p->view)) textOf.emplace(a.key, a.text);
    }
    URL base = catalogue.front()->view.url;
    if (!extended) {
        // Without its path the address stands for the site root: from /book/12/, relative links
        // would join to / instead.
        base.path.clear();
        base.rawPath.clear();
    }
    ChapterList list = chapterList(pages, *parseURL(urlString(base)), layout.Book);
    out.urls = std::move(list.urls);
    for (const std::string& u : out.urls) {
        std::optional<URL> parsed = parseURL(u);
        auto t = parsed ? textOf.find(samePageKey(*parsed)) : textOf.end();
        // A URL that does not parse or has no known link gets an empty title, which keeps titles
        // and urls aligned by index.
        out.titles.push_back(t == textOf.end() ? "" : t->second);
    }
    return out;
}

Proof prove(const C& layout, const std::vector<const FetchedPage*>& catalogue, const std::vector<ProofChapter>& chapters,
            bool utf, bool extended) {
    Proof out = listOf(layout, catalogue, utf, extended);
    if (!out.problems.empty()) return out;
    if (out.urls.empty()) {
        out.problems.push_back("目录页中没有选中章节链接");
        return out;
    }
    std::unordered_set<std::string> keys;
    for (const std::string& u : out.urls) {
        std::optional<URL> parsed = parseURL(u);
        // Keys are compared rather than the strings, so two spellings with one key count as a
        // repeat. The first repeat is reported and the search stops.
        if (parsed && !keys.insert(samePageKey(*parsed)).second) {
            out.problems.push_back("章节列表中有重复的链接：" + utils::excerpt(u));
            break;
        }
    }
    if (mostly(chapterNumbers(out.urls, out.titles), false)) out.problems.push_back("章节列表的次序是从新到旧");
    std::string err;
    std::vector<std::string> warnings;
    std::optional<ChapterRules> rules = chapterRules(layout, err, warnings);
    if (!rules) {
        out.problems.push_back(err);
        return out;
    }
    std::vector<std::set<std::string>> linesPerChapter;
    for (const ProofChapter& c : chapters) {
        ChapterText joined;
        bool first = true;
        for (const FetchedPage* p : c.pages) {
            const std::string url = urlString(p->view.url);
            // A page that cannot be read ends the proof at once; the chapters finished before it
            // stay in the result.
            std::optional<ChapterText> read = readChapter({p->raw, p->contentType, url}, utf, *rules, &err);
            if (!read) {
                out.problems.push_back(err);
                return out;
            }
            if (first) {
                // The first page's reading becomes the base, and later pages are appended to it in
                // the order given.
                joined = std::move(*read);
                first = false;
                continue;
            }
            appendContinuation(joined, *read);
        }
        const std::string shown = utils::excerpt(c.linkText);
        if (!joined.titleFound) out.problems.push_back("“" + shown + "”的页面上没有找到标题元素");
        else if (comparable(joined.title) != comparable(c.linkText))
            out.problems.push_back("“" + shown + "”的页面标题是“" + utils::excerpt(joined.title) + "”，与目录的链接文字不一致");
        if (!joined.contentFound || joined.body.empty()) {
            out.problems.push_back("“" + shown + "”的页面上没有找到正文");
        } else if (!c.pages.empty()) {
            // The body holds the page's main text: most of what its fullest element holds.
            size_t main = 0;
            for (const FetchedPage* p : c.pages) main += mainText(p->view);
            // Integer arithmetic for six tenths: against a main text of 1000 characters, a body of
            // 599 is a problem and one of 600 passes. The main text is summed over the chapter's
            // pages because the body is joined from them.
            if (characters(joined.body) * 10 < main * 6)
                out.problems.push_back("“" + shown + "”的正文只有页面正文的一部分");
            // And no line of the page's navigation.
            std::set<std::string> navigation;
            for (const FetchedPage* p : c.pages)
                for (const Anchor& a : anchorsOf(p->view))
                    if (characters(a.text) >= 2 && characters(a.text) <= 12) navigation.insert(a.text);
            for (const std::string& line : nonEmptyLines(joined.body))
                if (navigation.contains(line)) {
                    out.problems.push_back("“" + shown + "”的正文里有导航文字“" + utils::excerpt(line) + "”");
                    break;
                }
        }
        const std::vector<std::string> lines = nonEmptyLines(joined.body);
        // The set counts a line once per chapter, so one the story repeats within a single chapter
        // is not taken for junk.
        linesPerChapter.emplace_back(lines.begin(), lines.end());
        out.chapters.push_back(std::move(joined));
    }
    // After remove and drop, no line recurs across chapters.
    std::map<std::string, size_t> seen;
    for (const std::set<std::string>& ls : linesPerChapter)
        for (const std::string& l : ls) ++seen[l];
    // The map is sorted, so the line reported is the first in byte order, not the most frequent.
    for (const auto& [line, n] : seen)
        if (n >= 2 && linesPerChapter.size() >= 2) {
            out.problems.push_back("多个章节都有同一行“" + utils::excerpt(line) + "”");
            break;
        }
    return out;
}

std::optional<std::vector<std::string>> ownList(const std::vector<const FetchedPage*>& catalogue) {
    std::vector<PageView> views;
    for (const FetchedPage* p : catalogue) views.push_back(p->view);
    // The catalogue must hold at least one page, since the chapter shape is taken from the first
    // view without a check.
    ListDecision list = decideChapterList(views, chapterShape(views.front()));
    if (!list.why.empty()) return std::nullopt;
    return list.urls;
}

bool sameChapters(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        std::optional<URL> x = parseURL(a[i]), y = parseURL(b[i]);
        // An address that does not parse makes the lists differ, even when both strings are equal.
        if (!x || !y || samePageKey(*x) != samePageKey(*y)) return false;
    }
    return true;
}

bool sameStory(const Proof& a, const Proof& b) {
    // Chapters are matched by index, so both proofs must cover the same chapters in the same
    // order. Only bodies are compared, and two proofs that read no chapter count as equal; look at
    // their problems first.
    if (a.chapters.size() != b.chapters.size()) return false;
    for (size_t i = 0; i < a.chapters.size(); ++i)
        if (comparable(a.chapters[i].body) != comparable(b.chapters[i].body)) return false;
    return true;
}

std::string selectorMatches(const PageView& page, std::string_view key, const std::string& selector,
                            const std::string& attribute) {
    if (selector.empty()) return {};
    std::string line = "  " + std::string(key) + " '" + selector + "'：";
    const Selector s = compileSelector(selector);
    // A selector that does not compile still gets its line, so the person sees which key is wrong.
    if (!valid(s)) return line + "不是有效的选择器\n";
    const std::vector<const Node*> picked = selectAll(*page.doc, s);
    line += std::to_string(picked.size()) + " 个";
    for (size_t i = 0; i < picked.size() && i < 3; ++i) {
        // On one line: the page's line breaks and runs of white space as one space.
        std::string t;
        for (char ch : trimmed(attribute.empty() ? scrapers::text(picked[i]) : attr(picked[i], attribute))) {
            const bool space = ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t';
            // A space is added only after a non-space character, so "a", a line break, two spaces
            // and "b" come out as "a b".
            if (!space || (!t.empty() && t.back() != ' ')) t += space ? ' ' : ch;
        }
        line += (i == 0 ? "：" : "、") + std::string("“") + utils::excerpt(t) + "”";
    }
    // The count above covers every pick; the dots show that only three are quoted.
    if (picked.size() > 3) line += "……";
    return line + "\n";
}

}  // namespace scrapers::layout
