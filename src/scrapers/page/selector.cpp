/*
 * Compiles CSS selector text into lists of compounds joined by combinators, and finds the elements
 * of a document that match them. A recursive-descent parser moves one Cursor over the text, and
 * where it stops on failure becomes the error position. A successful parse then has the parts of
 * its compounds sorted so that cheap tests run first. Matching tests each element from its
 * rightmost compound leftwards. One Matching object serves a whole selection and remembers sibling
 * positions and scan results, keyed by address, so neither the tree nor the selector may change
 * while it is in use.
 */
#include "scrapers/page/selector.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "utils/utf8.h"

namespace scrapers {

namespace {

// ---- compiling -------------------------------------------------------------

// Deeper :not()/:is() nesting is refused, which bounds the recursion of both
// compiling and matching whatever bytes the configuration holds.
constexpr int kMaxNesting = 32;
// Keeps a and b of an+b within a billion either way, so neither the digit loop nor pos - b in
// nthMatches can overflow a long long.
constexpr long long kNumberLimit = 1'000'000'000;

// The parser's whole state: the text, the next byte to read and the number of :not(), :is() and
// :where() lists now open. Parse functions do not rewind on failure, because compileSelector
// reports where `i` stopped.
struct Cursor {
    std::string_view s;
    size_t i = 0;
    int depth = 0;

