#include "scrapers/html.h"

#include <setjmp.h>
#include <signal.h>

#include <csignal>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "utils/utf8.h"

namespace scrapers {

namespace {

const GumboVector* childrenOf(const GumboNode* n) {
    if (n == nullptr) return nullptr;
    if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
    if (isElement(n)) return &n->v.element.children;
    return nullptr;
}

const GumboNode* childAt(const GumboVector& v, unsigned i) { return static_cast<const GumboNode*>(v.data[i]); }

bool isText(const GumboNode* n) {
    return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
    }
    return true;
}

// The name as the tokenizer saw it in the start tag: ASCII lower-cased, NUL
// replaced, ending at white space, "/" or ">".
std::string nameFromTag(GumboStringPiece tag) {
    std::string name;
    size_t i = 0;
    if (i < tag.length && tag.data[i] == '<') ++i;
    if (i < tag.length && tag.data[i] == '/') ++i;
    for (; i < tag.length; ++i) {
        const char c = tag.data[i];
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>') break;
        if (c == '\0') {
            name += "\xEF\xBF\xBD";
        } else {
            name += lowerASCII(c);
        }
    }
    return name;
}

// Known HTML tags come from gumbo's static table; only foreign and unknown
// elements need the source text, which scratch then holds.
std::string_view nameView(const GumboNode* n, std::string& scratch) {
    if (!isElement(n)) return {};
    const GumboElement& e = n->v.element;
    if (e.tag_namespace == GUMBO_NAMESPACE_HTML && e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    if (e.original_tag.length == 0) return e.tag == GUMBO_TAG_UNKNOWN ? "" : gumbo_normalized_tagname(e.tag);
    scratch = nameFromTag(e.original_tag);
    if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
        const GumboStringPiece piece{scratch.data(), scratch.size()};
        if (const char* fixed = gumbo_normalize_svg_tagname(&piece)) return fixed;
    }
    return scratch;
}

// ---- memory --------------------------------------------------------------
//
// gumbo asks for about two thousand small pieces per chapter page and frees
// them one by one once the page is done with. A tree's pieces come instead
// from a few large blocks that are handed back together, without walking the
// tree. What gumbo frees while parsing stays taken until then: a few KB a page.

struct Block {
    Block* next;
    size_t size;
};

// A chapter page fits in the first block; a long catalogue takes a few more.
constexpr size_t kFirstBlock = 128 * 1024;
constexpr size_t kLargestBlock = 1024 * 1024;

// The first block of the last tree freed on this thread, kept for the next
// one: handed back to malloc, a block of this size goes back to the kernel
// and every page of it faults in again for the next chapter.
struct SpareBlock {
    Block* block = nullptr;
    ~SpareBlock() { std::free(block); }
};
thread_local SpareBlock spare;

class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { clear(); }

    void* allocate(size_t size) {
        size = (size + kAlign - 1) & ~(kAlign - 1);
        if (size > static_cast<size_t>(end_ - next_)) grow(size);
        void* piece = next_;
        next_ += size;
        return piece;
    }

    void clear() {
        while (blocks_ != nullptr) {
            Block* next = blocks_->next;
            if (blocks_->size == kFirstBlock && spare.block == nullptr) {
                spare.block = blocks_;
            } else {
                std::free(blocks_);
            }
            blocks_ = next;
        }
        next_ = end_ = nullptr;
        nextSize_ = kFirstBlock;
    }

private:
    // gumbo's structures hold pointers and integers, nothing wider; a tree of
    // small pieces takes a sixth less room than at malloc's 16-byte alignment.
    static constexpr size_t kAlign = alignof(void*);
    static_assert(alignof(GumboNode) <= kAlign && alignof(GumboOutput) <= kAlign &&
                  alignof(GumboAttribute) <= kAlign && alignof(GumboVector) <= kAlign);
    static constexpr size_t kHeader = (sizeof(Block) + kAlign - 1) & ~(kAlign - 1);

    void grow(size_t size) {
        const size_t bytes = std::max(nextSize_, size + kHeader);
        Block* block = nullptr;
        if (bytes == kFirstBlock && spare.block != nullptr) {
            block = spare.block;
            spare.block = nullptr;
        } else {
            block = static_cast<Block*>(std::malloc(bytes));
            // gumbo has no way to report a failed allocation.
            if (block == nullptr) std::abort();
        }
        block->next = blocks_;
        block->size = bytes;
        blocks_ = block;
        next_ = reinterpret_cast<char*>(block) + kHeader;
        end_ = reinterpret_cast<char*>(block) + bytes;
        nextSize_ = std::min(nextSize_ * 2, kLargestBlock);
    }

    Block* blocks_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    size_t nextSize_ = kFirstBlock;
};

