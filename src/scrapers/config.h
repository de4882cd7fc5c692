// The selector configuration: four CSS selectors read from mjf.yml, or written there as defaults.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace scrapers {

struct Book {
    std::string Name;         // the book title, in the catalogue page
    std::string ContentList;  // the chapter links, in the catalogue page
};

struct Chapter {
    std::string ChapterName;  // the chapter title, in a chapter page
    std::string Content;      // the chapter body, in a chapter page
};

struct C {
    struct Book Book;
    struct Chapter Chapter;
};

// The one configuration of the process; set once at start-up, read-only afterwards.
extern const C* c;

// Reads the configuration file of the current directory, or writes mjf.yml with the defaults.
// Ends the process with a message when the file cannot be read or written.
void initConfig();

// Start-up step: initConfig, then the effective settings decoded into a fresh `c`.
void InitSelectors();

// The selectors a configuration file's text yields; nullopt when the text is no usable YAML mapping.
std::optional<C> selectorsFromYaml(std::string_view text);

// The bytes of the mjf.yml that the tool writes.
std::string defaultConfigText();

}  // namespace scrapers
