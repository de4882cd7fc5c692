// The parsed page: the HTML parser behind a small document layer, tree walks and the serialiser.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// The parser's own types stay out of every file but html.cpp.
struct myhtml_tree;
struct myhtml_tree_node;

namespace scrapers {

using Node = ::myhtml_tree_node;

// A parsed page. The tree holds copies of everything it needs from the
// page's text, which may go once parsing is done.
struct Document {
    ::myhtml_tree* tree = nullptr;
    size_t sourceSize = 0;

    Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();
};

// Parses as a browser with scripting enabled would, so <noscript> holds raw
// text. Bytes that are not UTF-8 are read as U+FFFD, a check skipped when
// the caller knows the text is UTF-8 (the GBK decoder's output). Null only
// when the parser runs out of memory.
std::unique_ptr<Document> parseHTML(std::string_view text, bool knownUTF8 = false);

// Parses text as a browser parses what is assigned to a <div>'s innerHTML: the nodes it makes are the
// children of fragmentRoot(). Null only when the parser runs out of memory.
std::unique_ptr<Document> parseFragment(std::string_view text);
const Node* fragmentRoot(const Document& d);

const Node* documentNode(const Document& d);

enum class NodeKind : unsigned char { Document, Element, Text, Comment, Other };

NodeKind kindOf(const Node* n);

bool isElement(const Node* n);

// Null at the ends of the tree.
const Node* parentOf(const Node* n);
const Node* firstChild(const Node* n);
const Node* nextSibling(const Node* n);
const Node* previousSibling(const Node* n);

// The node after n in document order among root's descendants; null after
// the last. Walks need no stack, however deep the tree.
const Node* nextInTree(const Node* n, const Node* root);

enum class Namespace : unsigned char { Html, Svg, MathML, Other };

Namespace namespaceOf(const Node* e);

// The parser's number for an element's name. Within one document, elements
// of one namespace have the same number exactly when they have the same name.
using TagId = std::size_t;

// kNoTag for names the parser has no fixed number for (custom elements);
// such names are compared as text.
inline constexpr TagId kNoTag = ~TagId{0};

TagId tagOf(const Node* e);

// The number elements named `lowerName` get in any document.
TagId tagNamed(std::string_view lowerName);

// Lower-case for HTML and MathML elements, including unknown ones; SVG names
// in their camel case ("foreignObject"). Empty for anything but an element.
// The view is into the parser's tables or into scratch.
std::string_view elementName(const Node* n, std::string& scratch);
std::string elementName(const Node* n);

// The text of a text or comment node, references decoded (text only).
std::string_view nodeText(const Node* n);

// The attribute in no namespace with exactly this name; false when missing.
bool findAttribute(const Node* e, std::string_view name, std::string_view& value);

// Every text node below n in document order, nothing added between them;
// comments left out, script and style content kept.
std::string text(const Node* n);

// The first attribute with exactly this (local) name; empty when missing.
std::string attr(const Node* n, std::string_view name);

// n's children serialised one after another. Escapes & ' < > " CR in text
// and attribute values, writes void elements as "<name .../>", and never
// writes U+00A0 as an entity.
std::string innerHTML(const Document& d, const Node* n);

// Takes n, with everything below it, out of d's tree; walks and
// serialisations of d no longer see it. Its memory goes with the tree's, so
// n stays readable (but detached) until d goes. Nothing for the document node.
void removeNode(Document& d, const Node* n);

}  // namespace scrapers
