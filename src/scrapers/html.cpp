#include "scrapers/html.h"

#include <myhtml/tree.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "utils/utf8.h"

namespace scrapers {

namespace {

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view view(const mycore_string_t& s) {
    return s.data == nullptr ? std::string_view() : std::string_view(s.data, s.length);
}

// ---- the parser and its trees ------------------------------------------------
//
// One parser for the process, in single-thread mode: it holds only read-only
// tables, and each tree keeps its own state, so threads parse side by side.

myhtml_t* theParser() {
    static myhtml_t* const parser = [] {
        myhtml_t* p = myhtml_create();
        if (p != nullptr && myhtml_init(p, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
            myhtml_destroy(p);
            p = nullptr;
        }
        return p;
    }();
    return parser;
}

// A tree keeps the memory of the largest page it held and is reused for the
// next page parsed on its thread: a chapter's nodes then come from memory
// already faulted in. The tree of a big page (a long catalogue) is handed
// back instead, so a run's memory does not stay at its largest page.
constexpr size_t kKeptPageSize = 256 * 1024;

struct SpareTree {
    myhtml_tree_t* tree = nullptr;
    ~SpareTree() {
        if (tree != nullptr) myhtml_tree_destroy(tree);
    }
};
thread_local SpareTree spare;

myhtml_tree_t* takeTree() {
    if (spare.tree != nullptr) {
        myhtml_tree_t* tree = spare.tree;
        spare.tree = nullptr;
        myhtml_tree_clean(tree);
        return tree;
    }
    myhtml_t* parser = theParser();
    if (parser == nullptr) return nullptr;
    myhtml_tree_t* tree = myhtml_tree_create();
    if (tree != nullptr && myhtml_tree_init(tree, parser) != MyHTML_STATUS_OK) {
        myhtml_tree_destroy(tree);
        tree = nullptr;
    }
    return tree;
}

// ---- UTF-8 repair ------------------------------------------------------------
//
// The parser takes its input as UTF-8 without checking it, and a page served
// as UTF-8 may hold any bytes. Each maximal invalid piece becomes one U+FFFD,
// as a browser's decoder does, so the tree holds only UTF-8.

// Length of the valid sequence at s[i], or 0.
size_t validSequence(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + need >= s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k <= need; ++k) {
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    }
    return need + 1;
}

// How many bytes the invalid piece at s[i] takes: the longest prefix of a
// sequence that could still have become valid, at least one byte.
size_t invalidPiece(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    size_t k = 1;
    for (; k <= need && i + k < s.size(); ++k) {
        const unsigned char t = static_cast<unsigned char>(s[i + k]);
        if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) break;
    }
    return k;
}

// Where the first invalid piece starts; npos when there is none. Runs of
// ASCII go eight bytes at a time and three-byte characters (all of Chinese
// text) have a path of their own.
size_t firstInvalid(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (n - i >= 8) {
                uint64_t word;
                std::memcpy(&word, p + i, 8);
                if ((word & 0x8080808080808080ULL) == 0) {
                    i += 8;
                    continue;
                }
            }
            ++i;
            continue;
        }
        if ((c & 0xF0) == 0xE0 && n - i >= 3) {
            const unsigned char c1 = p[i + 1], c2 = p[i + 2];
            if ((c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80 && (c != 0xE0 || c1 >= 0xA0) && (c != 0xED || c1 < 0xA0)) {
                i += 3;
                continue;
            }
            return i;
        }
        const size_t len = validSequence(s, i);
        if (len == 0) return i;
        i += len;
    }
    return std::string_view::npos;
}

// s itself when it is UTF-8, else its repair, held in out.
std::string_view repaired(std::string_view s, std::string& out) {
    size_t bad = firstInvalid(s);
    if (bad == std::string_view::npos) return s;
    out.reserve(s.size() + 16);
    size_t i = 0;
    while (bad != std::string_view::npos) {
        out.append(s, i, bad - i);
        out += "\xEF\xBF\xBD";
        i = bad + invalidPiece(s, bad);
        const size_t next = firstInvalid(s.substr(i));
        bad = next == std::string_view::npos ? next : i + next;
    }
    out.append(s, i);
    return out;
}

// ---- raw text ---------------------------------------------------------------
//
// Once the raw text of style, xmp, iframe, noembed, noframes or noscript holds
// "</" and a name other than the element's own, the parser takes the whole
// text for RCDATA and decodes its character references ("&amp;" becomes
// "&"). Such a text is read again from the page, as the tokenizer's raw text
// state reads it.

