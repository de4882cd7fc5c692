/*
 * Checks how YAML text becomes the selectors and settings of a run. Most tests pass text to
 * selectorsFromYaml and look at the optional it returns: empty means the file is unusable, while a
 * missing value falls back to its default. Unknown keys are collected through a separate argument
 * and do not make reading fail. The last test pins the text of the default file.
 */
#include <gtest/gtest.h>

#include "scrapers/config.h"

namespace {

struct Want {
    std::string name, list, chapterName, content;
};

// What a field holds when the file does not set it; rows that change one selector repeat the other
// three from here.
const Want defaults{"#info>h1", "#list dd>a", ".bookname h1", "#content"};

TEST(ConfigTest, SelectorsFromFileText) {
    struct Case {
        const char* label;
        std::string yaml;
        Want want;
    };
    // A null value keeps the default, but an empty quoted one replaces it with nothing. Unquoted
    // scalars are read by type and then written as text: 010 is octal and gives 8, 0x10 gives 16,
    // yes gives 1, and 1.0e+25 gives the exact digits of the nearest double. Quotes keep the text
    // as it stands. A section that is text or a list empties its own two selectors and leaves the
    // other section alone, and a dotted top-level key wins over the nested one.
    const std::vector<Case> cases = {
        {"empty file", "", defaults},
        {"comments only", "# nothing here\n", defaults},
        {"null document", "~\n", defaults},
        {"title only", "book:\n  name: h1.title\n", {"h1.title", "#list dd>a", ".bookname h1", "#content"}},
        {"mixed-case keys", "Book:\n  ContentList: ul a\nCHAPTER:\n  Content: div.txt\n",
         {"#info>h1", "ul a", ".bookname h1", "div.txt"}},
        {"unquoted # is a comment", "book:\n  name: #title\n", defaults},
        {"single-quoted #", "book:\n  name: '#title'\n", {"#title", "#list dd>a", ".bookname h1", "#content"}},
        {"double-quoted #", "book:\n  name: \"#title\"\n", {"#title", "#list dd>a", ".bookname h1", "#content"}},
        {"empty quoted value", "chapter:\n  content: ''\n", {"#info>h1", "#list dd>a", ".bookname h1", ""}},
        {"null and missing values", "book:\n  name: ~\n  contentlist:\nchapter:\n", defaults},
        {"float", "book:\n  name: 1.50\n", {"1.5", "#list dd>a", ".bookname h1", "#content"}},
        {"float without exponent", "book:\n  name: 1.0e+25\n",
         {"10000000000000000905969664", "#list dd>a", ".bookname h1", "#content"}},
        {"integers", "book:\n  name: 10\n  contentlist: 0x10\nchapter:\n  chaptername: 010\n  content: -7\n",
         {"10", "16", "8", "-7"}},
        {"booleans", "book:\n  name: yes\n  contentlist: on\nchapter:\n  chaptername: no\n  content: off\n",
         {"1", "1", "0", "0"}},
        {"quoted words stay text", "book:\n  name: 'yes'\n  contentlist: \"10\"\n",
         {"yes", "10", ".bookname h1", "#content"}},
        {"text in place of book", "book: hello\n", {"", "", ".bookname h1", "#content"}},
        {"list in place of chapter", "chapter: [a, b]\n", {"#info>h1", "#list dd>a", "", ""}},
        {"list as a selector", "book:\n  name: [a, b]\n", {"", "#list dd>a", ".bookname h1", "#content"}},
        {"dotted top-level key", "book.name: h2\nbook:\n  name: h3\n", {"h2", "#list dd>a", ".bookname h1", "#content"}},
        {"json is yaml", "{\"book\": {\"name\": \"h1 b\"}}", {"h1 b", "#list dd>a", ".bookname h1", "#content"}},
        {"unknown keys ignored", "other: 1\nbook:\n  extra: x\n", defaults},
    };
    for (const auto& c : cases) {
        auto got = scrapers::selectorsFromYaml(c.yaml);
        // An assertion, since the lines below dereference the optional.
        ASSERT_TRUE(got.has_value()) << c.label;
        EXPECT_EQ(got->Book.Name, c.want.name) << c.label;
        EXPECT_EQ(got->Book.ContentList, c.want.list) << c.label;
        EXPECT_EQ(got->Chapter.ChapterName, c.want.chapterName) << c.label;
        EXPECT_EQ(got->Chapter.Content, c.want.content) << c.label;
    }
}

TEST(ConfigTest, UnusableFiles) {
    // Broken YAML is refused, and so is valid YAML whose top level is a list or a scalar. A null
    // top level is different: the table above expects defaults for it.
    for (const char* yaml : {"book: [unclosed\n", "- a\n- b\n", "just a scalar\n", "[book]\n", "a: b\n c: d: e\n",
                             "title = \"toml\"\n[book]\nname = \"x\"\n"}) {
        EXPECT_FALSE(scrapers::selectorsFromYaml(yaml).has_value()) << yaml;
    }
}

// Only the first document counts; text after it, even bytes YAML cannot read, is never walked forever.
TEST(ConfigTest, FirstDocumentOnly) {
    auto got = scrapers::selectorsFromYaml("book:\n  name: a\n---\nbook:\n  name: b\n");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Book.Name, "a");
    (void)scrapers::selectorsFromYaml(std::string(41, '\0'));
    (void)scrapers::selectorsFromYaml(std::string(41, '\0') + "\n---\n" + std::string(41, '\0'));
}