void* arenaAllocate(void* arena, size_t size) { return static_cast<Arena*>(arena)->allocate(size); }

void arenaDeallocate(void*, void*) {}

// The arena of each tree parseHTML made. Document's layout stays gumbo's
// own, so the arena is found from the tree when the document goes.
std::mutex arenasLock;
std::unordered_map<const GumboOutput*, std::unique_ptr<Arena>> arenas;

void adopt(const GumboOutput* output, std::unique_ptr<Arena> arena) {
    std::lock_guard lock(arenasLock);
    arenas[output] = std::move(arena);
}

std::unique_ptr<Arena> release(const GumboOutput* output) {
    std::lock_guard lock(arenasLock);
    const auto it = arenas.find(output);
    if (it == arenas.end()) return nullptr;
    std::unique_ptr<Arena> arena = std::move(it->second);
    arenas.erase(it);
    return arena;
}

// ---- noscript as raw text ------------------------------------------------
//
// gumbo parses as if scripting were off, which turns <noscript> content into
// markup. <noframes> is a raw-text element in nearly every insertion mode
// where <noscript> with scripting on is one, and both names have eight
// letters, so renaming the tags in the source and parsing again yields the
// scripting-on tree with every offset intact. The bytes and the tag enums
// are put back afterwards.

constexpr std::string_view kNoscript = "noscript";
constexpr std::string_view kNoframes = "noframes";

// The parser library is built with its assertions on, and a few malformed
// pages trip one (<table><math><select><mi><select><td>, for one), which
// would abort the whole download. While this thread parses, an abort jumps
// back here instead and the page counts as unparseable; the tree built so
// far lives in the page's arena and goes with it. Aborts anywhere else keep
// their usual effect.
thread_local sigjmp_buf* parseEscape = nullptr;

void onAbort(int sig) {
    if (parseEscape != nullptr) siglongjmp(*parseEscape, 1);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

GumboOutput* guardedParse(const GumboOptions& options, const std::string& source) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction sa {};
        sa.sa_handler = onAbort;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGABRT, &sa, nullptr);
    });
    sigjmp_buf escape;
    if (sigsetjmp(escape, 1) != 0) {
        parseEscape = nullptr;
        return nullptr;
    }
    parseEscape = &escape;
    GumboOutput* output = gumbo_parse_with_options(&options, source.data(), source.size());
    parseEscape = nullptr;
    return output;
}

GumboOutput* parseSource(const std::string& source, Arena& arena) {
    GumboOptions options = kGumboDefaultOptions;
    // Recorded errors each copy the stack of open elements: quadratic memory
    // on a page with many unclosed tags, and nobody reads them.
    options.max_errors = 0;
    options.allocator = arenaAllocate;
    options.deallocator = arenaDeallocate;
    options.userdata = &arena;
    return guardedParse(options, source);
}

// Only a start tag makes a noscript element, and its source starts with
// "<noscript" in some letter case; a page without one needs no second look.
bool mayHoldNoscript(std::string_view s) {
    for (size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
        if (equalsFoldASCII(s.substr(i + 1, kNoscript.size()), kNoscript)) return true;
    }
    return false;
}

// Where the raw text started at `from` ends: the first "</name" followed by
// white space, "/" or ">"; npos when it runs to the end of the page.
size_t rawTextEnd(std::string_view s, size_t from, std::string_view name) {
    for (size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 1)) {
        const size_t after = i + 2 + name.size();
        if (after >= s.size()) return std::string_view::npos;
        if (!equalsFoldASCII(s.substr(i + 2, name.size()), name)) continue;
        const char c = s[after];
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>') return i;
    }
    return std::string_view::npos;
}

size_t offsetIn(const std::string& source, GumboStringPiece piece) {
    const auto begin = reinterpret_cast<std::uintptr_t>(source.data());
    const auto at = reinterpret_cast<std::uintptr_t>(piece.data);
    if (piece.data == nullptr || at < begin || at - begin + piece.length > source.size()) return std::string::npos;
    return at - begin;
}

struct Tag {
    size_t at;      // offset of "<"
    size_t length;  // through ">"; quoted attribute values may hold ">" too
};

// Start tags of the HTML elements with this tag, in source order; elements
// the parser made up without a tag are left out.
std::vector<Tag> startTags(const Document& d, GumboTag tag) {
    std::vector<Tag> found;
    std::vector<const GumboNode*> stack{d.output->document};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (isElement(n) && n->v.element.tag == tag && n->v.element.tag_namespace == GUMBO_NAMESPACE_HTML) {
            const size_t at = offsetIn(d.source, n->v.element.original_tag);
            if (at != std::string::npos) found.push_back({at, n->v.element.original_tag.length});
        }
        if (const GumboVector* kids = childrenOf(n)) {
            for (unsigned i = 0; i < kids->length; ++i) stack.push_back(childAt(*kids, i));
        }
    }
    std::sort(found.begin(), found.end(), [](const Tag& x, const Tag& y) { return x.at < y.at; });
    return found;
}