    bool atEnd() const { return i >= s.size(); }
    // Past the end this gives '\0', the same as a real NUL in the text; code that must tell the
    // two apart checks the size as well.
    char peek(size_t ahead = 0) const { return i + ahead < s.size() ? s[i + ahead] : '\0'; }
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isNewline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
using utils::isDigit;
using utils::isHex;

// NUL counts as U+FFFD, which like every non-ASCII character may start a name.
bool isNameStart(char c) {
    // Plain char may be signed, so the cast is what makes the test for bytes from 0x80 up work;
    // those are the bytes of multi-byte UTF-8 characters.
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80 || u == 0;
}

bool isNameChar(char c) { return isNameStart(c) || isDigit(c) || c == '-'; }

// A backslash that ends the text counts as an escape too, and consumeEscape turns it into U+FFFD.
// One before a newline does not.
bool validEscape(const Cursor& c, size_t at) {
    return at < c.s.size() && c.s[at] == '\\' && (at + 1 >= c.s.size() || !isNewline(c.s[at + 1]));
}

// Looks ahead without moving the cursor. "-a", "--x" and an escape start a name; "-1" and a digit
// do not.
bool startsIdent(const Cursor& c) {
    if (c.atEnd()) return false;
    const char first = c.s[c.i];
    if (first == '-') {
        const char second = c.peek(1);
        // The size check matters because peek() gives '\0' at the end, which isNameStart would
        // accept, making a lone "-" a name.
        if (c.i + 1 < c.s.size() && (isNameStart(second) || second == '-')) return true;
        return validEscape(c, c.i + 1);
    }
    return isNameStart(first) || validEscape(c, c.i);
}

void appendUTF8(std::string& out, unsigned long cp) {
    // NUL, surrogates and values beyond Unicode have no valid UTF-8 form, so they become the
    // replacement character. Six hex digits can reach 0xFFFFFF, so the upper check is needed.
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    utils::appendUtf8(out, static_cast<uint32_t>(cp));
}

// At a backslash that starts a valid escape.
void consumeEscape(Cursor& c, std::string& out) {
    ++c.i;
    if (c.atEnd()) {
        appendUTF8(out, 0xFFFD);
        return;
    }
    if (!isHex(c.s[c.i])) {
        // For a multi-byte character this copies only the lead byte; the bytes after it are 0x80
        // or above, so the caller's loop takes them as ordinary characters.
        out += c.s[c.i++];
        return;
    }
    unsigned long cp = 0;
    // At most six digits belong to the escape. In "\31 23" the digits 31 give "1", the space ends
    // the escape and is dropped, and the name goes on to "123"; without the space, 3123 would be
    // one code point.
    for (int n = 0; n < 6 && !c.atEnd() && isHex(c.s[c.i]); ++n, ++c.i) {
        const char h = utils::lowerASCII(c.s[c.i]);
        cp = cp * 16 + static_cast<unsigned long>(isDigit(h) ? h - '0' : h - 'a' + 10);
    }
    // CR LF counts as the one white-space character that may end an escape, so both bytes go.
    if (c.peek() == '\r' && c.peek(1) == '\n') {
        c.i += 2;
    } else if (!c.atEnd() && isSpace(c.s[c.i])) {
        ++c.i;
    }
    appendUTF8(out, cp);
}

// Name characters and escapes; empty when none.
std::string consumeName(Cursor& c) {
    std::string out;
    while (!c.atEnd()) {
        const char ch = c.s[c.i];
        if (ch == '\0') {
            appendUTF8(out, 0xFFFD);
            ++c.i;
        } else if (isNameChar(ch)) {
            out += ch;
            ++c.i;
        } else if (validEscape(c, c.i)) {
            consumeEscape(c, out);
        } else {
            break;
        }
    }
    return out;
}

// Expects the cursor on the opening quote and appends the unescaped text to `out`. Returns true
// only once the same quote closes the string; the other kind of quote is ordinary text.
bool consumeString(Cursor& c, std::string& out) {
    const char quote = c.s[c.i++];
    while (!c.atEnd()) {
        const char ch = c.s[c.i];
        if (ch == quote) {
            ++c.i;
            return true;
        }
        // The cursor stays on the newline, so the error position points at the line break that cut
        // the string off.
        if (isNewline(ch)) return false;
        if (ch != '\\') {
            out += ch == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, ch);
            ++c.i;
        } else if (c.i + 1 >= c.s.size()) {
            // A backslash as the very last byte adds nothing; the loop then ends and the string is
            // reported as unterminated.
            ++c.i;
        } else if (isNewline(c.s[c.i + 1])) {
            // An escaped newline continues the string on the next line and adds nothing to it. The
            // backslash with CR LF is three bytes, with a single newline character two.
            c.i += c.s[c.i + 1] == '\r' && c.peek(2) == '\n' ? 3 : 2;
        } else {
            consumeEscape(c, out);
        }
    }
    return false;  // unterminated
}

// The result matters to callers: white space alone can be the descendant combinator, and it must
// stand before an attribute's case flag.
bool skipSpace(Cursor& c) {
    const size_t start = c.i;
    while (!c.atEnd() && isSpace(c.s[c.i])) ++c.i;
    return c.i != start;
}

// Digits as a number, saturated; false when there are none.
bool consumeNumber(std::string_view t, size_t& i, long long& value) {
    const size_t start = i;
    value = 0;
    // Clamping after each digit keeps the next product near ten billion at most, while the
    // remaining digits are still consumed, so a very long number is accepted as the limit.
    for (; i < t.size() && isDigit(t[i]); ++i) value = std::min(kNumberLimit, value * 10 + (t[i] - '0'));
    return i != start;
}

// The an+b forms: odd, even, 5, +5, -n+3, 2n, 2n+1, 2n - 1, n, -n.
bool parseNth(std::string_view text, long long& a, long long& b) {
    size_t from = 0, to = text.size();
    while (from < to && isSpace(text[from])) ++from;
    while (to > from && isSpace(text[to - 1])) --to;
    const std::string t = utils::lowerASCII(text.substr(from, to - from));
    if (t == "odd" || t == "even") {
        a = 2;
        b = t == "odd" ? 1 : 0;
        return true;
    }
    size_t i = 0;
    long long sign = 1;
    // The sign is remembered apart from the number because "-n" has no digits: its a is the sign
    // times an implied 1.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) sign = t[i++] == '-' ? -1 : 1;
    long long number = 0;
    const bool hasNumber = consumeNumber(t, i, number);
    // Without an "n" this is a plain position: "5" gives a = 0, b = 5. A sign alone or trailing
    // text such as "5x" is refused.
    if (i == t.size() || t[i] != 'n') {
        a = 0;
        b = sign * number;
        return hasNumber && i == t.size();
    }
    a = sign * (hasNumber ? number : 1);
    b = 0;
    ++i;
    while (i < t.size() && isSpace(t[i])) ++i;
    if (i == t.size()) return true;
    // After the "n" only a signed number may follow, so "2n1" is refused while "2n - 1" gives a =
    // 2, b = -1.
    if (t[i] != '+' && t[i] != '-') return false;
    const long long bSign = t[i++] == '-' ? -1 : 1;
    while (i < t.size() && isSpace(t[i])) ++i;
    if (!consumeNumber(t, i, number)) return false;
    b = bSign * number;
    return i == t.size();
}

// Declared ahead because parsePseudo calls back into it for the lists inside :not(), :is() and
// :where().
bool parseList(Cursor& c, std::vector<ComplexSelector>& out, bool nested);

// Called with the cursor on "[", and leaves it after "]" on success. Without an operator, `op`
// keeps its default and only the value-less form [name] is accepted.
bool parseAttribute(Cursor& c, SimpleSelector& sel) {
    ++c.i;  // [
    skipSpace(c);
    if (!startsIdent(c)) return false;
    sel.kind = SimpleKind::Attribute;
    // Both spellings are kept: matchesSimple looks up the lower-case one on HTML elements and the
    // one as written on elements of other namespaces.
    sel.written = consumeName(c);
    sel.name = utils::lowerASCII(sel.written);
    skipSpace(c);
    if (c.peek() == ']') {
        ++c.i;
        return true;
    }
    // A '\0' here is the end of the text or a NUL. It must be kept from strchr() below, which
    // would find the terminator of its own string and take it for an operator.
    const char first = c.peek();
    if (first == '=') {
        sel.op = AttrOp::Equals;
        ++c.i;
    } else if (c.peek(1) == '=' && first != '\0' && std::strchr("~|^$*", first) != nullptr) {
        sel.op = first == '~'   ? AttrOp::Includes
                 : first == '|' ? AttrOp::DashMatch
                 : first == '^' ? AttrOp::Prefix
                 : first == '$' ? AttrOp::Suffix
                                : AttrOp::Substring;
        c.i += 2;
    } else {
        return false;
    }
    skipSpace(c);
    if (c.peek() == '"' || c.peek() == '\'') {
        if (!consumeString(c, sel.value)) return false;
    } else {
        // Unquoted values may also start with a digit ([data-id=12]).
        sel.value = consumeName(c);
        if (sel.value.empty()) return false;
    }
    const bool spaced = skipSpace(c);
    // The flag needs white space before it: [a="b" i] is accepted, [a="b"i] fails at the test for
    // "]". An explicit "s" asks for the exact comparison that is used without a flag.
    if (spaced && startsIdent(c)) {
        const std::string flag = utils::lowerASCII(consumeName(c));
        if (flag != "i" && flag != "s") return false;
        sel.ignoreCase = flag == "i";
        skipSpace(c);
    }
    if (c.peek() != ']') return false;
    ++c.i;
    return true;
}

// The named forms are an+b too: :first-child is 0n+1 counted from the start, :last-child the same
// counted from the end.
void setNth(SimpleSelector& sel, long long a, long long b, bool ofType, bool fromEnd) {
    sel.kind = SimpleKind::Nth;
    sel.a = a;
    sel.b = b;
    sel.ofType = ofType;
    sel.fromEnd = fromEnd;
}

// Called with the cursor on ":". Names with and without parentheses are looked up separately, so
// ":not" without a list and ":first-child()" both fail.
bool parsePseudo(Cursor& c, SimpleSelector& sel) {
    ++c.i;  // :
    if (!startsIdent(c)) return false;  // pseudo-elements ("::") included
    const std::string name = utils::lowerASCII(consumeName(c));
    if (c.peek() != '(') {
        if (name == "first-child") setNth(sel, 0, 1, false, false);
        else if (name == "last-child") setNth(sel, 0, 1, false, true);
        else if (name == "first-of-type") setNth(sel, 0, 1, true, false);
        else if (name == "last-of-type") setNth(sel, 0, 1, true, true);
        else if (name == "only-child") sel.kind = SimpleKind::Only;
        else if (name == "only-of-type") sel.kind = SimpleKind::Only, sel.ofType = true;
        else if (name == "empty") sel.kind = SimpleKind::Empty;
        else if (name == "root") sel.kind = SimpleKind::Root;
        else return false;
        return true;
    }
    ++c.i;  // (
    if (name == "nth-child" || name == "nth-last-child" || name == "nth-of-type" || name == "nth-last-of-type") {
        // An an+b argument holds no parentheses of its own, so the first ")" closes it.
        const size_t close = c.s.find(')', c.i);
        if (close == std::string_view::npos) return false;
        long long a = 0, b = 0;
        if (!parseNth(c.s.substr(c.i, close - c.i), a, b)) return false;
        c.i = close + 1;
        // Both flags come from the name: nth-last-of-type ends with "of-type" and starts with
        // "nth-last", so it sets both, while nth-child sets neither.
        setNth(sel, a, b, name.ends_with("of-type"), name.starts_with("nth-last"));
        return true;
    }
    if (name != "not" && name != "is" && name != "where") return false;
    // Tested before the recursion, so a 33rd nested list is refused instead of using more stack.
    if (c.depth >= kMaxNesting) return false;
    sel.kind = name == "not" ? SimpleKind::Not : SimpleKind::Is;
    ++c.depth;
    const bool ok = parseList(c, sel.list, true);
    --c.depth;
    // A nested parseList stops on the closing ")" without consuming it.
    if (!ok || c.peek() != ')') return false;
    ++c.i;
    return true;
}

// Nothing means that no simple selector starts at the cursor, Failed that one is malformed or not
// supported; parseComplex goes on only with Found.
enum class Parsed { Nothing, Found, Failed };

// Reads an optional type or "*", then ids, classes, attributes and pseudo-classes up to the first
// other character. "*" adds no part, so a compound of "*" alone is empty and matchesCompound
// accepts each element for it.
Parsed parseCompound(Cursor& c, CompoundSelector& out) {
    bool found = false;
    if (c.peek() == '*') {
        ++c.i;
        found = true;
    } else if (startsIdent(c)) {
        SimpleSelector type;
        type.kind = SimpleKind::Type;
        type.written = consumeName(c);
        type.name = utils::lowerASCII(type.written);
        type.tag = tagNamed(type.name);
        out.simples.push_back(std::move(type));
        found = true;
    }
    if (c.peek() == '|') return Parsed::Failed;  // namespaces are not offered
    while (!c.atEnd()) {
        SimpleSelector sel;
        const char ch = c.s[c.i];
        if (ch == '#' || ch == '.') {
            ++c.i;
            if (!startsIdent(c)) return Parsed::Failed;
            sel.kind = ch == '#' ? SimpleKind::Id : SimpleKind::Class;
            sel.name = consumeName(c);
        } else if (ch == '[') {
            if (!parseAttribute(c, sel)) return Parsed::Failed;
        } else if (ch == ':') {
            if (!parsePseudo(c, sel)) return Parsed::Failed;
        } else {
            break;
        }
        out.simples.push_back(std::move(sel));
        found = true;
    }
    return found ? Parsed::Found : Parsed::Nothing;
}

// A ")" ends a selector only inside a nested list; at the top level it is left to fail as an
// unexpected character.
bool endsComplex(const Cursor& c, bool nested) { return c.atEnd() || c.peek() == ',' || (nested && c.peek() == ')'); }

// Keeps one combinator fewer than compounds: combinators[i] joins compounds[i] and compounds[i +
// 1]. "div > p.x a" gives three compounds with Child and Descendant between them.
bool parseComplex(Cursor& c, ComplexSelector& out, bool nested) {
    skipSpace(c);
    CompoundSelector first;
    if (parseCompound(c, first) != Parsed::Found) return false;
    out.compounds.push_back(std::move(first));
    for (;;) {
        // White space is skipped before the end is tested, so the space in "a , b" or before ")"
        // is not taken for a descendant combinator.
        const bool spaced = skipSpace(c);
        if (endsComplex(c, nested)) return true;
        Combinator comb = Combinator::Descendant;
        const char ch = c.peek();
        if (ch == '>' || ch == '+' || ch == '~') {
            comb = ch == '>' ? Combinator::Child : ch == '+' ? Combinator::Adjacent : Combinator::Sibling;
            ++c.i;
            skipSpace(c);
        } else if (!spaced) {
            // Two compounds with neither space nor combinator between them, as in "a*", are an
            // error.
            return false;
        }
        CompoundSelector next;
        if (parseCompound(c, next) != Parsed::Found) return false;
        out.combinators.push_back(comb);
        out.compounds.push_back(std::move(next));
    }
}

// Each item needs at least one compound, so an empty list, ":is()" and a trailing comma all fail.
// The end of the text is a proper end only at the top level, and ")" only when nested.
bool parseList(Cursor& c, std::vector<ComplexSelector>& out, bool nested) {
    for (;;) {
        ComplexSelector complex;
        if (!parseComplex(c, complex, nested)) return false;
        out.push_back(std::move(complex));
        if (c.atEnd()) return !nested;
        if (c.peek() != ',') return nested && c.peek() == ')';
        ++c.i;
    }
}

// Cheap tests first: a compound fails as soon as one part does.
int cost(const SimpleSelector& s) {
    switch (s.kind) {
        case SimpleKind::Type: return 0;
        case SimpleKind::Id: return 1;
        case SimpleKind::Class: return 2;
        case SimpleKind::Attribute: return 3;
        case SimpleKind::Root:
        case SimpleKind::Empty: return 4;
        case SimpleKind::Nth:
        case SimpleKind::Only: return 5;
        case SimpleKind::Not:
        case SimpleKind::Is: return 6;
    }
    return 6;
}

// All parts of a compound must match, so their order affects speed alone; parts of equal cost stay
// in written order. The lists inside :not() and :is() are sorted too, to a depth that kMaxNesting
// bounds.
void orderByCost(std::vector<ComplexSelector>& list) {
    for (ComplexSelector& complex : list) {
        for (CompoundSelector& compound : complex.compounds) {
            std::stable_sort(compound.simples.begin(), compound.simples.end(),
                             [](const SimpleSelector& x, const SimpleSelector& y) { return cost(x) < cost(y); });
            for (SimpleSelector& s : compound.simples) orderByCost(s.list);
        }
    }
}

// ---- matching --------------------------------------------------------------

const Node* parentElement(const Node* n) {
    const Node* p = parentOf(n);
    return isElement(p) ? p : nullptr;
}

const Node* previousElement(const Node* n) {
    for (const Node* s = previousSibling(n); s != nullptr; s = previousSibling(s)) {
        if (isElement(s)) return s;
    }
    return nullptr;
}

bool isHTML(const Node* e) { return namespaceOf(e) == Namespace::Html; }

bool equalsCase(std::string_view x, std::string_view y, bool ignoreCase) {
    return ignoreCase ? utils::equalsIgnoringASCIICase(x, y) : x == y;
}

// True when `word` is one of the white-space separated items of `list`.
bool hasWord(std::string_view list, std::string_view word, bool ignoreCase) {
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && isSpace(list[i])) ++i;
        const size_t start = i;
        while (i < list.size() && !isSpace(list[i])) ++i;
        if (i > start && equalsCase(list.substr(start, i - start), word, ignoreCase)) return true;
    }
    return false;
}

