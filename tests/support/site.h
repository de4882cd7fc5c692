// Small novel sites in the default page layout, written into a directory for a test server to serve.
#pragma once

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

// Chapters "第i章" with the body "正文i<br>", and the book those give for chapters from..to.
std::vector<Page> numberedPages(int n);
std::string numberedBook(int from, int to);

inline bool has(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

size_t countOf(const std::string& haystack, const std::string& needle);

}  // namespace testing_support
