// Keys written with no value: the key keeps its default or stays unset, and a line says so, since the
// usual cause is an unquoted selector that YAML reads as a comment.
#include <gtest/gtest.h>

#include "scrapers/config.h"

namespace {

TEST(ConfigWarningsTest, KeysWithNoValue) {
    struct Case {
        const char* label;
        std::string yaml;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"a page selector read as a comment", "book:\n  name: #info>h1\n", {"book.name 的值为空：以 # 开头的选择器要加引号"}},
        {"an optional key read as a comment", "chapter:\n  drop: #txtright, .ad\n",
         {"chapter.drop 的值为空：以 # 开头的选择器要加引号"}},
        {"a dotted key with no value", "chapter.remove:\n", {"chapter.remove 的值为空：以 # 开头的选择器要加引号"}},
        {"null written out", "site:\n  delay: ~\nresume: null\n",
         {"resume 的值为空：以 # 开头的选择器要加引号", "site.delay 的值为空：以 # 开头的选择器要加引号"}},
        {"quoted, with a value", "chapter:\n  drop: '#txtright, .ad'\n  content: \"#content\"\n", {}},
        {"an empty quoted value is a value", "chapter:\n  content: ''\n", {}},
        {"a section with nothing in it", "book:\nchapter:\n", {}},
        {"an unknown key is another line's business", "chapter:\n  dorp:\n", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> empty;
        ASSERT_TRUE(scrapers::selectorsFromYaml(c.yaml, nullptr, nullptr, &empty).has_value()) << c.label;
        std::sort(empty.begin(), empty.end());
        EXPECT_EQ(empty, c.lines) << c.label;
    }
    // The default still applies where the value is missing.
    EXPECT_EQ(scrapers::selectorsFromYaml("book:\n  name: #x\n")->Book.Name, "#info>h1");
}

}  // namespace