bool valueMatches(const SimpleSelector& s, std::string_view v) {
    const std::string_view want = s.value;
    const bool ci = s.ignoreCase;
    switch (s.op) {
        case AttrOp::Exists: return true;
        case AttrOp::Equals: return equalsCase(v, want, ci);
        case AttrOp::Includes:
            // A word of a white-space separated list can be neither empty nor contain white space,
            // so such a value never matches.
            return !want.empty() && std::none_of(want.begin(), want.end(), isSpace) && hasWord(v, want, ci);
        case AttrOp::DashMatch:
            // "en" matches "en" and "en-US" but not "english". The size test comes first so that
            // v[want.size()] stays in range.
            return equalsCase(v, want, ci) ||
                   (v.size() > want.size() && v[want.size()] == '-' && equalsCase(v.substr(0, want.size()), want, ci));
        // An empty value would be a prefix of everything; here, as for suffix and substring, it
        // matches nothing.
        case AttrOp::Prefix: return !want.empty() && v.size() >= want.size() && equalsCase(v.substr(0, want.size()), want, ci);
        case AttrOp::Suffix:
            return !want.empty() && v.size() >= want.size() && equalsCase(v.substr(v.size() - want.size()), want, ci);
        case AttrOp::Substring:
            if (want.empty() || v.size() < want.size()) return false;
            for (size_t i = 0; i + want.size() <= v.size(); ++i) {
                if (equalsCase(v.substr(i, want.size()), want, ci)) return true;
            }
            return false;
    }
    return false;
}

