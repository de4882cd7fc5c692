#include "scrapers/layout/dom.h"

#include <algorithm>

#include "scrapers/layout/text.h"
#include "utils/utf8.h"

namespace scrapers::layout {

namespace {

bool hidingStyle(std::string_view style) {
    std::string s;
    for (char ch : style)
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') s += utils::lowerASCII(ch);
    return s.find("display:none") != std::string::npos || s.find("visibility:hidden") != std::string::npos;
}

// The simple rules of a <style> block that hide: ".name{...display:none...}", "#name{...}", also in a
// group ("a, .x, #y {...}") and after a tag ("div.x").
void readStyle(std::string_view css, Hidden& out) {
    for (size_t at = 0;;) {
        const size_t open = css.find('{', at);
        if (open == std::string_view::npos) return;
        const size_t close = css.find('}', open);
        if (close == std::string_view::npos) return;
        if (hidingStyle(css.substr(open + 1, close - open - 1))) {
            std::string_view selectors = css.substr(at, open - at);
            for (size_t from = 0; from <= selectors.size();) {
                size_t comma = selectors.find(',', from);
                std::string one = trimmed(selectors.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
                // Only a compound of its own: what it hides everywhere, not below something else.
                if (!one.empty() && one.find_first_of(" >+~:[") == std::string::npos) {
                    const size_t mark = one.find_first_of(".#");
                    if (mark != std::string::npos) {
                        std::string name = one.substr(mark + 1);
                        if (plainIdentifier(name)) (one[mark] == '.' ? out.classes : out.ids).insert(name);
                    }
                }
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
    return isElement(e) && namespaceOf(e) == Namespace::Html && tagOf(e) == tagNamed(lowerName);
}

std::string idOf(const Node* e) { return trimmed(attr(e, "id")); }

std::vector<std::string> classesOf(const Node* e) {
    std::vector<std::string> out;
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
    if (name.empty() || utils::isDigit(name[0]) || name[0] == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || utils::isDigit(ch) || ch == '-' || ch == '_';
    });
}

bool Hidden::hides(const Node* e) const {
    if (!isElement(e)) return false;
    std::string_view v;
    if (findAttribute(e, "hidden", v)) return true;
    if (findAttribute(e, "style", v) && hidingStyle(v)) return true;
    if (const std::string id = idOf(e); !id.empty() && ids.contains(id)) return true;
    for (const std::string& c : classesOf(e))
        if (classes.contains(c)) return true;
    return false;
}

bool Hidden::within(const Node* e) const {
    for (const Node* a = e; a != nullptr; a = parentOf(a))
        if (hides(a)) return true;
    return false;
}

Hidden hiddenOf(const Document& doc) {
    Hidden out;
    for (const Node* e : elementsOf(doc))
        if (isTag(e, "style")) readStyle(text(e), out);
    return out;
}

std::vector<const Node*> elementsOf(const Document& doc, const Node* root) {
    std::vector<const Node*> out;
    const Node* top = root ? root : documentNode(doc);
    for (const Node* n = nextInTree(top, top); n != nullptr; n = nextInTree(n, top))
        if (isElement(n)) out.push_back(n);
    return out;
}

std::string visibleText(const Node* e, const Hidden& hidden) {
    std::string out;
    if (!e) return out;
    const Node* n = firstChild(e);
    while (n != nullptr) {
        const bool skip = isElement(n) && (skippedForText(n) || hidden.hides(n));
        if (kindOf(n) == NodeKind::Text) out += nodeText(n);
        if (!skip && firstChild(n) != nullptr) {
            n = firstChild(n);
            continue;
        }
        while (n != nullptr && n != e && nextSibling(n) == nullptr) n = parentOf(n);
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
        i += n ? n : 1;
        if (r > ' ' && r != 0xA0 && r != 0x3000) ++count;
    }
    return count;
}

std::string ownName(const Node* e) {
    if (const std::string id = idOf(e); plainIdentifier(id)) return "#" + id;
    std::string out = elementName(e);
    for (const std::string& c : classesOf(e))
        if (plainIdentifier(c)) out += "." + c;
    return out;
}

std::vector<std::string> namesFor(const Document& doc, const Node* e) {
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
    for (const Node* a = parentOf(e); a != nullptr && isElement(a); a = parentOf(a)) {
        std::vector<std::string> under;
        if (const std::string id = idOf(a); plainIdentifier(id)) under.push_back("#" + id);
        for (const std::string& c : classesOf(a))
            if (plainIdentifier(c)) under.push_back("." + c);
        if (under.empty()) continue;
        for (const std::string& u : under) {
            for (const std::string& b : bare) names.push_back(u + " " + b);
            for (const std::string& o : own)
                if (o[0] != '#') names.push_back(u + " " + o);
        }
        break;
    }
    names.insert(names.end(), bare.begin(), bare.end());
    std::vector<std::string> out;
    for (const std::string& n : names)
        if (selectsFirst(doc, n, e) && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    return out;
}

bool selectsExactly(const Document& doc, std::string_view selector, const std::vector<const Node*>& nodes) {
    const Selector s = compileSelector(selector);
    return valid(s) && selectAll(doc, s) == nodes;
}

bool selectsFirst(const Document& doc, std::string_view selector, const Node* e) {
    const Selector s = compileSelector(selector);
    return valid(s) && selectFirst(doc, s) == e;
}

}  // namespace scrapers::layout
