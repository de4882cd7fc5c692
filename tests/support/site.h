// Small novel sites in the default page layout, written into a directory for a test server to serve.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct Page {
    std::string name;  // chapter title
    std::string body;  // inner HTML of #content
};

// A UTF-8 site under dir/book/1/: index.html (the catalogue) and N.html per chapter. Links are
// root-relative (/book/1/N.html), or relative to the catalogue (N.html) with relativeLinks.
void writeSite(const std::string& dir, const std::string& title, const std::vector<Page>& pages,
               bool relativeLinks = false);

// What writePages puts around each page's markup.
struct Frame {
    std::string before, after;
};
inline const Frame utf8Page{"<html><head><meta charset=\"utf-8\"></head><body>", "</body></html>"};
inline const Frame titledPage{"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>t</title></head><body>\n",
                              "\n</body></html>\n"};

// Each page (a path under dir, to its markup) written in `frame`, its directories made.
void writePages(const std::string& dir, const std::map<std::string, std::string>& pages, const Frame& frame = {});

// Pages of the default layout: a catalogue "书" linking to each href (`extra` above its list), and a
// chapter page with its content element (`extra` after it).
std::string catalogueOf(const std::vector<std::string>& hrefs, const std::string& extra = "");
std::string chapterOf(const std::string& title, const std::string& content, const std::string& extra = "");
// Chapter n of numberedPages as its own page, with `extra` after the content.
std::string numberedChapter(int n, const std::string& extra = "");

// The mjf.yml the tool writes on its first run: the default layout's four selectors.
inline const std::string defaultLayout =
    "book:\n  contentlist: '#list dd>a'\n  name: '#info>h1'\nchapter:\n  chaptername: .bookname h1\n  content: '#content'\n";

// Chapters "第i章" with the body "正文i<br>", and the book those give for chapters from..to.
std::vector<Page> numberedPages(int n);
std::string numberedBook(int from, int to);

// Rules for the test site that hold each of the chapters from..to of writeSite's site for `ms` milliseconds.
std::string slowChapters(int from, int to, int ms);

inline bool has(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

size_t countOf(const std::string& haystack, const std::string& needle);

}  // namespace testing_support
