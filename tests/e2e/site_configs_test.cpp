// The layout files shipped in config/, each used as mjf.yml against a small site of its own layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/process.h"
#include "support/server.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// The tests read the layout files from the source tree, under a path the build supplies as a
// string literal, so an edit in config/ is tested without an install step.
const std::string configDir = std::string(MJF_SOURCE_DIR) + "/config";

// Every page declares UTF-8 so that the catalogue makes the tool read the whole site as UTF-8.
std::string page(const std::string& body) {
    // The title is a fixed "t" on every page: a book named from it, and not from the element the
    // layout selects, would miss the expected file name.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>t</title></head><body>\n" + body +
           "\n</body></html>\n";
}

// One layout file with the site it must read and the book that must come out. The entries are
// brace-initialised by position, so a reordered or inserted field shifts the meaning of every
// entry.
struct Case {
    const char* config;  // file in config/
    std::map<std::string, std::string> site;  // path under the site root -> page body
    // Unlike the keys of `site`, this begins with a slash, because it is appended to the server's
    // address. "/book/7/" names a directory and is answered from book/7/index.html.
    std::string catalogue;                    // path of the catalogue page
    // Includes the line feed that ends the typed line.
    std::string answer;                       // to the extended-mode question
    std::string bookFile;
    // Compared byte for byte, trailing line feeds included. A chapter whose text ends in <br>
    // closes with three of them ("正文2<br>" gives "正文2\n\n\n"), one without it with two ("正文3"
    // gives "正文3\n\n").
    std::string book;
};

// The table is built on the first call and then shared by reference: one test runs its entries,
// another looks up file names in it. A new layout file needs an entry here.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"info-list.yml",
         {{"book/7/index.html",
           "<div id=\"info\"><h1>山海行</h1><p>作者：无名</p></div>\n"
           "<div id=\"list\"><dl><dt>正文</dt>\n"
           "<dd><a href=\"/book/7/1.html\">第1章 出山</a></dd>\n"
           "<dd><a href=\"/book/7/2.html\">第2章</a></dd>\n"
           "</dl></div>"},
          {"book/7/1.html",
           "<div class=\"bookname\"><h1>第1章 出山</h1><div class=\"bottem\"><a href=\"2.html\">下一章</a></div></div>\n"
           "<div id=\"content\">\n  正文1<br>\n第二行<br>\n</div>"},
          {"book/7/2.html", "<div class=\"bookname\"><h1>第2章</h1></div><div id=\"content\">正文2<br></div>"}},
         "/book/7/",
         "n\n",
         "山海行.txt",
         "第1章 出山\n\n正文1\n第二行\n\n\n"
         "第2章\n\n正文2\n\n\n"},
        // The newest chapters come first and again in the full list: each must appear once, in order.
        {"latest-first.yml",
         {{"txt/88/index.html",
           "<div class=\"book-intro\"><h2>星河图</h2><p>简介</p></div>\n"
           "<div class=\"listmain\"><dl>\n"
           "<dt>《星河图》最新章节</dt>\n"
           "<dd><a href=\"/txt/88/3.html\">第3章</a></dd>\n"
           "<dd><a href=\"/txt/88/2.html\">第2章</a></dd>\n"
           "<dt>《星河图》正文</dt>\n"
           "<dd><a href=\"/txt/88/1.html\">第1章</a></dd>\n"
           "<dd><a href=\"/txt/88/2.html\">第2章</a></dd>\n"
           "<dd><a href=\"/txt/88/3.html\">第3章</a></dd>\n"
           "</dl></div>"},
          {"txt/88/1.html",
           "<h1 class=\"logo\">小说站</h1><div class=\"reader-main\"><h1 class=\"title\">第1章</h1>"
           "<div id=\"chaptercontent\">一<br>二<br></div></div>"},
          {"txt/88/2.html",
           "<h1 class=\"logo\">小说站</h1><div class=\"reader-main\"><h1 class=\"title\">第2章</h1>"
           "<div id=\"chaptercontent\">正文2<br></div></div>"},
          {"txt/88/3.html",
           "<h1 class=\"logo\">小说站</h1><div class=\"reader-main\"><h1 class=\"title\">第3章</h1>"
           "<div id=\"chaptercontent\">正文3</div></div>"}},
         "/txt/88/",
         "n\n",
         "星河图.txt",
         "第1章\n\n一\n二\n\n\n"
         "第2章\n\n正文2\n\n\n"
         "第3章\n\n正文3\n\n"},
        // Links relative to the catalogue's path: extended mode.
        {"chapter-table.yml",
         {{"html/5/12/index.html",
           "<div id=\"book-header\"><h1 itemprop=\"name\">林间集</h1><span itemprop=\"author\">佚名</span></div>\n"
           "<table class=\"chapter-table\">\n"
           "<tr><td><a href=\"1.html\">第1章</a></td><td><a href=\"2.html\">第2章</a></td></tr>\n"
           "<tr><td><a href=\"3.html\">第3章</a></td><td></td></tr>\n"
           "</table>"},
          {"html/5/12/1.html",
           "<div id=\"chapter-main\"><h1>第1章</h1><div class=\"chapter-text\">正文1<br></div></div>"},
          {"html/5/12/2.html",
           "<div id=\"chapter-main\"><h1>第2章</h1><div class=\"chapter-text\">正文2<br></div></div>"},
          {"html/5/12/3.html",
           "<div id=\"chapter-main\"><h1>第3章</h1><div class=\"chapter-text\">正文3<br></div></div>"}},
         "/html/5/12/",
         "y\n",
         "林间集.txt",
         "第1章\n\n正文1\n\n\n"
         "第2章\n\n正文2\n\n\n"
         "第3章\n\n正文3\n\n\n"},
        // The notice page is not served: taking its link would fail the run.
        {"volume-list.yml",
         {{"read/21/index.html",
           "<div class=\"catalog\"><h3 class=\"book-name\">长河谣</h3>\n"
           "<ul class=\"chapter-list\">\n"
           "<li class=\"volume\">第一卷</li>\n"
           "<li><a href=\"/read/21/1.html\">第1章</a></li>\n"
           "<li class=\"notice\"><a href=\"/notice/1.html\">请假条</a></li>\n"
           "<li><a href=\"/read/21/2.html\">第2章</a></li>\n"
           "<li class=\"volume\">第二卷</li>\n"
           "<li><a href=\"/read/21/3.html\">第3章</a></li>\n"
           "</ul></div>"},
          {"read/21/1.html",
           "<div class=\"article\"><h2>第1章</h2><p class=\"meta\">字数：4</p>"
           "<div class=\"article-body\">正文1<br></div></div>"},
          {"read/21/2.html",
           "<div class=\"article\"><h2>第2章</h2><div class=\"article-body\">正文2<br></div></div>"},
          {"read/21/3.html",
           "<div class=\"article\"><h2>第3章</h2><div class=\"article-body\">正文3<br></div></div>"}},
         "/read/21/",
         "n\n",
         "长河谣.txt",
         "第1章\n\n正文1\n\n\n"
         "第2章\n\n正文2\n\n\n"
         "第3章\n\n正文3\n\n\n"},
    };
    return all;
}