// True when pos = a*n + b for some n >= 0. For 2n+1, position 3 gives diff 2 and n = 1. For -n+3,
// position 1 gives diff -2 and n = 2, but position 5 gives n = -2 and fails. Zero is handled first
// because a is the divisor.
bool nthMatches(long long a, long long b, long long pos) {
    if (a == 0) return pos == b;
    const long long diff = pos - b;
    return diff % a == 0 && diff / a >= 0;
}

// 1-based positions among the element siblings, counted from either end,
// among all of them and among those of the same type.
struct Positions {
    uint32_t index = 0, fromEnd = 0, ofType = 0, ofTypeFromEnd = 0;
};

// A remembered scan: a descendant or sibling combinator's search for
// compounds[k] from an element on (the element, then its ancestors or its
// earlier siblings) for one that matches compounds [0, k]. Every element
// the scan passes leads on to the same answer.
struct ScanKey {
    // The address identifies one place in one selector, which also fixes the combinator to its
    // right, so the key needs no combinator. Two equal compounds written in different places are
    // remembered separately.
    const CompoundSelector* compound;
    const Node* element;
    bool operator==(const ScanKey&) const = default;
};

struct ScanKeyHash {
    size_t operator()(const ScanKey& k) const {
        return std::hash<const void*>()(k.compound) * 31 + std::hash<const void*>()(k.element);
    }
};

