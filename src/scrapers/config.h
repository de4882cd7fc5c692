// The configuration: four CSS selectors read from mjf.yml, or written there as defaults, and the
// optional keys that adapt the reading to other site layouts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrapers {

// How chapter links become URLs: joined to `basic` as a path, or resolved as a browser does.
enum class LinkMode { Join, Resolve };

// How a chapter body becomes text: from its serialised markup, or from the tree by paragraphs.
enum class TextMode { Plain, Tidy };

struct Book {
    std::string Name;         // the book title, in the catalogue page
    std::string ContentList;  // the chapter links, in the catalogue page
    // Optional keys; empty or false when mjf.yml does not set them.
    std::string NameAttr;  // the title is this attribute of the name element, not its text
    std::string Pages;     // elements naming further catalogue pages
    bool Unique = false;   // a chapter URL met again keeps only its last place
    LinkMode Links = LinkMode::Join;
    bool Reverse = false;  // the catalogue lists the newest chapter first
    std::string Title;     // the book title as written here, in place of the one book.name finds
    // Book facts for the EPUB: elements whose content (a <meta>), src (an <img>) or text gives them.
    std::string Author;
    std::string Intro;
    std::string Cover;
    std::string Script;  // JavaScript run on each catalogue page's text before it is read
};

struct Chapter {
    std::string ChapterName;  // the chapter title, in a chapter page
    std::string Content;      // the chapter body, in a chapter page
    // Optional keys; empty when mjf.yml does not set them.
    std::string Next;                    // the link to the page the chapter goes on in
    std::vector<std::string> NextText;   // patterns one of which that link's text must match
    TextMode Text = TextMode::Plain;
    std::vector<std::string> Remove;       // patterns removed from the body's lines
    std::vector<std::string> TitleRemove;  // patterns removed from the chapter title
    std::string Drop;                      // elements taken out of the body before cleaning
    bool All = false;                      // every element Content matches makes up the body, not the first
    std::string Script;                    // JavaScript run on the content element's HTML and the title
};

struct Output {
    bool Epub = false;     // an EPUB beside the text book
    std::string Language;  // the EPUB's language tag, in place of the page's <html lang>
};

// How the tool behaves towards a site; every key optional.
struct Site {
    std::string Delay;                   // the pause between request starts, as written ("500ms", "1s-2s")
    bool Backoff = false;                // wait as a 429 or 503 answer asks
    std::string Cookies;                 // a cookies.txt to load at start-up
    std::vector<std::string> Throttled;  // patterns of the page a too-fast client gets instead of the chapter
    std::string UserAgent;               // in place of the browser's
    std::string Charset;                 // "auto" or a charset label; empty: the catalogue rule decides
    std::string Timeout;                 // the limit of one exchange, as written ("60s"); empty: 30 s
};

struct C {
    struct Book Book;
    struct Chapter Chapter;
    struct Output Output;
    struct Site Site;
    bool Resume = false;  // a rerun fetches only the chapters an earlier run did not write
    int64_t Recheck = 3;  // with resume, the newest chapters written that an update fetches again
};

// The one configuration of the process; set once at start-up, read-only afterwards.
extern const C* c;

// Reads the configuration file of the current directory, or writes mjf.yml with the defaults.
// Ends the process with a message when the file cannot be read or written.
void initConfig();

// Start-up step: initConfig, then the effective settings decoded into a fresh `c`.
void InitSelectors();

// The settings a configuration file's text yields; nullopt when the text is no usable YAML mapping, or
// when an optional key has a value of the wrong kind: then `keyError`, when given, names the key and
// what it takes. `unknownKeys`, when given, receives a line for each key the tool does not know, and
// `emptyKeys` one for each known key written with no value.
std::optional<C> selectorsFromYaml(std::string_view text, std::string* keyError = nullptr,
                                   std::vector<std::string>* unknownKeys = nullptr,
                                   std::vector<std::string>* emptyKeys = nullptr);

// The bytes of the mjf.yml that the tool writes.
std::string defaultConfigText();

}  // namespace scrapers