TEST(SiteConfigTest, EachLayoutFileDownloadsItsSite) {
    for (const auto& c : cases()) {
        // Each case gets its own directories and server, so no page, book or mjf.yml of one case
        // can satisfy the checks of the next. The server is declared after the site it serves and
        // is therefore destroyed before it.
        TempDir site;
        for (const auto& [path, body] : c.site) {
            // Keys such as html/5/12/1.html need their parent directories first; for later pages
            // of the same site the call finds them there and does nothing.
            fs::create_directories(fs::path(site.file(path)).parent_path());
            writeFile(site.file(path), page(body));
        }
        SiteServer server(site.path);
        TempDir work;
        // The tool takes its settings from mjf.yml in its working directory, so the layout file is
        // copied there under that name.
        writeFile(work.file("mjf.yml"), readFile(configDir + "/" + c.config));
        RunResult r = run({.argv = {MJF_BINARY, "-t", "2", "-r", "0", server.url(c.catalogue)},
                           .cwd = work.path,
                           .input = c.answer});
        // These checks don't stop the loop: one broken layout still lets the remaining cases run,
        // and the file name in the message tells which failed.
        EXPECT_EQ(r.status, 0) << c.config << "\n" << r.out;
        EXPECT_TRUE(exists(work.file(c.bookFile))) << c.config << ": no " << c.bookFile << "\n" << r.out;
        EXPECT_EQ(readFile(work.file(c.bookFile)), c.book) << c.config;
        // With these layouts a finished run must leave only its results, not the directory of
        // single chapters.
        EXPECT_FALSE(exists(work.file("chunks"))) << c.config;
    }
}

// A file added to config/ without a site here would ship untested.
TEST(SiteConfigTest, EveryShippedFileHasACaseAndSaysWhatItFits) {
    for (const auto& entry : fs::directory_iterator(configDir)) {
        const std::string name = entry.path().filename();
        // The extension is compared with its dot and in this exact case, so a file ending in .yaml
        // would pass unnoticed.
        if (entry.path().extension() != ".yml") continue;
        // `name` is a std::string, so this compares the text and not the pointers.
        bool covered = std::any_of(cases().begin(), cases().end(), [&](const Case& c) { return c.config == name; });
        EXPECT_TRUE(covered) << name << " has no case";
        // The very first bytes must be a hash and a space; a leading blank line fails.
        EXPECT_TRUE(readFile(entry.path()).starts_with("# ")) << name << " does not open with a comment";
    }
}

// The default layout file must stay what the tool itself writes, comments aside.
TEST(SiteConfigTest, DefaultLayoutFileIsTheGeneratedOne) {
    TempDir work;
    // In an empty directory even --version leaves a generated mjf.yml behind, which is the text
    // compared below.
    RunResult r = run({.argv = {MJF_BINARY, "--version"}, .cwd = work.path});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string shipped = readFile(configDir + "/info-list.yml");
    std::string settings;
    // Walks the file line by line, [at, next) being one line with its line feed. For "# a\nb: 1\n"
    // the first pass spans 0 to 4 and is dropped, the second 4 to 9 and is kept, and at 9 the loop
    // ends.
    for (size_t at = 0, next; at < shipped.size(); at = next) {
        next = shipped.find('\n', at);
        // A last line without a line feed ends at the file's end. Adding 1 to npos would wrap to 0
        // and start the walk over without end.
        next = next == std::string::npos ? shipped.size() : next + 1;
        // Only a hash in the first column marks a comment here. Values such as '#content' survive,
        // but so would an indented comment, and blank lines count too; either must then match the
        // generated file.
        if (shipped[at] != '#') settings += shipped.substr(at, next - at);
    }
    EXPECT_EQ(settings, readFile(work.file("mjf.yml")));
}

}  // namespace