struct Patch {
    size_t at;  // offset of the name, just after "<" or "</"
    std::string original;
};

struct Planned {
    size_t at;       // the start tag
    size_t patches;  // patches made before this one's
    size_t after;    // just past the name of its end tag, or the page's end
};

void rename(std::string& source, size_t at, std::vector<Patch>& patches) {
    patches.push_back({at, source.substr(at, kNoframes.size())});
    source.replace(at, kNoframes.size(), kNoframes);
}

void undo(std::string& source, std::vector<Patch>& patches, size_t keep) {
    while (patches.size() > keep) {
        source.replace(patches.back().at, patches.back().original.size(), patches.back().original);
        patches.pop_back();
    }
}

bool reparse(Document& d, Arena& arena) {
    d.output = nullptr;
    arena.clear();
    d.output = parseSource(d.source, arena);
    return d.output != nullptr;
}

// All noscript elements of the current tree are renamed at once, then
// checked after one more parse: a rename can change how the page after it
// tokenizes, so a tag found in the old tree may have become text. From the
// first one that did not turn into a noframes element on, the renames are
// undone and planned again from the tree as it now is.
bool parseNoscriptAsRawText(Document& d, Arena& arena) {
    std::vector<Patch> patches;
    std::vector<size_t> done;  // start tags renamed for good, in order
    size_t settled = 0;
    for (;;) {
        std::vector<Planned> plan;
        for (const Tag& tag : startTags(d, GUMBO_TAG_NOSCRIPT)) {
            if (tag.at < settled) continue;  // raw text of an earlier one
            if (!equalsFoldASCII(std::string_view(d.source).substr(tag.at + 1, kNoscript.size()), kNoscript)) continue;
            const size_t content = tag.at + tag.length;
            const size_t end = rawTextEnd(d.source, content, kNoscript);
            const size_t stop = end == std::string::npos ? d.source.size() : end;
            const size_t after = end == std::string::npos ? d.source.size() : end + 2 + kNoscript.size();
            // A "</noframes" inside would end the renamed element early;
            // such a noscript keeps the markup parse.
            if (rawTextEnd(std::string_view(d.source).substr(0, stop), content, kNoframes) == std::string::npos) {
                plan.push_back({tag.at, patches.size(), after});
                rename(d.source, tag.at + 1, patches);
                if (end != std::string::npos) rename(d.source, end + 2, patches);
            }
            settled = after;
        }
        if (plan.empty()) break;
        if (!reparse(d, arena)) return false;
        const std::vector<Tag> renamed = startTags(d, GUMBO_TAG_NOFRAMES);
        size_t good = 0;
        const auto became = [&](size_t at) {
            const auto it = std::lower_bound(renamed.begin(), renamed.end(), at,
                                             [](const Tag& t, size_t offset) { return t.at < offset; });
            return it != renamed.end() && it->at == at;
        };
        while (good < plan.size() && became(plan[good].at)) done.push_back(plan[good++].at);
        if (good == plan.size()) continue;
        undo(d.source, patches, plan[good].patches);
        // Never plan the same tag twice: a first one that failed stays markup.
        settled = good > 0 ? plan[good - 1].after : plan[0].at + 1;
        if (!reparse(d, arena)) return false;
    }
    if (patches.empty()) return true;
    undo(d.source, patches, 0);
    std::vector<GumboNode*> stack{d.output->document};
    while (!stack.empty()) {
        GumboNode* n = stack.back();
        stack.pop_back();
        if (isElement(n) && n->v.element.tag == GUMBO_TAG_NOFRAMES &&
            std::binary_search(done.begin(), done.end(), offsetIn(d.source, n->v.element.original_tag))) {
            n->v.element.tag = GUMBO_TAG_NOSCRIPT;
        }
        GumboVector* kids = n->type == GUMBO_NODE_DOCUMENT ? &n->v.document.children
                            : isElement(n)                 ? &n->v.element.children
                                                           : nullptr;
        if (kids == nullptr) continue;
        for (unsigned i = 0; i < kids->length; ++i) stack.push_back(static_cast<GumboNode*>(kids->data[i]));
    }
    return true;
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

std::string_view attributePrefix(const GumboAttribute& a) {
    switch (a.attr_namespace) {
        case GUMBO_ATTR_NAMESPACE_XLINK: return "xlink:";
        case GUMBO_ATTR_NAMESPACE_XML: return "xml:";
        // A bare xmlns attribute is in this namespace too but has no prefix.
        case GUMBO_ATTR_NAMESPACE_XMLNS: return std::strcmp(a.name, "xmlns") == 0 ? "" : "xmlns:";
        default: return "";
    }
}

struct Open {
    const GumboNode* element;
    unsigned next;  // index of the next child to write
    bool raw;
    bool plaintext;
};

// Writes a node's start (or all of it, for a leaf); elements whose children
// are still to come are pushed.
void writeStart(std::string& out, const GumboNode* n, bool rawParent, std::vector<Open>& open, std::string& scratch) {
    switch (n->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            if (rawParent) {
                out += n->v.text.text;
            } else {
                appendEscaped(out, n->v.text.text);
            }
            return;
        case GUMBO_NODE_COMMENT:
            out += "<!--";
            out += n->v.text.text;
            out += "-->";
            return;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: break;
        default: return;
    }
    const std::string_view name = nameView(n, scratch);
    out += '<';
    out += name;
    const GumboVector& attrs = n->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        out += ' ';
        out += attributePrefix(*a);
        out += a->name;
        out += "=\"";
        appendEscaped(out, a->value);
        out += '"';
    }
    if (isVoid(name)) {
        out += "/>";
        return;
    }
    out += '>';
    const GumboVector& kids = n->v.element.children;
    if ((name == "pre" || name == "listing" || name == "textarea") && kids.length > 0) {
        const GumboNode* first = childAt(kids, 0);
        if (isText(first) && first->v.text.text[0] == '\n') out += '\n';
    }
    open.push_back({n, 0, isRawText(name), name == "plaintext"});
}

}  // namespace

