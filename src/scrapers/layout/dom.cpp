/*
 * Tells what a reader sees of a parsed page and names its elements by selectors tried on that same
 * page. hiddenOf collects the elements that style blocks hide into a Hidden, and visibleText,
 * visibleLength and namesFor consult it alongside inline styles and attributes. namesFor builds
 * candidate names from ids, classes and tags, and keeps those selectsFirst confirms. Hidden holds
 * bare node pointers, so it means something only with the Document it was made from.
 */
#include "scrapers/layout/dom.h"

#include <algorithm>

#include "scrapers/layout/text.h"
#include "utils/utf8.h"

namespace scrapers::layout {

namespace {

// White space goes and letters are lowered first, so "Display : None !important" becomes
// "display:none!important" and is found as a substring.
bool hidingStyle(std::string_view style) {
    std::string s;
    for (char ch : style)
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') s += utils::lowerASCII(ch);
    return s.find("display:none") != std::string::npos || s.find("visibility:hidden") != std::string::npos;
}

// The rules of a <style> block that hide, each selector of a group on its own, as the page's own
// selector engine matches them. Rules under @media and with pseudo-classes (":hover") hide only at
// times: the text is there for a reader on another screen or at another moment.
void readStyle(const Document& doc, std::string_view css, Hidden& out) {
    // Each pass takes the text up to the next brace as selectors and the text up to the closing
    // brace as declarations; a block that is never closed ends the scan.
    for (size_t at = 0;;) {
        const size_t open = css.find('{', at);
        if (open == std::string_view::npos) return;
        const size_t close = css.find('}', open);
        if (close == std::string_view::npos) return;
        std::string_view selectors = css.substr(at, open - at);
        if (hidingStyle(css.substr(open + 1, close - open - 1)) && selectors.find('@') == std::string_view::npos) {
            // The bound includes the end so that a trailing comma leaves an empty last piece,
            // which is skipped below, and the loop leaves by its break.
            for (size_t from = 0; from <= selectors.size();) {
                const size_t comma = selectors.find(',', from);
                const std::string one =
                    trimmed(selectors.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
                if (!one.empty() && one.find(':') == std::string::npos)
                    if (const Selector sel = compileSelector(one); valid(sel))
                        for (const Node* e : selectAll(doc, sel)) out.styled.insert(e);
                if (comma == std::string_view::npos) break;
                from = comma + 1;
            }
        }
        at = close + 1;
    }
}

bool skippedForText(const Node* e) {
    return isTag(e, "script") || isTag(e, "style") || isTag(e, "noscript") || isTag(e, "template");
}

}  // namespace

bool isTag(const Node* e, std::string_view lowerName) {
    // The namespace test keeps an SVG element named style or title from passing for the HTML one.
    return isElement(e) && namespaceOf(e) == Namespace::Html && tagOf(e) == tagNamed(lowerName);
}

std::string idOf(const Node* e) { return trimmed(attr(e, "id")); }

std::vector<std::string> classesOf(const Node* e) {
    std::vector<std::string> out;
    // Classes keep the order they are written in, and repeats stay; trailing white space yields no
    // empty name.
    const std::string list = attr(e, "class");
    for (size_t at = 0; at < list.size();) {
        while (at < list.size() && (list[at] == ' ' || list[at] == '\t' || list[at] == '\n')) ++at;
        size_t end = at;
        while (end < list.size() && list[end] != ' ' && list[end] != '\t' && list[end] != '\n') ++end;
        if (end > at) out.push_back(list.substr(at, end - at));
        at = end;
    }
    return out;
}

bool plainIdentifier(std::string_view name) {
    // An empty name is refused here, so callers can pass idOf's result without first asking
    // whether there is an id. Non-ASCII letters are refused as well.
    if (name.empty() || utils::isDigit(name[0]) || name[0] == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || utils::isDigit(ch) || ch == '-' || ch == '_';
    });
}

bool Hidden::hides(const Node* e) const {
    if (!isElement(e)) return false;
    std::string_view v;
    // The attribute's presence is enough, whatever its value.
    if (findAttribute(e, "hidden", v)) return true;
    if (findAttribute(e, "style", v) && hidingStyle(v)) return true;
    return styled.contains(e);
}

bool Hidden::within(const Node* e) const {
    for (const Node* a = e; a != nullptr; a = parentOf(a))
        if (hides(a)) return true;
    return false;
}

Hidden hiddenOf(const Document& doc) {
    Hidden out;
    for (const Node* e : elementsOf(doc))
        if (isTag(e, "style")) readStyle(doc, text(e), out);
    return out;
}

std::vector<const Node*> elementsOf(const Document& doc, const Node* root) {
    std::vector<const Node*> out;
    const Node* top = root ? root : documentNode(doc);
    // The walk starts after top, so root itself is not among the results.
    for (const Node* n = nextInTree(top, top); n != nullptr; n = nextInTree(n, top))
        if (isElement(n)) out.push_back(n);
    return out;
}

std::string visibleText(const Node* e, const Hidden& hidden) {
    std::string out;
    if (!e) return out;
    // A depth-first walk without recursion, so deep nesting costs no stack. Only nodes below e are
    // tested for hiding: a hidden e still gives its text, and a caller who minds must ask Hidden
    // first.
    const Node* n = firstChild(e);
    while (n != nullptr) {
        const bool skip = isElement(n) && (skippedForText(n) || hidden.hides(n));
        if (kindOf(n) == NodeKind::Text) out += nodeText(n);
        if (!skip && firstChild(n) != nullptr) {
            n = firstChild(n);
            continue;
        }
        while (n != nullptr && n != e && nextSibling(n) == nullptr) n = parentOf(n);
        // Having climbed back to e, the walk is over; going on would read e's own siblings.
        if (n == nullptr || n == e) break;
        n = nextSibling(n);
    }
    return out;
}

size_t visibleLength(const Node* e, const Hidden& hidden) {
    const std::string t = visibleText(e, hidden);
    size_t count = 0;
    for (size_t i = 0; i < t.size();) {
        uint32_t r = 0;
        const size_t n = utils::decodeUtf8(t, i, r);
        // A byte that does not decode is stepped over singly, so the loop always advances.
        i += n ? n : 1;
        // Control characters, the space, the no-break space and the ideographic space are left
        // out: "第1章" with an ideographic space before it counts 3.
        if (r > ' ' && r != 0xA0 && r != 0x3000) ++count;
    }
    return count;
}

std::string ownName(const Node* e) {
    // This name is not tried on the page, so other elements may share it. A div with the classes
    // "a 1b" gives "div.a".
    if (const std::string id = idOf(e); plainIdentifier(id)) return "#" + id;
    std::string out = elementName(e);
    for (const std::string& c : classesOf(e))
        if (plainIdentifier(c)) out += "." + c;
    return out;
}

std::vector<std::string> namesFor(const Document& doc, const Node* e, const Hidden* hidden) {
    // Plainest first: e's own id or class, then e under the nearest ancestor that has one of its own,
    // then e's tag alone.
    std::vector<std::string> own, bare;
    const std::string tag = elementName(e);
    if (const std::string id = idOf(e); plainIdentifier(id)) own.push_back("#" + id);
    for (const std::string& c : classesOf(e)) {
        if (!plainIdentifier(c)) continue;
        own.push_back("." + c);
        own.push_back(tag + "." + c);
    }
    bare.push_back(tag);
    std::vector<std::string> names = own;
    // The nearest named ancestors, the nearest first: where its name is shared (a .box around each
    // list of a page), one further up tells them apart (.left).
    int named = 0;
    for (const Node* a = parentOf(e); a != nullptr && isElement(a) && named < 3; a = parentOf(a)) {
        std::vector<std::string> under;
        if (const std::string id = idOf(a); plainIdentifier(id)) under.push_back("#" + id);
        for (const std::string& c : classesOf(a))
            if (plainIdentifier(c)) under.push_back("." + c);
        // An ancestor without a plain id or class is passed over and does not use up one of the
        // three.
        if (under.empty()) continue;
        ++named;
        for (const std::string& u : under) {
            for (const std::string& b : bare) names.push_back(u + " " + b);
            // e's own id is not put under an ancestor, which would only lengthen it.
            for (const std::string& o : own)
                if (o[0] != '#') names.push_back(u + " " + o);
        }
    }
    names.insert(names.end(), bare.begin(), bare.end());
    std::vector<std::string> out;
    const auto add = [&](const std::string& n) {
        // A kept name may select further elements after e; only its first pick is vouched for. The
        // find drops repeats, as when two nested ancestors share a class.
        if (selectsFirst(doc, n, e) && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    };
    for (const std::string& n : names) add(n);
    if (!hidden) return out;
    // A name whose first picks are hidden copies of e (a stale text the page's style hides): the same
    // name past what hides them, a class e has not or the hidden attribute.
    for (const std::string& n : names) {
        const Selector s = compileSelector(n);
        if (!valid(s)) continue;
        // When n does not select e at all, every pick lands here; add's own check then refuses
        // whatever is built from n.
        std::vector<const Node*> before;
        for (const Node* x : selectAll(doc, s)) {
            if (x == e) break;
            before.push_back(x);
        }
        // With nothing before e the plain name was already kept, and one visible pick before it
        // means these are not just hidden copies.
        if (before.empty() || !std::all_of(before.begin(), before.end(), [&](const Node* x) { return hidden->hides(x); }))
            continue;
        std::string_view v;
        if (std::all_of(before.begin(), before.end(), [&](const Node* x) { return findAttribute(x, "hidden", v); }))
            add(n + ":not([hidden])");
        const std::vector<std::string> mine = classesOf(e);
        // Looking at the first copy's classes is enough, since the class must be on all of them.
        // With a hidden "readtxt kt" before a visible "readtxt", kt gives ".readtxt:not(.kt)".
        for (const std::string& c : classesOf(before.front()))
            if (plainIdentifier(c) && std::find(mine.begin(), mine.end(), c) == mine.end() &&
                std::all_of(before.begin(), before.end(), [&](const Node* x) {
                    const std::vector<std::string> theirs = classesOf(x);
                    return std::find(theirs.begin(), theirs.end(), c) != theirs.end();
                }))
                add(n + ":not(." + c + ")");
    }
    return out;
}

bool selectsExactly(const Document& doc, std::string_view selector, const std::vector<const Node*>& nodes) {
    // A selector that does not compile gives false, even when nodes is empty.
    const Selector s = compileSelector(selector);
    return valid(s) && selectAll(doc, s) == nodes;
}

bool selectsFirst(const Document& doc, std::string_view selector, const Node* e) {
    const Selector s = compileSelector(selector);
    return valid(s) && selectFirst(doc, s) == e;
}

}  // namespace scrapers::layout