bool isRawTextTag(myhtml_tag_id_t tag) {
    switch (tag) {
        case MyHTML_TAG_STYLE:
        case MyHTML_TAG_XMP:
        case MyHTML_TAG_IFRAME:
        case MyHTML_TAG_NOEMBED:
        case MyHTML_TAG_NOFRAMES:
        case MyHTML_TAG_NOSCRIPT: return true;
        default: return false;
    }
}

bool equalsFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
    }
    return true;
}

// Where the raw text started at `from` ends: the first "</name" followed by
// white space, "/" or ">"; the page's end when there is none.
size_t rawTextEnd(std::string_view s, size_t from, std::string_view name) {
    for (size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 1)) {
        const size_t after = i + 2 + name.size();
        if (after >= s.size()) break;
        if (!equalsFoldASCII(s.substr(i + 2, name.size()), name)) continue;
        const char c = s[after];
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>') return i;
    }
    return s.size();
}

// CR LF and lone CR become LF, NUL becomes U+FFFD.
std::string rawText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else if (s[i] == '\0') {
            out += "\xEF\xBF\xBD";
        } else {
            out += s[i];
        }
    }
    return out;
}

void restoreRawText(std::string_view source, myhtml_tree_node_t* e) {
    myhtml_tree_node_t* textNode = e->child;
    if (textNode == nullptr || textNode->tag_id != MyHTML_TAG__TEXT || textNode->token == nullptr ||
        (textNode->token->type & MyHTML_TOKEN_TYPE_RCDATA) == 0 || e->token == nullptr) {
        return;
    }
    const size_t from = e->token->element_begin + e->token->element_length;
    if (from > source.size()) return;
    std::string name;
    const std::string_view tag = elementName(e, name);
    const std::string text = rawText(source.substr(from, rawTextEnd(source, from, tag) - from));
    mycore_string_t& str = textNode->token->str;
    mycore_string_clean(&str);
    mycore_string_append(&str, text.data(), text.size());
}

void restoreRawTexts(std::string_view source, myhtml_tree_t* tree) {
    myhtml_tree_node_t* root = tree->document;
    myhtml_tree_node_t* cur = root->child;
    while (cur != nullptr) {
        if (cur->ns == MyHTML_NAMESPACE_HTML && isRawTextTag(cur->tag_id)) restoreRawText(source, cur);
        if (cur->child != nullptr) {
            cur = cur->child;
            continue;
        }
        while (cur != root && cur->next == nullptr) cur = cur->parent;
        cur = cur == root ? nullptr : cur->next;
    }
}

// ---- serialisation -------------------------------------------------------

constexpr std::string_view kVoidElements[] = {"area",  "base",   "br",   "col",  "embed", "hr",    "img",  "input",
                                              "keygen", "link", "meta", "param", "source", "track", "wbr"};
constexpr std::string_view kRawTextElements[] = {"script", "style",    "xmp",      "iframe",
                                                 "noembed", "noframes", "noscript", "plaintext"};

bool isOneOf(std::string_view name, const std::string_view* begin, const std::string_view* end) {
    return std::find(begin, end, name) != end;
}

bool isVoid(std::string_view name) { return isOneOf(name, std::begin(kVoidElements), std::end(kVoidElements)); }

bool isRawText(std::string_view name) {
    return isOneOf(name, std::begin(kRawTextElements), std::end(kRawTextElements));
}

void appendEscaped(std::string& out, std::string_view s) {
    size_t done = 0;
    size_t i = 0;
    while (i < s.size()) {
        if (s.size() - i >= 8 && !utils::hasByteBelow0x40(s.data() + i)) {
            i += 8;
            continue;
        }
        const size_t stop = std::min(s.size(), i + 8);
        for (; i < stop; ++i) {
            std::string_view with;
            switch (s[i]) {
                case '&': with = "&amp;"; break;
                case '\'': with = "&#39;"; break;
                case '<': with = "&lt;"; break;
                case '>': with = "&gt;"; break;
                case '"': with = "&#34;"; break;
                case '\r': with = "&#13;"; break;
                default: continue;
            }
            out.append(s, done, i - done);
            out += with;
            done = i + 1;
        }
    }
    out.append(s, done);
}