// What one selection learns about the tree as it goes: sibling positions,
// counted once per parent, and partial matches, found once per element, so
// that :nth-child() and its relatives, "~" and the descendant combinator cost
// the same on a list of 40,000 siblings or a deep tree as on a small page.
class Matching {
public:
    bool matchesAny(const std::vector<ComplexSelector>& list, const Node* e) {
        return std::any_of(list.begin(), list.end(), [&](const ComplexSelector& cx) { return matchesComplex(cx, e); });
    }

private:
    // Filled for all element children of a parent at once, at the first question about one of
    // them.
    std::unordered_map<const Node*, Positions> positions_;
    // True when the scan that starts at this element, itself included, finds a match.
    std::unordered_map<ScanKey, bool, ScanKeyHash> scanFinds_;
    // One stack shared by all steps: each owns the part from its visitedFrom up, and cuts it off
    // again when it ends.
    std::vector<const Node*> visited_;

    static uint64_t typeKey(const Node* e) {
        // Elements are of the same type when tag and namespace both agree. The shift leaves three
        // bits for the namespace, so its values must stay below 8 for the keys to be distinct.
        return (static_cast<uint64_t>(tagOf(e)) << 3) | static_cast<uint64_t>(namespaceOf(e));
    }

    // `e` must be an element, or the final lookup finds nothing. The reference stays good while
    // the map grows, since unordered_map does not move its elements.
    const Positions& positionsOf(const Node* e) {
        if (auto it = positions_.find(e); it != positions_.end()) return it->second;
        const Node* first = e;
        while (previousSibling(first) != nullptr) first = previousSibling(first);
        std::vector<const Node*> siblings;
        std::vector<Positions> found;
        std::unordered_map<uint64_t, uint32_t> ofType;
        for (const Node* s = first; s != nullptr; s = nextSibling(s)) {
            if (!isElement(s)) continue;
            siblings.push_back(s);
            // The running count per type doubles as this element's position; after the loop it
            // holds the total that the second pass needs.
            found.push_back({static_cast<uint32_t>(siblings.size()), 0, ++ofType[typeKey(s)], 0});
        }
        const auto count = static_cast<uint32_t>(siblings.size());
        positions_.reserve(positions_.size() + count);
        for (size_t i = 0; i < siblings.size(); ++i) {
            Positions& p = found[i];
            // Among p, ul, p the last p has index 3 and ofType 2, so fromEnd is 3 - 3 + 1 = 1 and
            // ofTypeFromEnd is 2 - 2 + 1 = 1.
            p.fromEnd = count - p.index + 1;
            p.ofTypeFromEnd = ofType[typeKey(siblings[i])] - p.ofType + 1;
            positions_.emplace(siblings[i], p);
        }
        return positions_.find(e)->second;
    }

