#pragma once

#include <gumbo.h>

#include <memory>
#include <string>
#include <string_view>

namespace scrapers {

// A parsed page. gumbo's tree points into `source`, so the two live and die
// together and the document never moves.
struct Document {
    std::string source;
    GumboOutput* output = nullptr;

    Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();
};

// Parses as a browser with scripting enabled would, so <noscript> holds raw
// text. Null only when gumbo itself gives up.
std::unique_ptr<Document> parseHTML(std::string_view utf8);

const GumboNode* documentNode(const Document& d);

// Element and template nodes alike.
bool isElement(const GumboNode* n);

// Lower-case for HTML elements, including unknown ones; SVG names in their
// camel case ("foreignObject"). Empty for anything but an element.
std::string elementName(const GumboNode* n);

// Every text node below n in document order, nothing added between them;
// comments left out, script and style content kept.
std::string text(const GumboNode* n);

// The first attribute with exactly this (local) name; empty when missing.
std::string attr(const GumboNode* n, std::string_view name);

// n's children serialised one after another. Escapes & ' < > " CR in text
// and attribute values, writes void elements as "<name .../>", and never
// writes U+00A0 as an entity.
std::string innerHTML(const Document& d, const GumboNode* n);

}  // namespace scrapers