std::string_view attributePrefix(const myhtml_tree_attr_t& a) {
    switch (a.ns) {
        case MyHTML_NAMESPACE_XLINK: return "xlink:";
        case MyHTML_NAMESPACE_XML: return "xml:";
        // A bare xmlns attribute is in this namespace too but has no prefix.
        case MyHTML_NAMESPACE_XMLNS: return view(a.key) == "xmlns" ? "" : "xmlns:";
        default: return "";
    }
}

const myhtml_tree_attr_t* firstAttribute(const Node* e) { return e->token == nullptr ? nullptr : e->token->attr_first; }

// Writes a node's start, or all of it for a leaf, and tells whether an end
// tag is owed.
bool writeStart(std::string& out, const Node* n, bool rawParent, std::string& scratch) {
    switch (kindOf(n)) {
        case NodeKind::Text:
            if (rawParent) {
                out += nodeText(n);
            } else {
                appendEscaped(out, nodeText(n));
            }
            return false;
        case NodeKind::Comment:
            out += "<!--";
            out += nodeText(n);
            out += "-->";
            return false;
        case NodeKind::Element: break;
        default: return false;
    }
    const std::string_view name = elementName(n, scratch);
    out += '<';
    out += name;
    for (const myhtml_tree_attr_t* a = firstAttribute(n); a != nullptr; a = a->next) {
        out += ' ';
        out += attributePrefix(*a);
        out += view(a->key);
        out += "=\"";
        appendEscaped(out, view(a->value));
        out += '"';
    }
    if (isVoid(name)) {
        out += "/>";
        return false;
    }
    out += '>';
    if (name == "pre" || name == "listing" || name == "textarea") {
        const Node* first = n->child;
        if (first != nullptr && kindOf(first) == NodeKind::Text && nodeText(first).starts_with('\n')) out += '\n';
    }
    return true;
}

void writeEnd(std::string& out, const Node* e, std::string& scratch) {
    out += "</";
    out += elementName(e, scratch);
    out += '>';
}

bool isPlaintext(const Node* e, std::string& scratch) { return elementName(e, scratch) == "plaintext"; }

bool rawTextElement(const Node* e, std::string& scratch) {
    return isElement(e) && isRawText(elementName(e, scratch));
}

}  // namespace

Document::~Document() {
    if (tree == nullptr) return;
    if (spare.tree == nullptr && sourceSize <= kKeptPageSize) {
        spare.tree = tree;
    } else {
        myhtml_tree_destroy(tree);
    }
}

std::unique_ptr<Document> parseHTML(std::string_view text, bool knownUTF8) {
    std::string repair;
    const std::string_view source = knownUTF8 ? text : repaired(text, repair);
    myhtml_tree_t* tree = takeTree();
    if (tree == nullptr) return nullptr;
    tree->flags = static_cast<myhtml_tree_flags>(tree->flags | MyHTML_TREE_FLAGS_SCRIPT);
    if (myhtml_parse(tree, MyENCODING_UTF_8, source.data(), source.size()) != MyHTML_STATUS_OK) {
        // Only memory runs out here; a half-built tree is not reused.
        myhtml_tree_destroy(tree);
        return nullptr;
    }
    restoreRawTexts(source, tree);
    auto d = std::make_unique<Document>();
    d->tree = tree;
    d->sourceSize = source.size();
    return d;
}

const Node* documentNode(const Document& d) { return d.tree == nullptr ? nullptr : d.tree->document; }

NodeKind kindOf(const Node* n) {
    if (n == nullptr) return NodeKind::Other;
    switch (n->tag_id) {
        case MyHTML_TAG__UNDEF: return n->parent == nullptr && n == n->tree->document ? NodeKind::Document : NodeKind::Other;
        case MyHTML_TAG__TEXT: return NodeKind::Text;
        case MyHTML_TAG__COMMENT: return NodeKind::Comment;
        case MyHTML_TAG__DOCTYPE: return NodeKind::Other;
        default: return NodeKind::Element;
    }
}

bool isElement(const Node* n) { return kindOf(n) == NodeKind::Element; }

const Node* parentOf(const Node* n) { return n == nullptr ? nullptr : n->parent; }
const Node* firstChild(const Node* n) { return n == nullptr ? nullptr : n->child; }
const Node* nextSibling(const Node* n) { return n == nullptr ? nullptr : n->next; }
const Node* previousSibling(const Node* n) { return n == nullptr ? nullptr : n->prev; }

