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

// Each page (a path under dir, to its markup) written between `before` and `after`, its directories made.
void writePages(const std::string& dir, const std::map<std::string, std::string>& pages,
                const std::string& before = "", const std::string& after = "");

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