    bool matchesSimple(const SimpleSelector& s, const Node* e) {
        switch (s.kind) {
            case SimpleKind::Type: {
                // Comparing tags avoids comparing strings; names are compared for elements outside
                // HTML, where letter case counts, and when the selector's name has no tag.
                if (isHTML(e) && s.tag != kNoTag) return tagOf(e) == s.tag;
                std::string scratch;
                return elementName(e, scratch) == (isHTML(e) ? s.name : s.written);
            }
            case SimpleKind::Id: {
                std::string_view v;
                return findAttribute(e, "id", v) && s.name == v;
            }
            case SimpleKind::Class: {
                std::string_view v;
                return findAttribute(e, "class", v) && hasWord(v, s.name, false);
            }
            case SimpleKind::Attribute: {
                std::string_view v;
                return findAttribute(e, isHTML(e) ? s.name : s.written, v) && valueMatches(s, v);
            }
            case SimpleKind::Nth: {
                const Positions& p = positionsOf(e);
                const uint32_t pos = s.ofType ? (s.fromEnd ? p.ofTypeFromEnd : p.ofType) : (s.fromEnd ? p.fromEnd : p.index);
                return nthMatches(s.a, s.b, pos);
            }
            case SimpleKind::Only: {
                const Positions& p = positionsOf(e);
                // Being first from both ends at once means having no siblings of the kind counted.
                return s.ofType ? p.ofType == 1 && p.ofTypeFromEnd == 1 : p.index == 1 && p.fromEnd == 1;
            }
            case SimpleKind::Empty: {
                for (const Node* k = firstChild(e); k != nullptr; k = nextSibling(k)) {
                    // Comments are the one kind of child ignored here; a text node counts even
                    // when it holds only white space.
                    if (kindOf(k) != NodeKind::Comment) return false;
                }
                return true;
            }
            case SimpleKind::Root: return kindOf(parentOf(e)) == NodeKind::Document;
            // This and :is() re-enter matchesComplex, which works on the same steps_ and visited_
            // above the caller's part and leaves both at their former size.
            case SimpleKind::Not: return !matchesAny(s.list, e);
            case SimpleKind::Is: return matchesAny(s.list, e);
        }
        return false;
    }