Namespace namespaceOf(const Node* e) {
    switch (e->ns) {
        case MyHTML_NAMESPACE_HTML: return Namespace::Html;
        case MyHTML_NAMESPACE_SVG: return Namespace::Svg;
        case MyHTML_NAMESPACE_MATHML: return Namespace::MathML;
        default: return Namespace::Other;
    }
}

TagId tagOf(const Node* e) { return e->tag_id; }

TagId tagNamed(std::string_view lowerName) {
    const myhtml_tag_context_t* known = myhtml_tag_static_search(lowerName.data(), lowerName.size());
    return known == nullptr ? kNoTag : known->id;
}

std::string_view elementName(const Node* n, std::string& scratch) {
    if (!isElement(n)) return {};
    size_t length = 0;
    const char* name = myhtml_tag_name_by_id(n->tree, n->tag_id, &length);
    if (name == nullptr) return {};
    const std::string_view table(name, length);
    // The parser's table spells shared names the SVG way ("clipPath"); only
    // SVG elements keep that case.
    if (n->ns == MyHTML_NAMESPACE_SVG || std::none_of(table.begin(), table.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return table;
    }
    scratch.assign(table);
    for (char& c : scratch) c = lowerASCII(c);
    return scratch;
}

std::string elementName(const Node* n) {
    std::string scratch;
    return std::string(elementName(n, scratch));
}

std::string_view nodeText(const Node* n) {
    const NodeKind kind = kindOf(n);
    if ((kind != NodeKind::Text && kind != NodeKind::Comment) || n->token == nullptr) return {};
    return view(n->token->str);
}

bool findAttribute(const Node* e, std::string_view name, std::string_view& value) {
    for (const myhtml_tree_attr_t* a = firstAttribute(e); a != nullptr; a = a->next) {
        if ((a->ns == MyHTML_NAMESPACE_UNDEF || a->ns == MyHTML_NAMESPACE_HTML) && view(a->key) == name) {
            value = view(a->value);
            return true;
        }
    }
    return false;
}

std::string text(const Node* n) {
    std::string out;
    if (n == nullptr) return out;
    if (kindOf(n) == NodeKind::Text) return std::string(nodeText(n));
    // Document order without a stack: down to the first child, else along
    // to the next sibling, else up until an ancestor has one.
    const Node* cur = n->child;
    while (cur != nullptr) {
        if (kindOf(cur) == NodeKind::Text) out += nodeText(cur);
        if (cur->child != nullptr && isElement(cur)) {
            cur = cur->child;
            continue;
        }
        while (cur != n && cur->next == nullptr) cur = cur->parent;
        cur = cur == n ? nullptr : cur->next;
    }
    return out;
}

std::string attr(const Node* n, std::string_view name) {
    if (!isElement(n)) return {};
    for (const myhtml_tree_attr_t* a = firstAttribute(n); a != nullptr; a = a->next) {
        if (view(a->key) == name) return std::string(view(a->value));
    }
    return {};
}

std::string innerHTML(const Document& d, const Node* n) {
    std::string out;
    const NodeKind kind = kindOf(n);
    if (kind != NodeKind::Element && kind != NodeKind::Document) return out;
    // About as long as the page's part for it: one allocation instead of a
    // dozen regrowths of a chapter body.
    out.reserve(d.sourceSize);
    std::string scratch;
    const bool raw = rawTextElement(n, scratch);
    for (const Node* child = n->child; child != nullptr; child = child->next) {
        // Start tags on the way down, end tags on the way up.
        const Node* cur = child;
        for (;;) {
            const bool rawParent = kindOf(cur) == NodeKind::Text && (cur == child ? raw : rawTextElement(cur->parent, scratch));
            const bool open = writeStart(out, cur, rawParent, scratch);
            if (open && cur->child != nullptr) {
                cur = cur->child;
                continue;
            }
            // Everything after a plaintext start tag was its text, so the
            // rest of this child, end tags included, is left out.
            bool cut = open && isPlaintext(cur, scratch);
            if (open && !cut) writeEnd(out, cur, scratch);
            while (!cut && cur != child && cur->next == nullptr) {
                cur = cur->parent;
                cut = isPlaintext(cur, scratch);
                if (!cut) writeEnd(out, cur, scratch);
            }
            if (cut || cur == child) break;
            cur = cur->next;
        }
    }
    return out;
}

}  // namespace scrapers
