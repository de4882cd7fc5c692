// The corpus of test sites that tests/layout/sites.py writes: its families, and what each promises.
#pragma once

#include <string>
#include <vector>

namespace corpus {

struct ChapterTruth {
    std::string title;
    std::vector<std::string> paragraphs;
};

struct Family {
    std::string name;
    std::string dir;        // holds site/, family.json and, for a book, reference.yml
    std::string catalogue;  // path (and query) of the page given to the programs
    std::string rules;      // the server's rules file, or empty
    bool book = false;      // false: the finder must refuse the site
    std::string reason;     // a word the refusal must hold
    std::string title;      // the book's title, which names its file
    std::string answer = "n";  // to the extended-mode question
    bool plain = false;     // the reference reads the body in the plain text mode
    std::vector<std::string> pages;  // the catalogue's own pages
    std::vector<std::string> junk;   // text of the site's that must not reach the book
    std::vector<ChapterTruth> chapters;

    std::string reference() const;  // the reference layout's text
};

// Every family's name, in the generator's order. Names of sites to refuse begin with "refuse_".
const std::vector<std::string>& names();
std::vector<std::string> bookNames();
std::vector<std::string> refusalNames();

// The family, generated into this process's corpus directory the first time it is asked for.
const Family& family(const std::string& name);

// The book the family's chapters make with chapter.text: tidy (or plain, where the family says so:
// its <br> lines with their &nbsp; indent), byte for byte.
std::string trueBook(const Family& f);

}  // namespace corpus