    bool matchesCompound(const CompoundSelector& c, const Node* e) {
        for (const SimpleSelector& s : c.simples) {
            if (!matchesSimple(s, e)) return false;
        }
        return true;
    }

    // compounds[k] matches `element`; looking for an element that matches
    // compounds[k - 1] and all left of it.
    struct Step {
        size_t k;
        const Node* candidate;
        size_t visitedFrom;  // this step's part of visited_: candidates that failed
    };
    std::vector<Step> steps_;

    // Right to left, with an explicit stack of the compounds matched so far:
    // a selector may have thousands of compounds, a tree thousands of levels.
    bool matchesComplex(const ComplexSelector& cx, const Node* e) {
        // Relies on parseComplex having stored at least one compound; with none, the subtraction
        // would wrap.
        const size_t last = cx.compounds.size() - 1;
        if (!matchesCompound(cx.compounds[last], e)) return false;
        if (last == 0) return true;
        // Steps of selectors inside :not() and :is() go on top of this one's.
        const size_t base = steps_.size();
        steps_.push_back({last, firstCandidate(cx.combinators[last - 1], e), visited_.size()});
        // Carry the outcome of a finished step to the step beneath it, in place of a recursive
        // call's return value.
        bool returned = false, hasReturned = false;
        while (steps_.size() > base) {
            // An index, not a reference: matching a compound may add steps.
            const size_t at = steps_.size() - 1;
            const size_t below = steps_[at].k - 1;
            const CompoundSelector& compound = cx.compounds[below];
            const Combinator comb = cx.combinators[below];
            const bool scans = comb == Combinator::Descendant || comb == Combinator::Sibling;
            // -1 means undecided, 0 no match, 1 a match.
            int result = -1;
            if (hasReturned) {
                hasReturned = false;
                // Success holds for all steps beneath. On failure, Child and Adjacent have no
                // other candidate, but a scan goes on: for "a > b c", a nearer b whose parent is
                // not an a must not hide a farther b whose parent is.
                if (returned || !scans) {
                    result = returned;
                } else {
                    visited_.push_back(steps_[at].candidate);
                    steps_[at].candidate = nextCandidate(comb, steps_[at].candidate);
                }
            }
            bool descended = false;
            while (result < 0) {
                const Node* c = steps_[at].candidate;
                if (c == nullptr) {
                    result = 0;
                    break;
                }
                if (scans) {
                    // The remembered answer covers this element and all the scan would visit after
                    // it, so it settles the step whether true or false.
                    if (auto it = scanFinds_.find({&compound, c}); it != scanFinds_.end()) {
                        result = it->second;
                        break;
                    }
                }
                if (matchesCompound(compound, c)) {
                    if (below == 0) {
                        result = 1;
                        break;
                    }
                    // The candidate fits, but whether the rest to its left does is not known yet.
                    // It joins visited_ only when the new step reports back.
                    steps_.push_back({below, firstCandidate(cx.combinators[below - 1], c), visited_.size()});
                    descended = true;
                    break;
                }
                if (!scans) {
                    result = 0;
                    break;
                }
                visited_.push_back(c);
                steps_[at].candidate = nextCandidate(comb, c);
            }
            if (descended) continue;
            if (scans) {
                if (result == 1) visited_.push_back(steps_[at].candidate);
                // Runs for failures as well as matches: each element passed leads to the same end,
                // so later scans that reach one of them stop there. This keeps long sibling lists
                // and deep trees from being walked again and again.
                for (size_t i = steps_[at].visitedFrom; i < visited_.size(); ++i) scanFinds_[{&compound, visited_[i]}] = result == 1;
            }
            // Must follow the recording above, which reads this part, and precede the pop, which
            // discards visitedFrom.
            visited_.resize(steps_[at].visitedFrom);
            steps_.pop_back();
            returned = result == 1;
            hasReturned = true;
        }
        return returned;
    }

