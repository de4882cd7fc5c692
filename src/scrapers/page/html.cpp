#include "scrapers/page/html.h"

#include <malloc.h>
#include <myhtml/tree.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "utils/utf8.h"

namespace scrapers {

namespace {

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

// A tree keeps the memory of the largest page it held (about a megabyte for
// a chapter) and is reused for the next page: its nodes then come from
// memory already faulted in. Spare trees are shared by all threads, so a run
// keeps about as many as it parses at once, not one per download thread. The
// tree of a big page (a long catalogue) is handed back instead, so a run's
// memory does not stay at its largest page.
constexpr size_t kKeptPageSize = 256 * 1024;
constexpr size_t kKeptTrees = 8;

std::mutex spareLock;
// Never destroyed, so that the trees stay reachable until the process ends.
std::vector<myhtml_tree_t*>& spareTrees = *new std::vector<myhtml_tree_t*>;

myhtml_tree_t* spareTree() {
    std::lock_guard lock(spareLock);
    if (spareTrees.empty()) return nullptr;
    myhtml_tree_t* tree = spareTrees.back();
    spareTrees.pop_back();
    return tree;
}

void giveBack(myhtml_tree_t* tree, size_t pageSize) {
    if (pageSize <= kKeptPageSize) {
        std::lock_guard lock(spareLock);
        if (spareTrees.size() < kKeptTrees) {
            spareTrees.push_back(tree);
            return;
        }
    }
    myhtml_tree_destroy(tree);
    // What a big tree took goes back to the system now, not at the end of
    // the run.
    if (pageSize > kKeptPageSize) malloc_trim(0);
}

myhtml_tree_t* takeTree() {
    if (myhtml_tree_t* tree = spareTree()) {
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

// ---- NUL runs ---------------------------------------------------------------
//
// After a run of two or more NULs in character data the parser loses its
// place and repeats or drops the characters that follow. Each run is passed
// on as a single NUL: the same text where NULs are dropped (character data),
// one U+FFFD instead of several where they are replaced (attribute values,
// comments, raw text).

std::string_view withoutNulRuns(std::string_view s, std::string& buf) {
    const size_t first = s.find(std::string_view("\0\0", 2));
    if (first == std::string_view::npos) return s;
    buf.assign(s.substr(0, first + 1));
    for (size_t i = first + 1; i < s.size(); ++i) {
        if (s[i] != '\0' || s[i - 1] != '\0') buf += s[i];
    }
    return buf;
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

// Where the raw text started at `from` ends: the first "</name" followed by
// white space, "/" or ">"; the page's end when there is none.
size_t rawTextEnd(std::string_view s, size_t from, std::string_view name) {
    for (size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 1)) {
        const size_t after = i + 2 + name.size();
        if (after >= s.size()) break;
        if (!utils::equalsIgnoringASCIICase(s.substr(i + 2, name.size()), name)) continue;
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

void replaceString(mycore_string_t& str, std::string_view with) {
    mycore_string_clean(&str);
    mycore_string_append(&str, with.data(), with.size());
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
    replaceString(textNode->token->str, rawText(source.substr(from, rawTextEnd(source, from, tag) - from)));
}

// ---- references cut short ---------------------------------------------------
//
// A named reference without ";" at the very end of a text or of an attribute
// value, whose letters could still have grown into a longer name ("&notin"
// before "<" could have become "&notinva;"), loses the letters after the
// longest name matched: the parser keeps "¬" for "&notin". They are put back
// from the page: after the character in text ("¬in"), and in an attribute
// value, where such a reference stays as written, in place of the character.

// The names that are references without ";", sorted.
constexpr std::string_view kBareNames[] = {
    "AElig", "AMP", "Aacute", "Acirc", "Agrave", "Aring", "Atilde", "Auml", "COPY", "Ccedil", "ETH", "Eacute",
    "Ecirc", "Egrave", "Euml", "GT", "Iacute", "Icirc", "Igrave", "Iuml", "LT", "Ntilde", "Oacute", "Ocirc",
    "Ograve", "Oslash", "Otilde", "Ouml", "QUOT", "REG", "THORN", "Uacute", "Ucirc", "Ugrave", "Uuml", "Yacute",
    "aacute", "acirc", "acute", "aelig", "agrave", "amp", "aring", "atilde", "auml", "brvbar", "ccedil", "cedil",
    "cent", "copy", "curren", "deg", "divide", "eacute", "ecirc", "egrave", "eth", "euml", "frac12", "frac14",
    "frac34", "gt", "iacute", "icirc", "iexcl", "igrave", "iquest", "iuml", "laquo", "lt", "macr", "micro",
    "middot", "nbsp", "not", "ntilde", "oacute", "ocirc", "ograve", "ordf", "ordm", "oslash", "otilde", "ouml",
    "para", "plusmn", "pound", "quot", "raquo", "reg", "sect", "shy", "sup1", "sup2", "sup3", "szlig", "thorn",
    "times", "uacute", "ucirc", "ugrave", "uml", "uuml", "yacute", "yen", "yuml"};
static_assert(std::size(kBareNames) == 106 && std::is_sorted(std::begin(kBareNames), std::end(kBareNames)));

bool isAlnumASCII(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The letters of a reference at the end of `raw` ("notin" for "a&notin"), and
// how many of them the longest name without ";" takes; {} when there is none
// or it takes them all.
struct CutReference {
    std::string_view letters;
    size_t named = 0;
};

CutReference cutReference(std::string_view raw) {
    size_t i = raw.size();
    while (i > 0 && isAlnumASCII(raw[i - 1])) --i;
    if (i == 0 || i == raw.size() || raw[i - 1] != '&') return {};
    const std::string_view letters = raw.substr(i);
    for (size_t n = std::min<size_t>(letters.size() - 1, 6); n >= 2; --n) {
        if (std::binary_search(std::begin(kBareNames), std::end(kBareNames), letters.substr(0, n))) return {letters, n};
    }
    return {};
}

// Length of the last character of s (UTF-8), 0 for an empty s.
size_t lastCharacterLength(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && n < 4) {
        ++n;
        if ((static_cast<unsigned char>(s[s.size() - n]) & 0xC0) != 0x80) break;
    }
    return n;
}

std::string_view rawSlice(std::string_view source, size_t begin, size_t length) {
    if (length == 0 || begin > source.size() || length > source.size() - begin) return {};
    return source.substr(begin, length);
}

void mendText(std::string_view source, myhtml_token_node_t* token) {
    const CutReference cut = cutReference(rawSlice(source, token->raw_begin, token->raw_length));
    const std::string_view text = view(token->str);
    if (cut.named == 0 || text.empty() || isAlnumASCII(text.back())) return;
    const std::string_view rest = cut.letters.substr(cut.named);
    mycore_string_append(&token->str, rest.data(), rest.size());
}

void mendAttribute(std::string_view source, myhtml_tree_attr_t* a) {
    const CutReference cut = cutReference(rawSlice(source, a->raw_value_begin, a->raw_value_length));
    const std::string_view value = view(a->value);
    if (cut.named == 0 || value.empty() || isAlnumASCII(value.back())) return;
    std::string mended(value.substr(0, value.size() - lastCharacterLength(value)));
    mended += '&';
    mended += cut.letters;
    replaceString(a->value, mended);
}

// ---- depth -------------------------------------------------------------------
//
// The tree builder's scope checks walk the stack of open elements, so 100,000
// nested <div>s took half a minute to parse. As browsers do, the depth is
// capped: a start tag that would open an element below kMaxDepth open ones
// first closes the current element, so the new one is attached beside it,
// at the cap. Pages that never hold more than kMaxDepth open elements parse
// exactly as before.
constexpr size_t kMaxDepth = 512;

// Elements that no insertion mode, template or marker of the tree builder
// depends on; closing one is what an end tag for it would do. The others
// (tables, cells, templates, select, the markers' applet, marquee and object)
// are kept open: they bound every scope check themselves, so a stack of them
// does not make parsing quadratic.
bool closesFreely(const myhtml_tree_node_t* e) {
    if (e->ns != MyHTML_NAMESPACE_HTML) return true;
    switch (e->tag_id) {
        case MyHTML_TAG_HTML:
        case MyHTML_TAG_HEAD:
        case MyHTML_TAG_BODY:
        case MyHTML_TAG_FRAMESET:
        case MyHTML_TAG_TEMPLATE:
        case MyHTML_TAG_TABLE:
        case MyHTML_TAG_CAPTION:
        case MyHTML_TAG_COLGROUP:
        case MyHTML_TAG_TBODY:
        case MyHTML_TAG_THEAD:
        case MyHTML_TAG_TFOOT:
        case MyHTML_TAG_TR:
        case MyHTML_TAG_TD:
        case MyHTML_TAG_TH:
        case MyHTML_TAG_SELECT:
        case MyHTML_TAG_APPLET:
        case MyHTML_TAG_MARQUEE:
        case MyHTML_TAG_OBJECT: return false;
        default: return true;
    }
}

// Start tags that open nothing that stays open: void elements, and those the
// tree builder merges into an element it already has.
bool staysClosed(const myhtml_token_node_t* token) {
    switch (token->tag_id) {
        case MyHTML_TAG_AREA:
        case MyHTML_TAG_BASE:
        case MyHTML_TAG_BASEFONT:
        case MyHTML_TAG_BGSOUND:
        case MyHTML_TAG_BR:
        case MyHTML_TAG_COL:
        case MyHTML_TAG_EMBED:
        case MyHTML_TAG_FRAME:
        case MyHTML_TAG_HR:
        case MyHTML_TAG_IMAGE:
        case MyHTML_TAG_IMG:
        case MyHTML_TAG_INPUT:
        case MyHTML_TAG_KEYGEN:
        case MyHTML_TAG_LINK:
        case MyHTML_TAG_META:
        case MyHTML_TAG_PARAM:
        case MyHTML_TAG_SOURCE:
        case MyHTML_TAG_TRACK:
        case MyHTML_TAG_WBR:
        case MyHTML_TAG_HTML:
        case MyHTML_TAG_HEAD:
        case MyHTML_TAG_BODY:
        case MyHTML_TAG_FRAMESET: return true;
        default: return false;
    }
}

bool isFormattingTag(myhtml_tag_id_t tag) {
    switch (tag) {
        case MyHTML_TAG_A:
        case MyHTML_TAG_B:
        case MyHTML_TAG_BIG:
        case MyHTML_TAG_CODE:
        case MyHTML_TAG_EM:
        case MyHTML_TAG_FONT:
        case MyHTML_TAG_I:
        case MyHTML_TAG_NOBR:
        case MyHTML_TAG_S:
        case MyHTML_TAG_SMALL:
        case MyHTML_TAG_STRIKE:
        case MyHTML_TAG_STRONG:
        case MyHTML_TAG_TT:
        case MyHTML_TAG_U: return true;
        default: return false;
    }
}

// Runs before the tree builder sees the start tag.
void capDepth(myhtml_tree_t* tree, const myhtml_token_node_t* token) {
    myhtml_tree_list_t* open = tree->open_elements;
    if (open->length < kMaxDepth || staysClosed(token)) return;
    // A self-closing tag of a foreign element opens nothing either.
    if ((token->type & MyHTML_TOKEN_TYPE_CLOSE_SELF) != 0 &&
        (open->list[open->length - 1]->ns != MyHTML_NAMESPACE_HTML || token->tag_id == MyHTML_TAG_SVG ||
         token->tag_id == MyHTML_TAG_MATH)) {
        return;
    }
    while (open->length >= kMaxDepth) {
        myhtml_tree_node_t* current = open->list[open->length - 1];
        if (!closesFreely(current)) return;
        myhtml_tree_open_elements_pop(tree);
        // Closed for good: not brought back by the reconstruction of
        // formatting elements, which would open it again at once.
        if (current->ns == MyHTML_NAMESPACE_HTML && isFormattingTag(current->tag_id)) {
            myhtml_tree_active_formatting_remove(tree, current);
        }
    }
}

struct Parse {
    std::string_view source;
    myhtml_tag_id_t lastStart = MyHTML_TAG__UNDEF;  // the last start tag's element
    bool misread = false;  // raw text was taken for RCDATA
};

// Called for each token as soon as the tokenizer is done with it, before the
// tree is built from it: text may later be joined with other text, and its
// place in the page is known only here; and the depth is capped here, before
// the start tag opens its element.
void* mendToken(myhtml_tree_t* tree, myhtml_token_node_t* token, void* ctx) {
    auto& parse = *static_cast<Parse*>(ctx);
    const std::string_view source = parse.source;
    if (token->tag_id == MyHTML_TAG__TEXT) {
        constexpr unsigned kUndecoded =
            MyHTML_TOKEN_TYPE_RAWTEXT | MyHTML_TOKEN_TYPE_SCRIPT | MyHTML_TOKEN_TYPE_PLAINTEXT | MyHTML_TOKEN_TYPE_CDATA;
        if ((token->type & kUndecoded) == 0) mendText(source, token);
        // Raw text comes right after its element's start tag.
        if ((token->type & MyHTML_TOKEN_TYPE_RCDATA) != 0 && isRawTextTag(parse.lastStart)) parse.misread = true;
    } else if (token->tag_id > MyHTML_TAG__DOCTYPE && (token->type & MyHTML_TOKEN_TYPE_CLOSE) == 0) {
        parse.lastStart = token->tag_id;
        for (myhtml_tree_attr_t* a = token->attr_first; a != nullptr; a = a->next) mendAttribute(source, a);
        if (token->tag_id != MyHTML_TAG__END_OF_FILE) capDepth(tree, token);
    }
    return ctx;
}

void restoreRawTexts(std::string_view source, myhtml_tree_t* tree) {
    for (const Node* n = tree->document->child; n != nullptr; n = nextInTree(n, tree->document)) {
        if (n->ns == MyHTML_NAMESPACE_HTML && isRawTextTag(n->tag_id)) restoreRawText(source, const_cast<Node*>(n));
    }
}

// ---- serialisation -------------------------------------------------------

bool isVoid(std::string_view name) {
    return utils::isOneOf(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link", "meta",
                                 "param", "source", "track", "wbr"});
}

bool isRawText(std::string_view name) {
    return utils::isOneOf(name, {"script", "style", "xmp", "iframe", "noembed", "noframes", "noscript", "plaintext"});
}

void appendEscaped(std::string& out, std::string_view s) {
    size_t done = 0;
    size_t i = 0;
    while (i < s.size()) {
        i = utils::skipWordsWithoutByteBelow0x40(s, i);
        for (const size_t stop = std::min(s.size(), i + 8); i < stop; ++i) {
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
    if (tree != nullptr) giveBack(tree, sourceSize);
}

namespace {

std::unique_ptr<Document> parse(std::string_view text, bool knownUTF8, bool fragment) {
    std::string repair, collapsed;
    // The parser takes its input as UTF-8 without checking it, and a page
    // served as UTF-8 may hold any bytes.
    const std::string_view source = withoutNulRuns(knownUTF8 ? text : utils::repairUTF8(text, repair), collapsed);
    myhtml_tree_t* tree = takeTree();
    if (tree == nullptr) return nullptr;
    tree->flags = static_cast<myhtml_tree_flags>(tree->flags | MyHTML_TREE_FLAGS_SCRIPT);
    Parse parse{source};
    myhtml_callback_after_token_done_set(tree, mendToken, &parse);
    const mystatus_t status =
        fragment ? myhtml_parse_fragment(tree, MyENCODING_UTF_8, source.data(), source.size(), MyHTML_TAG_DIV,
                                         MyHTML_NAMESPACE_HTML)
                 : myhtml_parse(tree, MyENCODING_UTF_8, source.data(), source.size());
    if (status != MyHTML_STATUS_OK) {
        // Only memory runs out here; a half-built tree is not reused.
        myhtml_tree_destroy(tree);
        return nullptr;
    }
    if (parse.misread) restoreRawTexts(source, tree);
    auto d = std::make_unique<Document>();
    d->tree = tree;
    d->sourceSize = source.size();
    return d;
}

}  // namespace

std::unique_ptr<Document> parseHTML(std::string_view text, bool knownUTF8) { return parse(text, knownUTF8, false); }

std::unique_ptr<Document> parseFragment(std::string_view text) { return parse(text, false, true); }

const Node* fragmentRoot(const Document& d) { return d.tree == nullptr ? nullptr : myhtml_tree_get_node_html(d.tree); }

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

const Node* nextInTree(const Node* n, const Node* root) {
    if (n->child != nullptr) return n->child;
    while (n != root && n->next == nullptr) n = n->parent;
    return n == root ? nullptr : n->next;
}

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
    scratch = utils::lowerASCII(table);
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
    for (const Node* cur = n->child; cur != nullptr; cur = nextInTree(cur, n)) {
        if (kindOf(cur) == NodeKind::Text) out += nodeText(cur);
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

// Detached, not deleted: the parser's recursive delete would run out of
// stack on a deep subtree.
void removeNode(Document& d, const Node* n) {
    if (n == nullptr || d.tree == nullptr || n == d.tree->document || n->tree != d.tree) return;
    myhtml_tree_node_remove(const_cast<Node*>(n));
}

}  // namespace scrapers