// A key the tool does not know is named, with the one most likely meant when one is close; keys in any
// letter case, and every key of this version, are known.
TEST(ConfigTest, UnknownKeys) {
    // Messages name the key by its full dotted path and come in file order, which the vector
    // comparison checks. A suggestion may lie in another section: book.resume points to the
    // top-level resume, and a top-level unique to book.unique. With no close match the key is
    // reported as ignored. A section holding plain text, as in the last row, is not reported.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"Book:\n  ContentList: a\n  UNIQUE: true\nresume: true\nsite.delay: 1s\n", {}},
        {"book:\n  uniqe: true\n", {"book.uniqe：未知的配置项，是否应为 book.unique？"}},
        {"chapter:\n  nxt: '#n'\n", {"chapter.nxt：未知的配置项，是否应为 chapter.next？"}},
        {"book:\n  resume: true\n", {"book.resume：未知的配置项，是否应为 resume？"}},
        {"unique: true\n", {"unique：未知的配置项，是否应为 book.unique？"}},
        {"chaper:\n  content: x\n", {"chaper：未知的配置项，是否应为 chapter？"}},
        {"other: 1\nbook:\n  extra: x\n", {"other：未知的配置项，已忽略", "book.extra：未知的配置项，已忽略"}},
        {"book: hello\n", {}},
    };
    for (const auto& [yaml, want] : cases) {
        std::vector<std::string> got;
        // Unknown keys are just reported; the file still counts as readable.
        ASSERT_TRUE(scrapers::selectorsFromYaml(yaml, nullptr, &got).has_value()) << yaml;
        EXPECT_EQ(got, want) << yaml;
    }
}

// A section written twice (an appended block, or the same name in capitals): every key of it, the
// selectors and the others alike, is read from the last one.
TEST(ConfigTest, SectionWrittenTwice) {
    for (const char* yaml : {"book:\n  name: a\n  reverse: true\n  pages: p1\nbook:\n  name: b\n  pages: p2\n",
                             "book:\n  name: a\n  reverse: true\n  pages: p1\nBook:\n  name: b\n  pages: p2\n"}) {
        auto got = scrapers::selectorsFromYaml(yaml);
        ASSERT_TRUE(got.has_value()) << yaml;
        EXPECT_EQ(got->Book.Name, "b") << yaml;
        EXPECT_EQ(got->Book.Pages, "p2") << yaml;
        // The reverse key stands in the first block alone, so false shows that the last block
        // replaces the earlier one instead of being merged into it.
        EXPECT_FALSE(got->Book.Reverse) << yaml;
    }
}

TEST(ConfigTest, DefaultFileBytes) {
    // The same four selectors as in defaults above. Those starting with # need their quotes, or
    // YAML would read them as comments and the values as null.
    const std::string want =
        "book:\n"
        "  contentlist: '#list dd>a'\n"
        "  name: '#info>h1'\n"
        "chapter:\n"
        "  chaptername: .bookname h1\n"
        "  content: '#content'\n";
    EXPECT_EQ(scrapers::defaultConfigText(), want);
    // Guards the expected text itself, so that an edit to the literal does not pass unnoticed.
    EXPECT_EQ(want.size(), 112u);
}

}  // namespace