    static const Node* firstCandidate(Combinator comb, const Node* e) {
        // For Child and Adjacent this is the only candidate; for the other two it is where the
        // scan starts.
        return comb == Combinator::Descendant || comb == Combinator::Child ? parentElement(e) : previousElement(e);
    }

    static const Node* nextCandidate(Combinator comb, const Node* e) {
        // Called for Descendant and Sibling only, since the other combinators do not scan.
        return comb == Combinator::Descendant ? parentElement(e) : previousElement(e);
    }
};

// Visits the elements below the document node in document order until
// `visit` returns false.
template <typename Visit>
void eachElement(const Document& d, Visit visit) {
    const Node* root = documentNode(d);
    for (const Node* n = firstChild(root); n != nullptr; n = nextInTree(n, root)) {
        if (isElement(n) && !visit(n)) return;
    }
}

}  // namespace

// On failure returns an empty Selector, which valid() rejects, and sets *failedAt, if given, to a
// position counted from 1. On success *failedAt is left untouched.
Selector compileSelector(std::string_view text, size_t* failedAt) {
    Selector s;
    Cursor c{text};
    if (!parseList(c, s.group, false) || !c.atEnd()) {
        if (failedAt) {
            // Counted in characters, as an editor shows them.
            size_t at = std::min(c.i, text.size());
            *failedAt = 1;
            // UTF-8 continuation bytes are skipped. For "é>>" the parser stops at byte offset 3,
            // of which two bytes begin a character, so the position is 3, the second ">".
            for (size_t i = 0; i < at; ++i)
                if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++*failedAt;
        }
        return {};
    }
    orderByCost(s.group);
    return s;
}

// A successful parse stores at least one selector, so an empty group marks a failed or never
// compiled one.
bool valid(const Selector& s) { return !s.group.empty(); }

std::vector<const Node*> selectAll(const Document& d, const Selector& s) {
    std::vector<const Node*> found;
    if (!valid(s)) return found;
    // Made anew for each call, since what it remembers holds only for this tree and this selector.
    Matching matching;
    eachElement(d, [&](const Node* e) {
        if (matching.matchesAny(s.group, e)) found.push_back(e);
        return true;
    });
    return found;
}

const Node* selectFirst(const Document& d, const Selector& s) {
    const Node* found = nullptr;
    if (!valid(s)) return found;
    Matching matching;
    eachElement(d, [&](const Node* e) {
        if (matching.matchesAny(s.group, e)) found = e;
        // Returning false ends the walk at the first match, which in document order is the result
        // wanted.
        return found == nullptr;
    });
    return found;
}

}  // namespace scrapers
