// CSS selectors: compiled once, matched against a parsed page without recursion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scrapers/page/html.h"

namespace scrapers {

enum class Combinator : unsigned char { Descendant, Child, Adjacent, Sibling };

enum class SimpleKind : unsigned char {
    Type,
    Id,
    Class,
    Attribute,
    Nth,    // :nth-child() and its relatives, :first-child, :last-of-type, ...
    Only,   // :only-child, :only-of-type
    Empty,
    Root,
    Not,
    Is,     // :is(), :where()
};

enum class AttrOp : unsigned char { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };

struct ComplexSelector;

struct SimpleSelector {
    SimpleKind kind = SimpleKind::Type;
    std::string name;     // type or attribute name lower-cased; id or class as written
    std::string written;  // type or attribute name as written, for SVG and MathML elements
    TagId tag = kNoTag;
    AttrOp op = AttrOp::Exists;
    std::string value;
    bool ignoreCase = false;
    long long a = 0, b = 0;  // an+b
    bool ofType = false;
    bool fromEnd = false;
    std::vector<ComplexSelector> list;  // :not(), :is()
};

struct CompoundSelector {
    std::vector<SimpleSelector> simples;  // none for a lone "*"
};

// compounds[i] and compounds[i + 1] are joined by combinators[i].
struct ComplexSelector {
    std::vector<CompoundSelector> compounds;
    std::vector<Combinator> combinators;
};

// A compiled group; empty when the text could not be compiled.
struct Selector {
    std::vector<ComplexSelector> group;
};

// Never fails: text it cannot compile gives a selector that matches nothing, and `failedAt`, when
// given, the 1-based position of the character where reading it stopped.
Selector compileSelector(std::string_view text, size_t* failedAt = nullptr);

bool valid(const Selector& s);

// Elements below the document node matching any selector of the group, in
// document order, each once.
std::vector<const Node*> selectAll(const Document& d, const Selector& s);

const Node* selectFirst(const Document& d, const Selector& s);

}  // namespace scrapers