Document::~Document() {
    if (output == nullptr) return;
    // A tree from parseHTML goes with its arena; any other was gumbo's own.
    if (!release(output)) gumbo_destroy_output(&kGumboDefaultOptions, output);
}

std::unique_ptr<Document> parseHTML(std::string_view utf8) {
    auto d = std::make_unique<Document>();
    d->source.assign(utf8);
    auto arena = std::make_unique<Arena>();
    d->output = parseSource(d->source, *arena);
    if (d->output != nullptr && mayHoldNoscript(d->source) && !parseNoscriptAsRawText(*d, *arena)) {
        d->output = nullptr;
    }
    if (d->output == nullptr) return nullptr;
    adopt(d->output, std::move(arena));
    return d;
}

const GumboNode* documentNode(const Document& d) { return d.output == nullptr ? nullptr : d.output->document; }

bool isElement(const GumboNode* n) {
    return n != nullptr && (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE);
}

std::string elementName(const GumboNode* n) {
    std::string scratch;
    const std::string_view name = nameView(n, scratch);
    return std::string(name);
}

std::string text(const GumboNode* n) {
    std::string out;
    if (n == nullptr) return out;
    std::vector<const GumboNode*> stack{n};
    while (!stack.empty()) {
        const GumboNode* cur = stack.back();
        stack.pop_back();
        if (isText(cur)) {
            out += cur->v.text.text;
        } else if (const GumboVector* kids = childrenOf(cur)) {
            for (unsigned i = kids->length; i > 0; --i) stack.push_back(childAt(*kids, i - 1));
        }
    }
    return out;
}

std::string attr(const GumboNode* n, std::string_view name) {
    if (!isElement(n)) return {};
    const GumboVector& attrs = n->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        if (name == a->name) return a->value;
    }
    return {};
}

std::string innerHTML(const Document& d, const GumboNode* n) {
    std::string out;
    const GumboVector* kids = childrenOf(n);
    if (kids == nullptr) return out;
    // The element's source is about as long as what is written for it: one
    // allocation instead of a dozen regrowths of a chapter body.
    if (isElement(n)) {
        const size_t from = n->v.element.start_pos.offset, to = n->v.element.end_pos.offset;
        if (from < to && to <= d.source.size()) out.reserve(to - from);
    }
    std::string scratch;
    const bool raw = isElement(n) && isRawText(nameView(n, scratch));
    std::vector<Open> open;
    for (unsigned i = 0; i < kids->length; ++i) {
        open.clear();
        writeStart(out, childAt(*kids, i), raw, open, scratch);
        while (!open.empty()) {
            Open& top = open.back();
            const GumboVector& below = top.element->v.element.children;
            if (top.next < below.length) {
                const GumboNode* child = childAt(below, top.next++);
                writeStart(out, child, top.raw, open, scratch);
                continue;
            }
            // Everything after a plaintext start tag was its text, so the
            // rest of this child, end tags included, is left out.
            if (top.plaintext) break;
            out += "</";
            out += nameView(top.element, scratch);
            out += '>';
            open.pop_back();
        }
    }
    return out;
}

}  // namespace scrapers
