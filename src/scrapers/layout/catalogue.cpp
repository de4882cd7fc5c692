#include "scrapers/layout/catalogue.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "scrapers/layout/text.h"
#include "scrapers/page/page.h"
#include "utils/utf8.h"

namespace scrapers::layout {

namespace {

// Fewer links than this of one shape are no chapter list.
constexpr size_t minimumChapters = 3;

std::vector<std::string> digitRuns(std::string_view s) {
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        if (!utils::isDigit(s[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < s.size() && utils::isDigit(s[j])) ++j;
        out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Digit runs made "#", but those in `keep`.
std::string collapsed(std::string_view s, const std::unordered_set<std::string>& keep) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (!utils::isDigit(s[i])) {
            out += s[i++];
            continue;
        }
        size_t j = i;
        while (j < s.size() && utils::isDigit(s[j])) ++j;
        const std::string run(s.substr(i, j - i));
        out += keep.contains(run) ? run : "#";
        i = j;
    }
    return out;
}

bool pageWord(std::string_view text) {
    return utils::isOneOf(trimmed(text), {"下一页", "下页", "下一頁", "后页", "后一页", "next", "Next", "›", "»", ">>", "下一页>",
                                          "下一页>>", "下一页 >", "下一页 »"});
}

// The element that holds every one of `nodes`, the deepest.
const Node* commonAncestor(const std::vector<const Node*>& nodes) {
    if (nodes.empty()) return nullptr;
    std::vector<const Node*> chain;
    for (const Node* a = parentOf(nodes.front()); a != nullptr; a = parentOf(a)) chain.push_back(a);
    size_t keep = chain.size();
    for (const Node* n : nodes) {
        std::unordered_set<const Node*> ancestors;
        for (const Node* a = parentOf(n); a != nullptr; a = parentOf(a)) ancestors.insert(a);
        while (keep > 0 && !ancestors.contains(chain[chain.size() - keep])) --keep;
    }
    return keep > 0 ? chain[chain.size() - keep] : nullptr;
}

// The child of `container` that holds `n`.
const Node* itemOf(const Node* container, const Node* n) {
    const Node* item = n;
    while (item != nullptr && parentOf(item) != container) item = parentOf(item);
    return item;
}

bool contains(const Node* outer, const Node* inner) {
    for (const Node* a = inner; a != nullptr; a = parentOf(a))
        if (a == outer) return true;
    return false;
}

// The path from `container` down to `n`, as tag names: "dl > dd > a".
std::string tagPath(const Node* container, const Node* n) {
    std::vector<std::string> parts;
    for (const Node* a = n; a != nullptr && a != container; a = parentOf(a)) parts.push_back(elementName(a));
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += (out.empty() ? "" : " > ") + *it;
    return out;
}

// The chapter links of one catalogue page: those of the chapters' shape, in the element that holds
// nearly all the chapters the page names, past any block of the list's own copies above it.
struct PageList {
    const Node* container = nullptr;
    std::vector<const Anchor*> anchors;  // the list, as the page has it
    size_t skippedBlock = 0;             // links of a copied block before the list, in the same element
    std::string skipSelector;            // a selector that starts past that block, where one was found
    size_t elsewhere = 0;                // links to chapters outside the list (a latest block, "开始阅读")
};

PageList pageList(const PageView& page, const std::vector<Anchor>& all, const std::string& shape) {
    PageList out;
    std::vector<const Anchor*> chapters;
    std::unordered_set<std::string> keys;
    for (const Anchor& a : all)
        if (shapeOf(a.url, page.url) == shape) {
            chapters.push_back(&a);
            keys.insert(a.key);
        }
    if (chapters.empty()) return out;
    // The deepest element that holds nearly every chapter the page names.
    std::vector<const Node*> nodes;
    for (const Anchor* a : chapters) nodes.push_back(a->node);
    const Node* container = commonAncestor(nodes);
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (const Node* child = firstChild(container); child != nullptr; child = nextSibling(child)) {
            if (!isElement(child)) continue;
            std::unordered_set<std::string> inside;
            for (const Anchor* a : chapters)
                if (contains(child, a->node)) inside.insert(a->key);
            if (inside.size() * 100 >= keys.size() * 95) {
                container = child;
                deeper = true;
                break;
            }
        }
    }
    // Up to the element that names the list (an id or a class), as long as it holds no chapter link more.
    size_t inContainer = 0;
    for (const Anchor* a : chapters) inContainer += contains(container, a->node) ? 1 : 0;
    for (const Node* up = container; up != nullptr && isElement(up) && !isTag(up, "body"); up = parentOf(up)) {
        size_t inUp = 0;
        for (const Anchor* a : chapters) inUp += contains(up, a->node) ? 1 : 0;
        if (inUp != inContainer) break;
        const std::vector<std::string> classes = classesOf(up);
        if (plainIdentifier(idOf(up)) || std::any_of(classes.begin(), classes.end(), plainIdentifier)) {
            container = up;
            break;
        }
    }
    out.container = container;
    std::vector<const Anchor*> inList;
    for (const Anchor* a : chapters) {
        if (contains(container, a->node)) inList.push_back(a);
        else ++out.elsewhere;
    }
    // A block of copies before the list in the same element (a latest-chapters block under its own
    // heading): the items before the last heading whose links all come again after it.
    std::vector<const Node*> listed;
    for (const Anchor* a : inList) listed.push_back(a->node);
    const Node* list = commonAncestor(listed);
    std::unordered_map<std::string, size_t> lastAt;
    for (size_t i = 0; i < inList.size(); ++i) lastAt[inList[i]->key] = i;
    size_t start = 0;
    for (size_t i = 0; i < inList.size(); ++i)
        if (lastAt[inList[i]->key] != i) start = i + 1;
    if (start > 0 && start < inList.size() && list != nullptr) {
        // The heading between the block and the list: the nearest sibling before the list's first item
        // that holds no chapter link.
        const Node* firstItem = itemOf(list, inList[start]->node);
        const Node* heading = nullptr;
        for (const Node* s = previousSibling(firstItem); s != nullptr; s = previousSibling(s)) {
            if (!isElement(s)) continue;
            bool holdsChapter = false;
            for (const Anchor* a : inList) holdsChapter = holdsChapter || contains(s, a->node);
            if (!holdsChapter) {
                heading = s;
                break;
            }
        }
        if (heading != nullptr && firstItem != nullptr) {
            const std::string headTag = elementName(heading), itemTag = elementName(firstItem);
            size_t nth = 0;
            for (const Node* s = heading; s != nullptr; s = previousSibling(s))
                if (isElement(s) && elementName(s) == headTag) ++nth;
            const std::string tail = tagPath(firstItem, inList[start]->node);
            out.skipSelector = headTag + ":nth-of-type(" + std::to_string(nth) + ") ~ " + itemTag + (tail.empty() ? "" : " > " + tail);
            out.skippedBlock = start;
        }
    }
    out.anchors = inList;
    return out;
}

// The selectors worth trying for a list, plainest first.
std::vector<std::string> listSelectors(const PageView& page, const PageList& list) {
    std::vector<std::string> out;
    if (list.anchors.empty()) return out;
    const Node* first = list.anchors.front()->node;
    const Node* parent = parentOf(first);
    const std::string parentTag = parent ? elementName(parent) : "";
    std::vector<std::string> parentNames{parentTag + " > a"};
    if (parent)
        for (const std::string& c : classesOf(parent))
            if (plainIdentifier(c)) parentNames.push_back(parentTag + "." + c + " > a");
    for (const std::string& c : classesOf(first))
        if (plainIdentifier(c)) parentNames.push_back("a." + c);
    // Names of the container's own too that also pick elements before it (a latest block of the same
    // class): what they give over all pages is checked against the list anyway.
    std::vector<std::string> names = namesFor(*page.doc, list.container);
    for (const std::string& c : classesOf(list.container))
        for (const std::string& n : {elementName(list.container) + "." + c, "." + c})
            if (plainIdentifier(c) && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    for (const std::string& name : names) {
        if (!list.skipSelector.empty()) out.push_back(name + " " + list.skipSelector);
        out.push_back(name + " a");
        for (const std::string& p : parentNames) out.push_back(name + " " + p);
        out.push_back(name + " > " + tagPath(list.container, first));
    }
    return out;
}

std::vector<std::string> selectedHrefs(const Document& doc, const std::string& selector) {
    std::vector<std::string> out;
    for (const Node* a : selectAll(doc, compileSelector(selector))) out.push_back(attr(a, "href"));
    return out;
}

// The chapters a selector gives over every page, as mjf lists them.
std::vector<std::string> listedBy(const std::vector<PageView>& pages, const std::string& selector, bool unique) {
    std::vector<LinkPage> linkPages;
    for (const PageView& p : pages) linkPages.push_back({p.url, selectedHrefs(*p.doc, selector)});
    Book rules;
    rules.Links = LinkMode::Resolve;
    rules.Unique = unique;
    return chapterList(linkPages, pages.front().url, rules).urls;
}

std::string joinNumbers(const std::vector<std::string>& titles) {
    if (titles.empty()) return {};
    return utils::excerpt(titles.front()) + " … " + utils::excerpt(titles.back());
}

std::string metaSelector(const Document& doc, std::string_view property) {
    for (const Node* e : elementsOf(doc)) {
        if (!isTag(e, "meta")) continue;
        const std::string p = attr(e, "property").empty() ? attr(e, "name") : attr(e, "property");
        if (p == property && !trimmed(attr(e, "content")).empty())
            return "meta[" + std::string(attr(e, "property").empty() ? "name" : "property") + "=\"" + std::string(property) +
                   "\"]";
    }
    return {};
}

std::string metaContent(const Document& doc, std::string_view property) {
    for (const Node* e : elementsOf(doc))
        if (isTag(e, "meta") && (attr(e, "property") == property || attr(e, "name") == property))
            return trimmed(attr(e, "content"));
    return {};
}

// <title> as sites write it: the book's title, then what the page is and the site's name.
std::string titleFromHead(const Document& doc) {
    std::string t;
    for (const Node* e : elementsOf(doc))
        if (isTag(e, "title")) {
            t = trimmed(text(e));
            break;
        }
    for (std::string_view cut : {"_", "|", " - ", "-", "—", "，", ","}) {
        const size_t at = t.find(cut);
        if (at != std::string::npos && at > 0) t = trimmed(t.substr(0, at));
    }
    // A catalogue over pages says which one it is: "目录（第1页）".
    for (std::string_view open : {"（", "("})
        if (const size_t at = t.rfind(open); at != std::string::npos && at > 0) {
            const std::string_view mark = std::string_view(t).substr(at + open.size());
            if (mark.starts_with("第") && (mark.ends_with("页）") || mark.ends_with("页)"))) t = trimmed(t.substr(0, at));
        }
    for (std::string_view suffix : {"最新章节列表", "最新章节", "章节列表", "章节目录", "全文阅读", "无弹窗", "在线阅读", "全文", "目录"})
        if (t.ends_with(suffix) && t.size() > suffix.size()) t = trimmed(t.substr(0, t.size() - suffix.size()));
    for (std::string_view wrap : {"《"})
        if (t.starts_with(wrap) && t.ends_with("》")) t = t.substr(wrap.size(), t.size() - wrap.size() - std::string_view("》").size());
    return t;
}

}  // namespace

std::vector<Anchor> anchorsOf(const PageView& page) {
    std::vector<Anchor> out;
    for (const Node* e : elementsOf(*page.doc)) {
        if (!isTag(e, "a") || page.hidden.within(e)) continue;
        std::string_view href;
        if (!findAttribute(e, "href", href) || href.empty()) continue;
        std::optional<URL> u = linkOnSite(page.url, href, page.url);
        if (!u) continue;
        Anchor a;
        a.node = e;
        a.href = href;
        a.key = samePageKey(*u);
        a.url = std::move(*u);
        a.text = trimmed(visibleText(e, page.hidden));
        out.push_back(std::move(a));
    }
    return out;
}

std::string shapeOf(const URL& link, const URL& page) {
    std::unordered_set<std::string> keep;
    for (std::string& run : digitRuns(page.path)) keep.insert(std::move(run));
    for (std::string& run : digitRuns(page.rawQuery)) keep.insert(std::move(run));
    const size_t slash = link.path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : link.path.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? link.path : link.path.substr(slash + 1);
    std::string out = collapsed(dir, keep) + collapsed(file, {});
    if (link.hasQuery) {
        // Values kept that the page's own query has (the book's id), the others made placeholders.
        std::string query;
        for (size_t at = 0; at <= link.rawQuery.size();) {
            size_t amp = link.rawQuery.find('&', at);
            std::string part = link.rawQuery.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
            query += (query.empty() ? "" : "&") + collapsed(part, keep);
            if (amp == std::string::npos) break;
            at = amp + 1;
        }
        out += "?" + query;
    }
    return out;
}

std::string chapterShape(const PageView& page) {
    std::map<std::string, std::unordered_set<std::string>> keysByShape;
    std::map<std::string, size_t> numbered;
    const std::string self = samePageKey(page.url);
    for (const Anchor& a : anchorsOf(page)) {
        if (a.key == self) continue;
        const std::string shape = shapeOf(a.url, page.url);
        if (keysByShape[shape].insert(a.key).second && chapterNumber(a.text)) ++numbered[shape];
    }
    std::string best;
    size_t bestCount = 0;
    for (const auto& [shape, keys] : keysByShape) {
        // Chapters outnumber other links of one shape; numbered titles decide between near equals.
        const size_t weight = keys.size() * 2 + numbered[shape];
        if (keys.size() >= minimumChapters && weight > bestCount) {
            best = shape;
            bestCount = weight;
        }
    }
    return best;
}

PagesDecision decidePages(const PageView& first, const std::string& shape) {
    PagesDecision out;
    const std::string self = samePageKey(first.url);
    // A <select> of the catalogue's pages.
    for (const Node* e : elementsOf(*first.doc)) {
        if (!isTag(e, "select") || first.hidden.within(e)) continue;
        size_t others = 0;
        for (const Node* o : elementsOf(*first.doc, e)) {
            if (!isTag(o, "option")) continue;
            std::optional<URL> u = linkOnSite(first.url, attr(o, "value"), first.url);
            if (u && samePageKey(*u) != self && shapeOf(*u, first.url) != shape) ++others;
        }
        if (others == 0) continue;
        for (const std::string& name : namesFor(*first.doc, e)) {
            out.selector = name + " option";
            out.comment = "the catalogue goes on over " + std::to_string(others + 1) + " pages, named in a <select>";
            return out;
        }
    }
    // A page list with a "next page" link.
    for (const Anchor& a : anchorsOf(first)) {
        if (!pageWord(a.text) || a.key == self || shapeOf(a.url, first.url) == shape) continue;
        const Node* group = parentOf(a.node);
        for (const std::string& name : namesFor(*first.doc, group)) {
            // Every link it names must be a page of the catalogue, never a chapter.
            bool onlyPages = true;
            for (const Node* l : selectAll(*first.doc, compileSelector(name + " a"))) {
                std::optional<URL> u = linkOnSite(first.url, attr(l, "href"), first.url);
                onlyPages = onlyPages && (!u || shapeOf(*u, first.url) != shape);
            }
            if (!onlyPages) continue;
            out.selector = name + " a";
            out.comment = "the catalogue goes on over further pages, each linked from the one before (\"" +
                          utils::excerpt(a.text) + "\")";
            return out;
        }
    }
    return out;
}

std::vector<int64_t> chapterNumbers(const std::vector<std::string>& urls, const std::vector<std::string>& titles) {
    std::vector<int64_t> fromUrls, fromTitles;
    bool allUrls = true;
    for (size_t i = 0; i < urls.size(); ++i) {
        std::optional<URL> u = parseURL(urls[i]);
        std::vector<std::string> runs = u ? digitRuns(u->path.substr(u->path.rfind('/') + 1) + u->rawQuery) : std::vector<std::string>{};
        if (runs.empty() || runs.back().size() > 15) {
            allUrls = false;
            fromUrls.push_back(-1);
        } else {
            fromUrls.push_back(std::stoll(runs.back()));
        }
        const std::optional<int64_t> t = i < titles.size() ? chapterNumber(titles[i]) : std::nullopt;
        fromTitles.push_back(t ? *t : -1);
    }
    // The site's own ids say the order best; titles do where the ids are not there for every chapter.
    return allUrls ? fromUrls : fromTitles;
}

bool mostly(const std::vector<int64_t>& numbers, bool up) {
    size_t agree = 0, known = 0;
    for (size_t i = 1; i < numbers.size(); ++i) {
        if (numbers[i - 1] < 0 || numbers[i] < 0) continue;
        ++known;
        if (up ? numbers[i] > numbers[i - 1] : numbers[i] < numbers[i - 1]) ++agree;
    }
    return known >= 2 && agree * 10 >= known * 7;
}

ListDecision decideChapterList(const std::vector<PageView>& pages, const std::string& shape) {
    ListDecision out;
    if (pages.empty() || shape.empty()) {
        out.why = "目录页中没有找到可信的章节列表：没有一组形式相同的章节链接";
        return out;
    }
    std::vector<std::vector<Anchor>> anchors;
    std::vector<PageList> lists;
    size_t skipped = 0, elsewhere = 0;
    for (const PageView& p : pages) {
        anchors.push_back(anchorsOf(p));
        lists.push_back(pageList(p, anchors.back(), shape));
        skipped += lists.back().skippedBlock;
        elsewhere += lists.back().elsewhere;
    }
    // What the list is: each page's list past its copied block, each chapter once at its last place.
    std::vector<std::string> keys, urls, titles;
    for (size_t i = 0; i < pages.size(); ++i)
        for (size_t k = lists[i].skippedBlock; k < lists[i].anchors.size(); ++k) {
            keys.push_back(lists[i].anchors[k]->key);
            urls.push_back(urlString(lists[i].anchors[k]->url));
            titles.push_back(lists[i].anchors[k]->text);
        }
    std::unordered_map<std::string, size_t> last;
    for (size_t i = 0; i < keys.size(); ++i) last[keys[i]] = i;
    std::vector<std::string> wantUrls, wantTitles;
    for (size_t i = 0; i < keys.size(); ++i)
        if (last[keys[i]] == i) {
            wantUrls.push_back(urls[i]);
            wantTitles.push_back(titles[i]);
        }
    if (wantUrls.size() < minimumChapters) {
        out.why = "目录页中没有找到可信的章节列表：只有 " + std::to_string(wantUrls.size()) + " 个章节链接";
        return out;
    }
    // One book's chapters live under one folder of the site (/book/900/…). Two folders of like weight
    // are two books' lists; links spread over many folders are a page of results, each another book's.
    std::map<std::string, size_t> folders;
    for (const std::string& u : wantUrls)
        if (const std::optional<URL> url = parseURL(u)) {
            std::string path = url->path;
            while (path.size() > 1 && path.back() == '/') path.pop_back();
            ++folders[url->host + path.substr(0, path.rfind('/') + 1)];
        }
    std::vector<size_t> weights;
    for (const auto& [folder, n] : folders) weights.push_back(n);
    std::sort(weights.rbegin(), weights.rend());
    if (weights.size() >= 2 && weights[1] >= minimumChapters && weights[1] * 2 >= weights[0]) {
        out.why = "目录页中有两个（或更多）分量相近的章节列表，分属 " + std::to_string(weights.size()) +
                  " 个目录：像是几本书的列表，请给出其中一本书的目录页的网址";
        return out;
    }
    if (!weights.empty() && weights[0] * 10 < wantUrls.size() * 6) {
        out.why = "目录页中没有找到可信的章节列表：这些链接分属 " + std::to_string(weights.size()) +
                  " 个目录，像是搜索结果或书单，而不是一本书的章节";
        return out;
    }
    // Titles of a list of chapters differ from one another; a page of posts or results repeats them, or
    // names things that are no chapters.
    std::unordered_set<std::string> distinct(wantTitles.begin(), wantTitles.end());
    const std::vector<int64_t> numbers = chapterNumbers(wantUrls, wantTitles);
    size_t numberedTitles = 0;
    for (const std::string& t : wantTitles) numberedTitles += chapterNumber(t) ? 1 : 0;
    const bool ordered = mostly(numbers, true) || mostly(numbers, false);
    if (distinct.size() * 10 < wantTitles.size() * 6 || (numberedTitles * 10 < wantTitles.size() * 3 && !ordered)) {
        out.why = "目录页中没有找到可信的章节列表：链接的文字不像章节标题，链接也没有次序";
        return out;
    }
    // The plainest selector that gives exactly that list on every page, as it stands or once each
    // chapter keeps only its last place.
    for (bool unique : {false, true}) {
        for (const std::string& selector : listSelectors(pages.front(), lists.front())) {
            if (listedBy(pages, selector, unique) != wantUrls) continue;
            out.selector = selector;
            out.unique = unique;
            break;
        }
        if (!out.selector.empty()) break;
    }
    if (out.selector.empty()) {
        out.why = "无法写出只选中这些章节链接的 CSS 选择器";
        return out;
    }
    out.reverse = mostly(numbers, false);
    out.urls = wantUrls;
    out.titles = wantTitles;
    if (out.reverse) {
        std::reverse(out.urls.begin(), out.urls.end());
        std::reverse(out.titles.begin(), out.titles.end());
    }
    out.comment = std::to_string(out.urls.size()) + " chapter links, " + joinNumbers(out.titles);
    if (pages.size() > 1) out.comment += ", over " + std::to_string(pages.size()) + " catalogue pages";
    if (skipped > 0)
        out.comment += "; the " + std::to_string(skipped) + " links of the latest-chapters block above them are skipped";
    if (out.unique) out.comment += "; copies of the list's end above it are left out";
    if (elsewhere > 0)
        out.comment += "; " + std::to_string(elsewhere) + " links to chapters elsewhere on the page (a latest block, "
                       "\"start reading\") are not read";
    if (out.reverse) out.comment += "; the page lists the newest first";
    return out;
}

FactsDecision decideFacts(const PageView& page) {
    FactsDecision out;
    const Document& doc = *page.doc;
    if (const std::string meta = metaSelector(doc, "og:novel:book_name"); !meta.empty()) {
        out.name = meta;
        out.nameAttr = "content";
        out.titleText = metaContent(doc, "og:novel:book_name");
        out.comment = "the title, from the page's <meta property=\"og:novel:book_name\">";
    } else {
        const std::string bare = titleFromHead(doc);
        // An element that holds the bare title, the heading first.
        const Node* holder = nullptr;
        for (std::string_view tag : {"h1", "h2", "h3", "strong", "em", "b", "span", "div", "p", "a"}) {
            for (const Node* e : elementsOf(doc)) {
                if (!isTag(e, tag) || page.hidden.within(e)) continue;
                if (!bare.empty() && trimmed(visibleText(e, page.hidden)) == bare) {
                    holder = e;
                    break;
                }
            }
            if (holder) break;
        }
        std::vector<std::string> names = holder ? namesFor(doc, holder) : std::vector<std::string>{};
        if (!names.empty()) {
            out.name = names.front();
            out.titleText = bare;
            out.comment = "the title, " + utils::excerpt(bare);
        } else if (!bare.empty()) {
            out.title = bare;
            out.titleText = bare;
            out.comment = "no element holds the bare title: it is written out, from the page's <title>";
        }
    }
    if (std::string meta = metaSelector(doc, "og:novel:author"); !meta.empty()) {
        out.author = meta;
    } else {
        for (const Node* e : elementsOf(doc)) {
            // "作&nbsp;&nbsp;者：" as "作者：": the label spaced out to the width of the others.
            std::string t = trimmed(visibleText(e, page.hidden));
            for (std::string_view space : {" ", "\u00a0", "\u3000"})
                for (size_t at; (at = t.find(space)) != std::string::npos;) t.erase(at, space.size());
            if ((t.starts_with("作者：") || t.starts_with("作者:")) && t.size() < 60 && !page.hidden.within(e))
                if (std::vector<std::string> names = namesFor(doc, e); !names.empty()) {
                    // The deepest element that says it; its parent says it too, and more.
                    out.author = names.front();
                }
        }
    }
    if (std::string meta = metaSelector(doc, "og:description"); !meta.empty()) {
        out.intro = meta;
    } else {
        // An element named for what it holds, as sites name it.
        for (const Node* e : elementsOf(doc)) {
            std::vector<std::string> words = classesOf(e);
            words.push_back(idOf(e));
            const bool intro = std::any_of(words.begin(), words.end(), [](const std::string& w) {
                return utils::isOneOf(utils::lowerASCII(w), {"intro", "bookintro", "book-intro", "book_intro", "description"});
            });
            if (!intro || page.hidden.within(e) || visibleLength(e, page.hidden) < 4) continue;
            if (std::vector<std::string> names = namesFor(doc, e); !names.empty()) {
                out.intro = names.front();
                break;
            }
        }
    }
    if (std::string meta = metaSelector(doc, "og:image"); !meta.empty()) out.cover = meta;
    return out;
}

}  // namespace scrapers::layout
