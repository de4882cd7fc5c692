/*
 * Walks the tree below a node in document order and gathers its text into paragraphs, which are
 * joined by line feeds and, for the tidy text, indented. The role of each element decides whether
 * the walk goes down into it and whether it ends the paragraph being gathered. Text piles up raw
 * in one buffer and is normalised only when the paragraph ends, so white space split over
 * neighbouring text nodes still collapses as one run. An element entered must be left exactly
 * once, or the pre depth drifts.
 */
#include "scrapers/page/tidy.h"

#include <vector>

#include "scrapers/page/patterns.h"

namespace scrapers {

namespace {

constexpr std::string_view kIndent = "\u3000\u3000";

enum class Role : unsigned char { Inline, Block, Break, Silent };

struct Tags {
    TagId br = tagNamed("br");
    TagId pre = tagNamed("pre");
    // Reads pre, so pre must stay declared above: members are initialised in declaration order.
    TagId blocks[12] = {tagNamed("p"),  tagNamed("div"), tagNamed("h1"), tagNamed("h2"),
                        tagNamed("h3"), tagNamed("h4"),  tagNamed("h5"), tagNamed("h6"),
                        tagNamed("li"), tagNamed("tr"),  tagNamed("blockquote"), pre};
    TagId silent[4] = {tagNamed("script"), tagNamed("style"), tagNamed("noscript"), tagNamed("template")};
};

const Tags& tags() {
    static const Tags t;
    return t;
}

bool isHtml(const Node* e) { return namespaceOf(e) == Namespace::Html; }

bool isPre(const Node* e) { return isElement(e) && isHtml(e) && tagOf(e) == tags().pre; }

Role roleOf(const Node* e) {
    const Tags& t = tags();
    const TagId tag = tagOf(e);
    if (tag == kNoTag) return Role::Inline;
    // A script or style inside SVG holds no more reading text than one in HTML.
    for (TagId s : t.silent) {
        if (tag == s) return Role::Silent;
    }
    if (!isHtml(e)) return Role::Inline;
    if (tag == t.br) return Role::Break;
    for (TagId b : t.blocks) {
        if (tag == b) return Role::Block;
    }
    return Role::Inline;
}

bool isCollapsible(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Collapses runs of ASCII white space to one space and trims the ends.
std::string normalise(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    bool space = false;
    for (char c : raw) {
        if (isCollapsible(c)) {
            space = true;
            continue;
        }
        // A run is written only once a later character follows, so " a \n b " gives "a b" with no
        // space at either end.
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    // The loop knows ASCII white space only; this takes off wider blanks such as U+3000 at the
    // ends.
    const std::string_view trimmed = trimBlank(out);
    if (trimmed.size() == out.size()) return out;
    return std::string(trimmed);
}

struct Paragraphs {
    std::vector<std::string> done;
    std::string current;
    int preDepth = 0;

    void end() {
        if (current.empty()) return;
        std::string p = normalise(current);
        current.clear();
        if (!p.empty()) done.push_back(std::move(p));
    }

    void addText(std::string_view s) {
        if (preDepth == 0) {
            current += s;
            return;
        }
        // Inside a pre, "a\nb" finishes "a" and leaves "b" in the buffer, where the next text node
        // may go on with it.
        for (size_t nl; (nl = s.find('\n')) != std::string_view::npos; s.remove_prefix(nl + 1)) {
            current += s.substr(0, nl);
            end();
        }
        current += s;
    }

    // Whether to go down into e.
    bool enter(const Node* e) {
        switch (roleOf(e)) {
            case Role::Silent: return false;
            // False here also means that leave is not called for a br, so it ends the paragraph
            // once.
            case Role::Break: end(); return false;
            case Role::Block: end(); break;
            case Role::Inline: break;
        }
        if (isPre(e)) ++preDepth;
        return true;
    }

    // Only for elements entered.
    void leave(const Node* e) {
        if (roleOf(e) == Role::Block) end();
        if (isPre(e)) --preDepth;
    }
};

}  // namespace

std::string tidyParagraphs(const Node* content, std::string_view chapterTitle) {
    if (content == nullptr) return {};
    Paragraphs ps;
    // The walk starts below content and never enters it or its ancestors, so a pre among them has
    // to be counted beforehand.
    for (const Node* a = content; a != nullptr; a = parentOf(a)) {
        if (isPre(a)) {
            ps.preDepth = 1;
            break;
        }
    }
    // Down into children, then along to the next sibling, leaving each
    // element climbed out of: no stack, however deep the tree.
    const Node* n = firstChild(content);
    while (n != nullptr) {
        bool entered = false;
        switch (kindOf(n)) {
            case NodeKind::Text: ps.addText(nodeText(n)); break;
            case NodeKind::Element: entered = ps.enter(n); break;
            default: break;
        }
        if (entered && firstChild(n) != nullptr) {
            n = firstChild(n);
            continue;
        }
        // An element without children is left at once; one with children is left when the climb
        // below comes back to it.
        if (entered) ps.leave(n);
        for (;;) {
            if (nextSibling(n) != nullptr) {
                n = nextSibling(n);
                break;
            }
            n = parentOf(n);
            // Checked before leave, since content itself was never entered.
            if (n == content || n == nullptr) {
                n = nullptr;
                break;
            }
            ps.leave(n);
        }
    }
    ps.end();

    std::string out;
    size_t from = 0;
    // An empty title drops nothing, because finished paragraphs are never empty.
    if (!ps.done.empty() && ps.done.front() == normalise(chapterTitle)) from = 1;
    for (size_t i = from; i < ps.done.size(); ++i) {
        if (i > from) out += '\n';
        out += ps.done[i];
    }
    return out;
}

std::string indentParagraphs(std::string_view paragraphs) {
    std::string out;
    if (paragraphs.empty()) return out;
    out.reserve(paragraphs.size() + 8 * kIndent.size());
    out += kIndent;
    for (char ch : paragraphs) {
        out += ch;
        if (ch == '\n') out += kIndent;
    }
    return out;
}

std::string tidyText(const Node* content, std::string_view chapterTitle) {
    return indentParagraphs(tidyParagraphs(content, chapterTitle));
}

}  // namespace scrapers
