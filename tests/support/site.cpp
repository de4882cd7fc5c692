/*
 * Builds the markup, rules and expected texts that tests give to the site server and compare with
 * the program's output. writeSite writes a complete site in one call, while catalogueOf and
 * chapterOf return only a page's inner markup, for writePages to frame. The numbered helpers share
 * one wording for titles and bodies, so a change to one must be made in the others. Strings go
 * into the markup unescaped.
 */
#include "support/site.h"

#include <filesystem>

#include "support/process.h"

namespace testing_support {

void writeSite(const std::string& dir, const std::string& title, const std::vector<Page>& pages, bool relativeLinks) {
    std::filesystem::create_directories(dir + "/book/1");
    std::string list;
    for (size_t i = 0; i < pages.size(); ++i) {
        // Files count from 1: pages[0] becomes 1.html, and its link takes the same place in the
        // catalogue.
        std::string n = std::to_string(i + 1);
        list += "<dd><a href=\"" + (relativeLinks ? n + ".html" : "/book/1/" + n + ".html") + "\">" + pages[i].name +
                "</a></dd>\n";
        writeFile(dir + "/book/1/" + n + ".html",
                  "<html><head><meta charset=\"utf-8\"></head><body><div class=\"bookname\"><h1>" + pages[i].name +
                      "</h1></div><div id=\"content\">" + pages[i].body + "</div></body></html>");
    }
    writeFile(dir + "/book/1/index.html", "<html><head><meta charset=\"utf-8\"></head><body><div id=\"info\"><h1>" +
                                              title + "</h1></div><div id=\"list\"><dl>\n" + list +
                                              "</dl></div></body></html>");
}

void writePages(const std::string& dir, const std::map<std::string, std::string>& pages, const Frame& frame) {
    for (const auto& [path, body] : pages) {
        std::filesystem::create_directories(std::filesystem::path(dir + "/" + path).parent_path());
        // The default frame is empty, which writes the markup exactly as given.
        writeFile(dir + "/" + path, frame.before + body + frame.after);
    }
}

std::string catalogueOf(const std::vector<std::string>& hrefs, const std::string& extra) {
    std::string list = "<div id=\"info\"><h1>书</h1></div>" + extra + "<div id=\"list\"><dl>";
    for (const std::string& h : hrefs) list += "<dd><a href=\"" + h + "\">x</a></dd>";
    return list + "</dl></div>";
}

std::string chapterOf(const std::string& title, const std::string& content, const std::string& extra) {
    return "<div class=\"bookname\"><h1>" + title + "</h1></div>" + content + extra;
}

std::string numberedChapter(int n, const std::string& extra) {
    return chapterOf("第" + std::to_string(n) + "章", "<div id=\"content\">正文" + std::to_string(n) + "<br></div>", extra);
}

std::vector<Page> numberedPages(int n) {
    std::vector<Page> pages;
    for (int i = 1; i <= n; ++i) pages.push_back({"第" + std::to_string(i) + "章", "正文" + std::to_string(i) + "<br>"});
    return pages;
}

std::string numberedBook(int from, int to) {
    std::string book;
    // Chapter 2 gives its title, an empty line, its body and two empty lines. The <br> of the page
    // does not appear, and from > to gives an empty book.
    for (int i = from; i <= to; ++i) book += "第" + std::to_string(i) + "章\n\n正文" + std::to_string(i) + "\n\n\n";
    return book;
}

std::string slowChapters(int from, int to, int ms) {
    // For 2, 3 and 500 this gives {"/book/1/2.html": {"delay_ms": 500},"/book/1/3.html":
    // {"delay_ms": 500}}. The comma goes before each entry but the first, since JSON allows none
    // at the end.
    std::string rules = "{";
    for (int i = from; i <= to; ++i)
        rules += (i > from ? "," : "") + ("\"/book/1/" + std::to_string(i) + ".html\": {\"delay_ms\": " + std::to_string(ms) + "}");
    return rules + "}";
}

size_t countOf(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    // Moving on by one character counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
    return n;
}

}  // namespace testing_support
